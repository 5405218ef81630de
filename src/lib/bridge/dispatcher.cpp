/*
 * Every call by name goes through one static table, whose record says where the command runs and
 * how its arguments are decoded. A command's decoder checks the arguments on the calling thread
 * and returns a Task, which runs there and then or on the worker pool; a shell entry instead gets
 * its arguments and the reply channel directly. All of them share the one CommandContext inside
 * Impl, which the attach methods fill without a lock, so they must come before the first dispatch.
 * Pool work is counted in in_flight, which is how wait_idle knows that the replies have gone out.
 */
#include "lib/bridge/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "lib/bridge/commands.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent {

namespace {

using json = nlohmann::json;

// A decoded call, ready to run.
using Task = std::function<Reply()>;
// Decodes the arguments (throwing ArgumentError or Refusal) and returns the work to do.
using Decode = std::function<Task(CommandContext&, json&)>;
// A built-in runs on the calling (main) thread and hands the reply on to the shell.
using Start = std::function<void(ShellPort&, json&, ReplyFn&)>;

// Inline replies before dispatch returns, Worker replies later from the pool, and OnShell calls
// the shell on the dispatching thread and lets it decide when to reply.
enum class Runs { Inline, Worker, OnShell };

// Which function is set follows from runs: decode for Inline and Worker, start for OnShell. The
// other one is empty and calling it would throw, so dispatch must branch on runs first.
struct Command {
    Runs runs = Runs::Worker;
    Access access = Access::Page;
    Decode decode;
    Start start;
};

// The arguments are decoded when the call arrives; `arrive` then runs, still in the
// order calls arrive, before the command is queued.
template <typename Args>
Decode decoder(Reply (*run)(CommandContext&, Args&), void (*arrive)(CommandContext&, Args&)) {
    return [run, arrive](CommandContext& context, json& j) -> Task {
        // A decoding error is thrown here, on the caller's thread, so dispatch can answer it
        // before anything is queued.
        Args args = decode<Args>(j);
        // arrive may change args, and the changed args are what the task keeps. Two search_text
        // calls thus pass number_search in arrival order, even if the second gets a worker first.
        if (arrive != nullptr) arrive(context, args);
        // The task owns its arguments but only refers to the context, so it must not outlive Impl.
        // It is mutable because commands take their arguments by non-const reference.
        return [&context, run, args = std::move(args)]() mutable { return run(context, args); };
    };
}

template <typename Args>
Command on_worker(Reply (*run)(CommandContext&, Args&), void (*arrive)(CommandContext&, Args&) = nullptr) {
    return {Runs::Worker, Access::Page, decoder(run, arrive), nullptr};
}

// For a command whose effect must be in place before the next call is handled. Args is spelled out
// for decoder because it cannot be deduced from a bare nullptr.
template <typename Args>
Command at_once(Reply (*run)(CommandContext&, Args&)) {
    return {Runs::Inline, Access::Page, decoder<Args>(run, nullptr), nullptr};
}

// Decoding happens inside start, so a wrong argument still throws within dispatch's try block and
// gets the same reply as for a worker command.
template <typename Args>
Command builtin(void (*start)(ShellPort&, Args&, ReplyFn&)) {
    return {Runs::OnShell, Access::Granted, nullptr, [start](ShellPort& shell, json& j, ReplyFn& reply) {
                Args args = decode<Args>(j);
                start(shell, args, reply);
            }};
}

Command probe(void (*start)(ShellPort&, json&, ReplyFn&)) {
    return {Runs::OnShell, Access::Automation, nullptr, start};
}

// Built once, on first use, and constant afterwards, so lookups need no lock. The keys view string
// literals, so the names handed out by command_names stay valid for the whole run.
const std::unordered_map<std::string_view, Command>& command_table() {
    static const std::unordered_map<std::string_view, Command> table = {
        {"ensure_directory_exists", at_once(ensure_directory_exists_command)},
        {"set_directory", on_worker(set_directory_command)},
        {"read_file", on_worker(read_file_command)},
        {"write_file", on_worker(write_file_command)},
        {"update_file", on_worker(update_file_command)},
        {"delete_file", on_worker(delete_file_command)},
        {"merge_file", on_worker(merge_file_command)},
        {"watch_file", on_worker(watch_file_command)},
        {"find_conflict_copies", on_worker(find_conflict_copies_command)},
        {"merge_conflict_copy", on_worker(merge_conflict_copy_command)},
        {"remove_conflict_copy", on_worker(remove_conflict_copy_command)},
        {"search_text", on_worker(search_text_command, number_search)},
        {"list_pages", on_worker(list_pages_command)},
        {"scan_content_for_media", on_worker(scan_content_for_media_command)},
        {"list_media", on_worker(list_media_command)},
        {"move_media", on_worker(move_media_command)},
        {"list_versions", on_worker(list_versions_command)},
        {"read_version", on_worker(read_version_command)},
        {"version_changes", on_worker(version_changes_command)},
        {"history_status", on_worker(history_status_command)},
        {"get_menu_items", on_worker(get_menu_items_command)},
        {"set_menu_items", on_worker(set_menu_items_command)},
        {"take_captures", on_worker(take_captures_command)},
        {"get_settings", on_worker(get_settings_command)},
        {"change_settings", on_worker(change_settings_command)},

        // The shell's own services, for windows granted them.
        {"shell:path.document_dir", builtin(document_dir_builtin)},
        {"shell:path.join", builtin(join_builtin)},
        {"shell:opener.open_url", builtin(open_url_builtin)},
        {"shell:opener.reveal", builtin(reveal_builtin)},
        {"shell:font.choose", builtin(choose_font_builtin)},

        // Probes of the shell itself, for tests run with --automation.
        {"shell:test.menu", probe(menu_probe)},
        {"shell:test.asset", probe(asset_probe)},
        {"shell:test.about", probe(about_probe)},
        {"shell:test.opened", probe(opened_probe)},
        {"shell:test.close", probe(close_probe)},
        {"shell:test.context_menu", probe(context_menu_probe)},
    };
    return table;
}

// Turns a thrown exception into a reply, so that the page gets an answer and a worker thread is
// not ended by it. The text names the command, as in "command `read_file` failed: ..." followed by
// the exception's own words.
Reply run_guarded(const std::string& name, const Task& task) {
    try {
        return task();
    } catch (const std::exception& error) {
        return failure("command `" + name + "` failed: " + error.what(), ErrorCode::CommandFailed);
    }
}

}  // namespace

