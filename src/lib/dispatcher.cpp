/*
 * Turns a command name and JSON arguments into a reply. dispatch looks the name up in a constant
 * table, whose decoder checks the arguments on the calling thread and returns a closure that owns
 * them; that closure then runs either right there or on a worker pool, and its result is converted
 * to a Reply. Bad names and bad arguments are answered before anything is queued. A counter under
 * one mutex tracks the queued tasks, and wait_idle watches it. The tasks refer to the AppState and
 * the shell, so both must outlive the dispatcher, whose destructor waits for the pool.
 */
#include "lib/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "lib/app_state.hpp"
#include "lib/media.hpp"
#include "lib/menu_model.hpp"
#include "lib/note_store.hpp"
#include "lib/search.hpp"
#include "lib/shell_port.hpp"

namespace zent {

namespace {

using json = nlohmann::json;

// Raised while decoding arguments, before any command runs.
struct ArgumentError {
    // dispatch builds its error text from both fields: read_file given the number 5 as its
    // filename yields the key "filename" and the problem "expected a string, found a number".
    std::string key;
    std::string problem;
};

const char* type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::discarded: return "nothing";
        // The integer and floating-point kinds all land here.
        default: return "a number";
    }
}

std::string take_string(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_string()) throw ArgumentError{key, std::string("expected a string, found ") + type_name(*found)};
    // Moved out of args so that a large note's content is not copied; each key can therefore be
    // taken only once.
    return std::move(found->get_ref<std::string&>());
}

// Absent and null both mean "not given".
std::optional<bool> take_optional_bool(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    // Text such as "true" is refused, not converted.
    if (!found->is_boolean()) throw ArgumentError{key, std::string("expected a boolean, found ") + type_name(*found)};
    return found->get<bool>();
}

std::vector<MenuItemConfig> take_menu_items(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_array()) throw ArgumentError{key, std::string("expected an array, found ") + type_name(*found)};
    std::vector<MenuItemConfig> items;
    items.reserve(found->size());
    for (std::size_t index = 0; index < found->size(); ++index) {
        // A conversion error is rethrown with the item's index, counted from 0: a bad third item
        // reports "item 2: ...".
        try {
            items.push_back((*found)[index].get<MenuItemConfig>());
        } catch (const std::exception& error) {
            throw ArgumentError{key, "item " + std::to_string(index) + ": " + error.what()};
        }
    }
    return items;
}

template <typename T>
Reply to_reply(Result<T> result) {
    if (!result) return Reply{false, json(result.error())};
    return Reply{true, json(std::move(result.value()))};
}

// For commands with no value to give back: success is a JSON null.
Reply to_reply(Status status) {
    if (!status) return Reply{false, json(status.error())};
    return Reply{true, json(nullptr)};
}

// A decoded call, ready to run on a worker.
using Task = std::function<Reply()>;

struct Command {
    // When true, dispatch runs the task on the calling thread and replies before it returns.
    bool runs_inline = false;
    // Decodes the arguments (throwing ArgumentError) and returns the work to do.
    std::function<Task(AppState&, ShellPort*, json&)> decode;
};