struct Dispatcher::Impl {
    CommandContext context;
    asio::thread_pool pool;
    // Guards in_flight only; the context's members are not covered by it.
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t in_flight = 0;

    // A pool without threads would accept tasks and never run them, so 0 counts as 1.
    Impl(AppState& state, ShellPort* shell, std::size_t threads)
        : context(state, shell), pool(threads == 0 ? 1 : threads) {}
};

Dispatcher::Dispatcher(AppState& state, ShellPort* shell, std::size_t worker_threads)
    : impl_(std::make_unique<Impl>(state, shell, worker_threads)) {}

// Joining lets queued tasks finish and reply, where the pool's own destructor would drop those not
// yet started. It also has to happen before Impl goes, since the tasks hold a plain pointer to it.
Dispatcher::~Dispatcher() { impl_->pool.join(); }

// dispatch does not look at the access level, so a caller that limits who may use a name has to
// ask here first.
std::optional<Access> command_access(std::string_view name) {
    const auto& table = command_table();
    const auto found = table.find(name);
    if (found == table.end()) return std::nullopt;
    return found->second.access;
}

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, command] : command_table()) names.push_back(name);
    return names;
}

std::string not_found_text(std::string_view name) { return "command `" + std::string(name) + "` not found"; }

Dispatched Dispatcher::dispatch(const std::string& name, nlohmann::json args, ReplyFn reply) {
    const auto& table = command_table();
    const auto found = table.find(name);
    if (found == table.end()) {
        reply(failure(not_found_text(name), ErrorCode::UnknownCommand));
        return Dispatched::NotFound;
    }
    if (!args.is_object()) args = json::object();
    const Command& command = found->second;
    CommandContext& context = impl_->context;

    Task task;
    try {
        // Shell entries return from inside the try block: they produce no Task and are not counted
        // in in_flight, so wait_idle does not wait for their replies.
        if (command.runs == Runs::OnShell) {
            if (context.shell == nullptr) {
                reply(failure("There is no window to answer " + name, ErrorCode::NoWindow));
                return Dispatched::Handled;
            }
            command.start(*context.shell, args, reply);
            return Dispatched::Handled;
        }
        task = command.decode(context, args);
    } catch (const ArgumentError& error) {
        reply(failure("invalid args `" + error.key + "` for command `" + name + "`: " + error.problem,
                      ErrorCode::InvalidArgs));
        return Dispatched::Handled;
    } catch (const Refusal& refusal) {
        reply(failure(refusal.text, ErrorCode::Refused));
        return Dispatched::Handled;
    }

    if (command.runs == Runs::Inline) {
        reply(run_guarded(name, task));
        return Dispatched::Handled;
    }
    {
        // Counted before posting. Otherwise a quick worker could lower the count first and wrap it
        // below zero, or wait_idle could see 0 with the task still queued.
        std::lock_guard lock(impl_->mutex);
        ++impl_->in_flight;
    }
    asio::post(impl_->pool, [impl = impl_.get(), name, task = std::move(task), reply = std::move(reply)] {
        Reply result = run_guarded(name, task);
        try {
            reply(std::move(result));
        } catch (...) {
            // A failing reply channel must not take the worker down.
        }
        // Lowered only after the reply, so a waiter that wakes knows the reply was sent. Going
        // from 2 to 1 wakes nobody; going from 1 to 0 wakes every waiter.
        std::lock_guard lock(impl->mutex);
        if (--impl->in_flight == 0) impl->idle.notify_all();
    });
    return Dispatched::Handled;
}