const std::unordered_map<std::string, Command>& command_table() {
    // Built once, on first use, and constant from then on, so concurrent lookups need no lock.
    static const std::unordered_map<std::string, Command> table = {
        {"ensure_directory_exists",
         {true,
          [](AppState&, ShellPort*, json& args) -> Task {
              // The capture's initialiser runs while decode runs, not when the task does, so a
              // missing path is thrown where dispatch catches ArgumentError.
              return [path = take_string(args, "path")] { return to_reply(ensure_directory_exists(path)); };
          }}},
        {"set_directory",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              return [&state, path = take_string(args, "path")] { return to_reply(set_directory(state, path)); };
          }}},
        {"read_file",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              return [&state, filename = take_string(args, "filename")] {
                  return to_reply(read_file(state, filename));
              };
          }}},
        {"write_file",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              // Taken ahead of the content, so a call lacking both is told about the filename.
              std::string filename = take_string(args, "filename");
              return [&state, filename = std::move(filename), content = take_string(args, "content")] {
                  return to_reply(write_file(state, filename, content));
              };
          }}},
        {"update_file",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              std::string filename = take_string(args, "filename");
              return [&state, filename = std::move(filename), content = take_string(args, "content")] {
                  return to_reply(update_file(state, filename, content));
              };
          }}},
        {"delete_file",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              return [&state, filename = take_string(args, "filename")] {
                  return to_reply(delete_file(state, filename));
              };
          }}},
        {"search_text",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              std::string filename = take_string(args, "filename");
              std::string query = take_string(args, "query");
              // Absent, null and false all search without regard to case.
              const CaseMode mode = take_optional_bool(args, "caseSensitive").value_or(false) ? CaseMode::Sensitive
                                                                                              : CaseMode::Insensitive;
              return [&state, filename = std::move(filename), query = std::move(query), mode] {
                  return to_reply(search_text(state, filename, query, mode));
              };
          }}},
        {"scan_content_for_media",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              return [&state, content = take_string(args, "content")] {
                  return to_reply(scan_content_for_media(state, content));
              };
          }}},
        {"list_media",
         {false, [](AppState& state, ShellPort*, json&) -> Task { return [&state] { return to_reply(list_media(state)); }; }}},
        {"move_media",
         {false,
          [](AppState& state, ShellPort*, json& args) -> Task {
              return [&state, path = take_string(args, "path")] { return to_reply(move_media(state, path)); };
          }}},
        {"get_menu_items",
         {false,
          [](AppState&, ShellPort*, json&) -> Task {
              // The host keeps no copy of what the UI sent.
              return [] { return Reply{true, json::array()}; };
          }}},
        {"set_menu_items",
         {false,
          [](AppState&, ShellPort* shell, json& args) -> Task {
              // Mutable because the items are moved into build_menu: the task is good for one run.
              return [shell, items = take_menu_items(args, "menuItems")]() mutable -> Reply {
                  // Built before the shell is checked, so an exception from building the menu is
                  // reported even when there is no window.
                  MenuModel model = build_menu(std::move(items));
                  if (shell == nullptr) return Reply{false, json("There is no window to install the menu in")};
                  return to_reply(shell->install_menu(std::move(model)));
              };
          }}},
    };
    return table;
}

// An exception from a command becomes its failure reply; otherwise it would leave the caller
// unanswered and escape into the pool's thread.
Reply run_guarded(const std::string& name, const Task& task) {
    try {
        return task();
    } catch (const std::exception& error) {
        return Reply{false, json("command `" + name + "` failed: " + error.what())};
    }
}

}  // namespace

struct Dispatcher::Impl {
    AppState& state;
    ShellPort* shell;
    asio::thread_pool pool;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t in_flight = 0;

    // A request for 0 threads gets 1, since queued tasks need a worker to run them and wait_idle
    // would otherwise wait for ever.
    Impl(AppState& state_in, ShellPort* shell_in, std::size_t threads)
        : state(state_in), shell(shell_in), pool(threads == 0 ? 1 : threads) {}
};

Dispatcher::Dispatcher(AppState& state, ShellPort* shell, std::size_t worker_threads)
    : impl_(std::make_unique<Impl>(state, shell, worker_threads)) {}

// Joined here, while all of Impl is still alive: the workers use the mutex, condition and counter,
// which are declared after the pool and so would be destroyed before it. Joining also lets the
// queued tasks run and reply first.
Dispatcher::~Dispatcher() { impl_->pool.join(); }

Dispatched Dispatcher::dispatch(const std::string& name, nlohmann::json args, ReplyFn reply) {
    const auto& table = command_table();
    const auto found = table.find(name);
    if (found == table.end()) {
        reply(Reply{false, json("command `" + name + "` not found")});
        return Dispatched::NotFound;
    }
    // Null arguments thus suit a command that takes none, while one with a required key reports
    // that key as missing.
    if (!args.is_object()) args = json::object();

    Task task;
    try {
        task = found->second.decode(impl_->state, impl_->shell, args);
    } catch (const ArgumentError& error) {
        reply(Reply{false, json("invalid args `" + error.key + "` for command `" + name + "`: " + error.problem)});
        return Dispatched::Handled;
    }

    if (found->second.runs_inline) {
        reply(run_guarded(name, task));
        return Dispatched::Handled;
    }
    {
        // Counted before posting, so wait_idle cannot see zero while this task is still queued.
        std::lock_guard lock(impl_->mutex);
        ++impl_->in_flight;
    }
    // The name is copied, since the caller's string may be gone by the time a worker runs this.
    asio::post(impl_->pool, [impl = impl_.get(), name, task = std::move(task), reply = std::move(reply)] {
        Reply result = run_guarded(name, task);
        try {
            reply(std::move(result));
        } catch (...) {
            // A failing reply channel must not take the worker down.
        }
        // Counted down only after the reply returns, so an idle dispatcher has delivered its
        // replies.
        std::lock_guard lock(impl->mutex);
        if (--impl->in_flight == 0) impl->idle.notify_all();
    });
    return Dispatched::Handled;
}

// Tasks dispatched during the wait count too and prolong it. Must not be called from a reply on a
// worker: that task is still counted, so the wait would not end.
void Dispatcher::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->in_flight == 0; });
}

}  // namespace zent