void Dispatcher::attach_history(std::shared_ptr<History> history) {
    if (history && impl_->context.shell != nullptr) {
        // The listener keeps a plain pointer to the shell, so the shell must live as long as the
        // history can report a status. It is registered before the move below empties the local
        // pointer.
        history->on_status([shell = impl_->context.shell](const HistoryStatus& status) {
            shell->emit(kHistoryStatusEvent, nlohmann::json(status));
        });
    }
    impl_->context.history = std::move(history);
}

void Dispatcher::append_entry(std::string folder, std::string text, std::function<void(Status)> done) {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->in_flight;
    }
    asio::post(impl_->pool,
               [impl = impl_.get(), folder = std::move(folder), text = std::move(text), done = std::move(done)] {
                   Status status = ok_status();
                   try {
                       // The namespace is needed: inside this class the bare name finds the member
                       // function, not the one in commands.hpp. An exception becomes an Error, so
                       // done hears of a failure either way.
                       status = zent::append_entry(impl->context, folder, text);
                   } catch (const std::exception& error) {
                       status = Error{error.what(), ErrorCode::CommandFailed};
                   }
                   done(std::move(status));
                   std::lock_guard lock(impl->mutex);
                   if (--impl->in_flight == 0) impl->idle.notify_all();
               });
}

void Dispatcher::queue_capture(std::string id, std::function<void()> taken) {
    zent::queue_capture(impl_->context, std::move(id), std::move(taken));
}

void Dispatcher::attach_settings(std::shared_ptr<SettingsFile> settings, std::string program) {
    CommandContext& context = impl_->context;
    context.settings = std::move(settings);
    context.program = std::move(program);
    if (!context.settings || context.shell == nullptr) return;
    context.shell->apply_settings(context.settings->state().values);
    // An edit made outside the app (a person, a script, a sync tool) applies at once.
    context.shell->watch_settings_folder(context.settings->folder(), [&context] {
        // Copied before load, which may replace the values; settings_changed needs both sides to
        // tell what differs. When load returns false, nothing is announced.
        const Settings before = context.settings->state().values;
        if (context.settings->load()) settings_changed(context, before, context.settings->state());
    });
}

// Returns at once when nothing is in flight. It must not be called from a pool task or its reply:
// that task still counts itself, so the wait would never end.
void Dispatcher::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->in_flight == 0; });
}

}  // namespace zent
