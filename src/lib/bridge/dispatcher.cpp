#include "lib/dispatcher.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/builtins.hpp"
#include "lib/conflict_copies.hpp"
#include "lib/history.hpp"
#include "lib/media.hpp"
#include "lib/menu_model.hpp"
#include "lib/merge.hpp"
#include "lib/note_store.hpp"
#include "lib/search.hpp"
#include "lib/shell_port.hpp"
#include "lib/text_changes.hpp"

namespace zent {

namespace {

using json = nlohmann::json;
using reply_json = nlohmann::ordered_json;

// Raised while decoding arguments, before any command runs.
struct ArgumentError {
    std::string key;
    std::string problem;
};

// A call refused for what its arguments ask, before anything runs.
struct Refusal {
    std::string text;
};

const char* type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::string: return "a string";
        case json::value_t::array: return "an array";
        case json::value_t::object: return "an object";
        case json::value_t::discarded: return "nothing";
        default: return "a number";
    }
}

std::string take_string(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_string()) throw ArgumentError{key, std::string("expected a string, found ") + type_name(*found)};
    return std::move(found->get_ref<std::string&>());
}

// Absent and null both mean "not given".
std::optional<bool> take_optional_bool(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_boolean()) throw ArgumentError{key, std::string("expected a boolean, found ") + type_name(*found)};
    return found->get<bool>();
}

// Absent and null both mean "not given".
std::optional<std::uint64_t> take_optional_count(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
    if (found->is_number()) throw ArgumentError{key, "expected a whole, non-negative number"};
    throw ArgumentError{key, std::string("expected a whole, non-negative number, found ") + type_name(*found)};
}

// The version a save was made against, as read_file or an earlier save gave it; absent
// and null both mean "not given" (the save then replaces whatever is there).
std::optional<FileIdentity> take_optional_identity(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw ArgumentError{key, std::string("expected a string, found ") + type_name(*found)};
    std::optional<FileIdentity> identity = FileIdentity::parse(found->get_ref<const std::string&>());
    if (!identity) throw ArgumentError{key, "expected a file identity as read_file gives it"};
    return identity;
}

// write_file and update_file, checked against the version they were made against when given.
Result<MessageReply> save(AppState& state, SaveMode mode, std::string_view filename, std::string_view content,
                          const std::optional<FileIdentity>& expected) {
    if (expected) return save_if_unchanged(state, mode, filename, content, *expected);
    return mode == SaveMode::Update ? update_file(state, filename, content) : write_file(state, filename, content);
}

// update_file of a text held in parts.
Result<MessageReply> save_parts(AppState& state, std::string_view filename, const std::vector<std::string_view>& parts,
                                const std::optional<FileIdentity>& expected) {
    if (expected) return save_if_unchanged(state, SaveMode::Update, filename, parts, *expected);
    return update_file(state, filename, parts);
}

std::vector<MenuItemConfig> take_menu_items(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_array()) throw ArgumentError{key, std::string("expected an array, found ") + type_name(*found)};
    std::vector<MenuItemConfig> items;
    items.reserve(found->size());
    for (std::size_t index = 0; index < found->size(); ++index) {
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
    if (!result) return Reply{false, reply_json(result.error())};
    return Reply{true, reply_json(std::move(result.value()))};
}

Reply to_reply(const Status& status) {
    if (!status) return Reply{false, reply_json(status.error())};
    return Reply{true, reply_json(nullptr)};
}

// update_file may name the text it saves (`revision`); a later update_file may then send
// only its changes against that text (`base`, `changes`) instead of the whole `content`.
// The host keeps the last named text, so an autosave of a large note carries a few bytes
// through the bridge instead of megabytes. It keeps it as a whole text, shared with the
// history's newest checkpoint, plus the changes saved since.
struct SavedText {
    std::mutex mutex;
    std::string revision;
    EditedText content;
    // Disk texts the page took in by a merge, by name, newest last: the base of its next
    // merge, until a save puts the page's text on disk. Two, so that a merge the page
    // dropped (it was typed into meanwhile) leaves the one before it.
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> merged_disks;
    // Every successful save is also recorded here, when a history is attached.
    std::shared_ptr<History> history;

    void keep_merged_disk(std::string name, std::shared_ptr<const std::string> text) {
        if (merged_disks.size() == 2) merged_disks.erase(merged_disks.begin());
        merged_disks.emplace_back(std::move(name), std::move(text));
    }
    std::shared_ptr<const std::string> merged_disk(const std::string& name) const {
        for (const auto& [held, text] : merged_disks)
            if (held == name) return text;
        return nullptr;
    }
};

// The note's path: the key of its history.
std::string history_key(AppState& state, const std::string& filename) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    return path ? std::move(path.value()) : std::string();
}

std::int64_t take_integer(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_number_integer()) throw ArgumentError{key, std::string("expected a whole number, found ") + type_name(*found)};
    return found->get<std::int64_t>();
}

// Changes held beside the saved text's whole text are folded into it past this many bytes.
constexpr std::uint64_t kFoldChangesAfterBytes = 16u << 20;

// The caller then sends the whole text instead.
constexpr const char* kUnknownBase = "The text these changes were made against is not the last one saved";

std::uint64_t take_offset(const json& value, const char* key) {
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        throw ArgumentError{key, "expected [from, to, text] with whole, non-negative offsets"};
    return value.get<std::uint64_t>();
}

std::vector<TextChange> take_changes(json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end()) throw ArgumentError{key, "missing required key"};
    if (!found->is_array()) throw ArgumentError{key, std::string("expected an array, found ") + type_name(*found)};
    std::vector<TextChange> changes;
    changes.reserve(found->size());
    for (json& item : *found) {
        if (!item.is_array() || item.size() != 3 || !item[2].is_string())
            throw ArgumentError{key, "expected [from, to, text] with whole, non-negative offsets"};
        changes.push_back({take_offset(item[0], key), take_offset(item[1], key), std::move(item[2].get_ref<std::string&>())});
    }
    return changes;
}

// A decoded call, ready to run on a worker.
using Task = std::function<Reply()>;

// How far back the history is searched for the version two texts descend from.
constexpr std::size_t kAncestorCandidates = 48;
// How many of the newest versions are searched for a copy's exact text.
constexpr std::size_t kWrittenHereVersions = 500;

// The note's versions in the history, newest first, as candidate ancestors; each is
// rebuilt only when asked for, and a run of equal texts is offered once.
AncestorCandidates history_candidates(const std::shared_ptr<History>& history, const std::string& key) {
    if (!history) return [] { return std::shared_ptr<const std::string>(); };
    history->flush();
    auto versions = std::make_shared<std::vector<HistoryVersion>>();
    if (Result<std::vector<HistoryVersion>> listed = history->versions(key); listed) *versions = std::move(listed.value());
    if (versions->size() > kAncestorCandidates) versions->resize(kAncestorCandidates);
    return [history, key, versions, next = std::size_t{0},
            last = std::shared_ptr<const std::string>()]() mutable -> std::shared_ptr<const std::string> {
        while (next < versions->size()) {
            Result<std::string> text = history->rebuild(key, (*versions)[next++].id);
            if (!text || (last && *last == text.value())) continue;
            last = std::make_shared<const std::string>(std::move(text.value()));
            return last;
        }
        return nullptr;
    };
}

// Whether this device's history holds exactly this text: it wrote it.
bool history_holds(History& history, const std::string& key, std::string_view text) {
    history.flush();
    Result<std::vector<HistoryVersion>> versions = history.versions(key);
    if (!versions) return false;
    std::size_t looked = 0;
    for (const HistoryVersion& version : versions.value()) {
        if (++looked > kWrittenHereVersions) break;
        if (version.size != text.size()) continue;
        if (Result<std::string> held = history.rebuild(key, version.id); held && held.value() == text) return true;
    }
    return false;
}

// A sync tool that set our version aside as a conflicting copy put another device's in its
// place: a sibling, not a descendant. The two are then merged from the newest version both
// descend from, so that neither loses what the other never saw.
BaseFinder sibling_base_finder(AppState& state, SavedText& saved, const std::string& filename) {
    return [&state, &saved, filename](std::string_view base, std::string_view ours,
                                      std::string_view theirs) -> std::shared_ptr<const std::string> {
        if (!saved.history) return nullptr;
        Result<std::size_t> deleted = deleted_lines(base, theirs);
        if (!deleted || deleted.value() == 0 || !copy_beside_holds(state, filename, base)) return nullptr;
        Result<std::shared_ptr<const std::string>> found =
            choose_ancestor(history_candidates(saved.history, history_key(state, filename)), ours, theirs);
        return found ? found.value() : nullptr;
    };
}

// merge_conflict_copy: the page's text comes whole (`ours`) or as `changes` against the text
// the host holds under `base`. A copy this device did not write waits (`waiting`) until the
// page says its grace period is over (`force`): the device that wrote it merges it first.
Task decode_merge_conflict_copy(AppState& state, SavedText& saved, json& args) {
    std::string filename = take_string(args, "filename");
    std::string copy = take_string(args, "copy");
    const bool force = take_optional_bool(args, "force").value_or(false);
    std::optional<std::string> whole;
    std::string base;
    std::vector<TextChange> changes;
    if (args.contains("ours") || !args.contains("changes")) {
        whole = take_string(args, "ours");
    } else {
        base = take_string(args, "base");
        changes = take_changes(args, "changes");
    }
    return [&state, &saved, filename = std::move(filename), copy = std::move(copy), force, whole = std::move(whole),
            base = std::move(base), changes = std::move(changes)]() mutable -> Reply {
        std::lock_guard lock(saved.mutex);
        std::optional<std::string> ours = std::move(whole);
        if (!ours) {
            if (saved.revision.empty() || saved.revision != base) return Reply{false, std::string(kUnknownBase)};
            if (!(ours = with_changes(*saved.content.whole(), changes))) return Reply{false, std::string(kUnknownBase)};
        }
        Result<CopyText> read = read_conflict_copy(state, filename, copy);
        if (!read) return Reply{false, reply_json(read.error())};
        const std::string key = history_key(state, filename);
        const bool written_here = saved.history && history_holds(*saved.history, key, read.value().text);
        if (!written_here && !force) return Reply{true, reply_json{{"waiting", true}}};
        Result<std::shared_ptr<const std::string>> ancestor =
            choose_ancestor(history_candidates(saved.history, key), *ours, read.value().text);
        if (!ancestor) return Reply{false, reply_json(ancestor.error())};
        Result<MergeEdits> merged = merge_copy_edits(ancestor.value().get(), *ours, read.value().text);
        if (!merged) return Reply{false, reply_json(merged.error())};
        // The copy's text is kept as a version before the merge that follows it is saved.
        if (!written_here && saved.history)
            saved.history->record_loaded(key, {}, std::make_shared<const std::string>(std::move(read.value().text)));
        return Reply{true, reply_json{{"waiting", false},
                                      {"changes", merged.value().edits},
                                      {"conflicts", merged.value().conflicts},
                                      {"identity", read.value().identity.to_string()},
                                      {"writtenHere", written_here}}};
    };
}

using Decode = std::function<Task(AppState&, ShellPort*, SavedText&, json&)>;
// A built-in runs on the calling (main) thread and hands the reply on to the shell.
using Start = std::function<void(ShellPort&, json&, ReplyFn&)>;

enum class Runs { Inline, Worker, OnShell };

struct Command {
    Runs runs = Runs::Worker;
    Access access = Access::Page;
    // Decodes the arguments (throwing ArgumentError) and returns the work to do.
    Decode decode;
    Start start;
};

Command on_worker(Decode decode) { return {Runs::Worker, Access::Page, std::move(decode), nullptr}; }
Command at_once(Decode decode) { return {Runs::Inline, Access::Page, std::move(decode), nullptr}; }
Command builtin(Start start) { return {Runs::OnShell, Access::Granted, nullptr, std::move(start)}; }
Command probe(Start start) { return {Runs::OnShell, Access::Automation, nullptr, std::move(start)}; }

Task decode_read_file(AppState& state, SavedText& saved, json& args);
Task decode_update_file(AppState& state, SavedText& saved, json& args);
Task decode_merge_file(AppState& state, SavedText& saved, json& args);
Result<MessageReply> watch_file(AppState& state, ShellPort* shell, const std::string& filename);

// The history commands answer an error when no history is attached.
Task with_history(SavedText& saved, std::function<Reply(History&)> work) {
    return [history = saved.history, work = std::move(work)]() -> Reply {
        if (!history) return Reply{false, reply_json("There is no history of this note")};
        return work(*history);
    };
}

const std::unordered_map<std::string_view, Command>& command_table() {
    static const std::unordered_map<std::string_view, Command> table = {
        {"ensure_directory_exists",
         at_once([](AppState&, ShellPort*, SavedText&, json& args) -> Task {
             return [path = take_string(args, "path")] { return to_reply(ensure_directory_exists(path)); };
         })},
        {"set_directory",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             return [&state, path = take_string(args, "path")] { return to_reply(set_directory(state, path)); };
         })},
        {"read_file",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             return decode_read_file(state, saved, args);
         })},
        {"write_file",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             std::string filename = take_string(args, "filename");
             std::string content = take_string(args, "content");
             return [&state, &saved, filename = std::move(filename), content = std::move(content),
                     expected = take_optional_identity(args, "identity")]() mutable {
                 Result<MessageReply> result = save(state, SaveMode::Write, filename, content, expected);
                 if (result && saved.history) saved.history->record_text(history_key(state, filename), {}, std::move(content));
                 return to_reply(std::move(result));
             };
         })},
        {"update_file",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             return decode_update_file(state, saved, args);
         })},
        {"delete_file",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             return [&state, filename = take_string(args, "filename")] {
                 return to_reply(delete_file(state, filename));
             };
         })},
        {"merge_file",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             return decode_merge_file(state, saved, args);
         })},
        {"watch_file",
         on_worker([](AppState& state, ShellPort* shell, SavedText&, json& args) -> Task {
             return [&state, shell, filename = take_string(args, "filename")]() -> Reply {
                 return to_reply(watch_file(state, shell, filename));
             };
         })},
        {"find_conflict_copies",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             return [&state, filename = take_string(args, "filename")] {
                 return to_reply(find_conflict_copies(state, filename));
             };
         })},
        {"merge_conflict_copy",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             return decode_merge_conflict_copy(state, saved, args);
         })},
        {"remove_conflict_copy",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             std::string filename = take_string(args, "filename");
             std::string copy = take_string(args, "copy");
             const auto identity = [&args](const char* key) {
                 std::optional<FileIdentity> found = take_optional_identity(args, key);
                 if (!found) throw ArgumentError{key, "missing required key"};
                 return *found;
             };
             return [&state, filename = std::move(filename), copy = std::move(copy), merged = identity("identity"),
                     note = identity("note")] {
                 return to_reply(remove_conflict_copy(state, filename, copy, merged, note));
             };
         })},
        {"search_text",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             std::string filename = take_string(args, "filename");
             std::string query = take_string(args, "query");
             const CaseMode mode = take_optional_bool(args, "caseSensitive").value_or(false) ? CaseMode::Sensitive
                                                                                             : CaseMode::Insensitive;
             // With `offset` or `limit`, the find box's paged form: one page of matches,
             // long lines cut to a window, and a newer paged call stops this one.
             const std::optional<std::uint64_t> offset = take_optional_count(args, "offset");
             const std::optional<std::uint64_t> limit = take_optional_count(args, "limit");
             SearchOptions options;
             if (offset || limit) {
                 options.page = SearchPage{offset.value_or(0), limit.value_or(UINT64_MAX)};
                 // Numbered here, in the order the calls arrive, not when a worker starts them.
                 const std::uint64_t generation = ++state.search_generation();
                 options.stale = [&state, generation] { return state.search_generation().load() != generation; };
             }
             return [&state, filename = std::move(filename), query = std::move(query), mode,
                     options = std::move(options)] { return to_reply(search_text(state, filename, query, mode, options)); };
         })},
        {"scan_content_for_media",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             return [&state, content = take_string(args, "content")] {
                 return to_reply(scan_content_for_media(state, content));
             };
         })},
        {"list_media",
         on_worker([](AppState& state, ShellPort*, SavedText&, json&) -> Task { return [&state] { return to_reply(list_media(state)); }; })},
        {"move_media",
         on_worker([](AppState& state, ShellPort*, SavedText&, json& args) -> Task {
             return [&state, path = take_string(args, "path")] { return to_reply(move_media(state, path)); };
         })},
        {"list_versions",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             return with_history(saved, [&state, filename = take_string(args, "filename")](History& history) {
                 return to_reply(history.versions(history_key(state, filename)));
             });
         })},
        {"read_version",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             std::string filename = take_string(args, "filename");
             return with_history(saved, [&state, filename = std::move(filename), id = take_integer(args, "id")](History& history) {
                 return to_reply(history.rebuild(history_key(state, filename), id));
             });
         })},
        {"version_changes",
         on_worker([](AppState& state, ShellPort*, SavedText& saved, json& args) -> Task {
             std::string filename = take_string(args, "filename");
             const std::int64_t id = take_integer(args, "id");
             return with_history(saved, [&state, &saved, filename = std::move(filename), id,
                                         base = take_string(args, "base")](History& history) -> Reply {
                 // Read before the saved text is locked: a save waits at most for the comparison.
                 Result<StoredVersion> version = history.version(history_key(state, filename), id);
                 if (!version) return Reply{false, reply_json(version.error())};
                 std::lock_guard lock(saved.mutex);
                 if (saved.revision.empty() || saved.revision != base) return Reply{false, std::string(kUnknownBase)};
                 reply_json edits = reply_json::array();
                 if (std::optional<TextChange> change = version.value().text.change_from(saved.content.view()))
                     edits.push_back(TextEdit{change->from, change->to, std::move(change->insert)});
                 return Reply{true, std::move(edits)};
             });
         })},
        {"get_menu_items",
         on_worker([](AppState&, ShellPort*, SavedText&, json&) -> Task {
             // The host keeps no copy of what the UI sent.
             return [] { return Reply{true, reply_json::array()}; };
         })},
        {"set_menu_items",
         on_worker([](AppState&, ShellPort* shell, SavedText&, json& args) -> Task {
             return [shell, items = take_menu_items(args, "menuItems")]() mutable -> Reply {
                 MenuModel model = build_menu(std::move(items));
                 if (shell == nullptr) return Reply{false, reply_json("There is no window to install the menu in")};
                 return to_reply(shell->install_menu(std::move(model)));
             };
         })},

        // The shell's own services, for windows granted them.
        {"shell:path.document_dir",
         builtin([](ShellPort& shell, json&, ReplyFn& reply) { reply(Reply{true, shell.document_dir()}); })},
        {"shell:path.join",
         builtin([](ShellPort&, json& args, ReplyFn& reply) {
             const auto parts = args.find("parts");
             if (parts == args.end() || !parts->is_array() ||
                 !std::all_of(parts->begin(), parts->end(), [](const json& part) { return part.is_string(); }))
                 throw ArgumentError{"parts", "expected an array of strings"};
             reply(Reply{true, join_path(parts->get<std::vector<std::string>>())});
         })},
        {"shell:opener.open_url",
         builtin([](ShellPort& shell, json& args, ReplyFn& reply) {
             const auto url = args.find("url");
             if (url == args.end() || !url->is_string()) throw ArgumentError{"url", "expected a string"};
             if (!is_external_url(url->get_ref<const std::string&>()))
                 throw Refusal{"only http, https, mailto and tel addresses can be opened"};
             shell.open_external(url->get<std::string>(), std::move(reply));
         })},
        {"shell:opener.reveal",
         builtin([](ShellPort& shell, json& args, ReplyFn& reply) {
             const auto path = args.find("path");
             if (path == args.end() || !path->is_string() || !is_absolute_path(path->get_ref<const std::string&>()))
                 throw ArgumentError{"path", "expected an absolute path"};
             shell.reveal(path->get<std::string>(), std::move(reply));
         })},

        // Probes of the shell itself, for tests run with --automation.
        {"shell:test.menu",
         probe([](ShellPort& shell, json&, ReplyFn& reply) { reply(Reply{true, shell.installed_menu()}); })},
        {"shell:test.asset",
         probe([](ShellPort& shell, json& args, ReplyFn& reply) {
             const auto url = args.find("url");
             reply(Reply{true, shell.probe_asset(url != args.end() && url->is_string() ? url->get<std::string>() : "")});
         })},
        {"shell:test.about",
         probe([](ShellPort& shell, json& args, ReplyFn& reply) {
             const auto press = args.find("press");
             reply(Reply{true, shell.probe_about(press != args.end() && press->is_string() ? press->get<std::string>() : "")});
         })},
    };
    return table;
}

std::optional<std::string> take_revision(json& args) {
    if (const auto found = args.find("revision"); found != args.end() && !found->is_null())
        return take_string(args, "revision");
    return std::nullopt;
}

// read_file may name the text it reads (`revision`), like update_file: the host keeps it,
// so that the very first save after loading sends only its changes.
// Asked `withIdentity`, it answers {content, identity}: the version read, which saves that
// must never replace an unseen version then carry.
Task decode_read_file(AppState& state, SavedText& saved, json& args) {
    std::string filename = take_string(args, "filename");
    std::optional<std::string> revision = take_revision(args);
    const bool with_identity = take_optional_bool(args, "withIdentity").value_or(false);
    const auto answer = [with_identity](Result<IdentifiedText> read) {
        if (!read || with_identity) return to_reply(std::move(read));
        return Reply{true, reply_json(std::move(read.value().content))};
    };
    if (!revision)
        return [&state, filename = std::move(filename), answer] { return answer(read_file_with_identity(state, filename)); };
    return [&state, &saved, filename = std::move(filename), revision = std::move(*revision), with_identity,
            answer]() mutable {
        std::lock_guard lock(saved.mutex);
        Result<IdentifiedText> result = read_file_with_identity(state, filename);
        if (!result) return answer(std::move(result));
        // The one copy of the note in the host: kept as the saved text and the history's, and
        // shared with the reply.
        auto text = std::make_shared<const std::string>(std::move(result.value().content));
        saved.revision = std::move(revision);
        saved.content = EditedText(text);
        saved.merged_disks.clear();
        if (saved.history) saved.history->record_loaded(history_key(state, filename), saved.revision, text);
        Reply reply{true, with_identity ? reply_json(std::move(result.value())) : reply_json(nullptr), std::move(text),
                    with_identity ? "content" : ""};
        if (with_identity) reply.value["content"] = nullptr;
        return reply;
    };
}

Task decode_update_file(AppState& state, SavedText& saved, json& args) {
    std::string filename = take_string(args, "filename");
    std::optional<std::string> revision = take_revision(args);
    const std::optional<FileIdentity> expected = take_optional_identity(args, "identity");
    // The whole text, as always; `changes` counts only when `content` is absent.
    if (args.contains("content") || !args.contains("changes")) {
        std::string content = take_string(args, "content");
        if (!revision) {
            return [&state, &saved, filename = std::move(filename), content = std::move(content), expected]() mutable {
                Result<MessageReply> result = save(state, SaveMode::Update, filename, content, expected);
                if (result && saved.history) saved.history->record_text(history_key(state, filename), {}, std::move(content));
                return to_reply(std::move(result));
            };
        }
        return [&state, &saved, filename = std::move(filename), content = std::move(content),
                revision = std::move(*revision), expected]() mutable {
            std::lock_guard lock(saved.mutex);
            auto text = std::make_shared<const std::string>(std::move(content));
            Result<MessageReply> result = save(state, SaveMode::Update, filename, *text, expected);
            if (result) {
                saved.revision = std::move(revision);
                saved.content = EditedText(text);
                saved.merged_disks.clear();
                if (saved.history) saved.history->record_text(history_key(state, filename), saved.revision, std::move(text));
            }
            return to_reply(std::move(result));
        };
    }
    std::string base = take_string(args, "base");
    std::vector<TextChange> changes = take_changes(args, "changes");
    return [&state, &saved, filename = std::move(filename), base = std::move(base), changes = std::move(changes),
            revision = std::move(revision), expected]() mutable -> Reply {
        std::lock_guard lock(saved.mutex);
        // Refused before the held text takes the changes, so that it stays the base the
        // merge of the other program's change can send its changes against.
        if (expected && replaced_since(state, filename, *expected)) return Reply{false, changed_on_disk_text(filename)};
        if (saved.revision.empty() || saved.revision != base || !saved.content.apply(changes))
            return Reply{false, std::string(kUnknownBase)};
        Result<MessageReply> result = save_parts(state, filename, saved.content.view().pieces(), expected);
        if (result) saved.merged_disks.clear();
        if (result && saved.history) {
            saved.history->record_changes(history_key(state, filename), base, revision.value_or(std::string()),
                                          std::move(changes), saved.content.size(), [&saved] { return saved.content.whole(); });
        }
        // Without a history asking for whole texts now and then, the changes held are folded
        // in once they add up.
        if (saved.content.changed_bytes() >= kFoldChangesAfterBytes) saved.content.whole();
        // The saved text now holds the changes: it goes by the new name, or by none when the
        // save failed or the caller gave none.
        saved.revision = result && revision ? std::move(*revision) : std::string();
        if (saved.revision.empty()) saved.content = EditedText();
        return to_reply(std::move(result));
    };
}

// The page's side of merge_file comes whole (`ours`, with `base` the text last in step
// with the disk when it holds unsaved edits), or, like update_file's change form, as
// `changes` against the text the host holds under the name `base`: then a long note does
// not cross the bridge. `mergeBase` names a disk text the page took in by an earlier merge
// and has not saved over yet: the base of this one. The disk's text is kept under
// `revision`: as the saved text when the page simply follows it, else as a merged disk.
Task decode_merge_file(AppState& state, SavedText& saved, json& args) {
    std::string filename = take_string(args, "filename");
    std::optional<std::string> revision = take_revision(args);
    std::optional<std::string> merge_base;
    if (const auto found = args.find("mergeBase"); found != args.end() && !found->is_null())
        merge_base = take_string(args, "mergeBase");
    // What another program wrote is a version of its own; followed under a name, the
    // disk's text is the base of the next change form. The host and the history share it.
    const auto took_in = [&state, &saved](const std::string& filename, FollowedFile& followed, bool merged,
                                          std::optional<std::string> revision) {
        auto disk = std::make_shared<const std::string>(std::move(followed.disk_text));
        const bool follows = revision && !merged;
        if (follows) {
            saved.revision = std::move(*revision);
            saved.content = EditedText(disk);
            saved.merged_disks.clear();
        } else if (revision) {
            saved.keep_merged_disk(std::move(*revision), disk);
        }
        if (saved.history)
            saved.history->record_loaded(history_key(state, filename), follows ? saved.revision : std::string(),
                                         std::move(disk));
    };
    const BaseFinder better_base = sibling_base_finder(state, saved, filename);
    if (args.contains("ours") || !args.contains("changes")) {
        std::string ours = take_string(args, "ours");
        std::optional<std::string> base;
        if (const auto found = args.find("base"); found != args.end() && !found->is_null())
            base = take_string(args, "base");
        return [&state, &saved, filename = std::move(filename), ours = std::move(ours), base = std::move(base),
                revision = std::move(revision), merge_base = std::move(merge_base), took_in, better_base]() mutable {
            std::lock_guard lock(saved.mutex);
            const std::shared_ptr<const std::string> merged_disk = merge_base ? saved.merged_disk(*merge_base) : nullptr;
            const std::string_view ancestor = merged_disk ? std::string_view(*merged_disk) : base ? *base : ours;
            Result<FollowedFile> followed = merge_file(state, filename, ancestor, ours, better_base);
            if (followed) took_in(filename, followed.value(), base || followed.value().merged, std::move(revision));
            return to_reply(std::move(followed));
        };
    }
    std::string base = take_string(args, "base");
    std::vector<TextChange> changes = take_changes(args, "changes");
    return [&state, &saved, filename = std::move(filename), base = std::move(base), changes = std::move(changes),
            revision = std::move(revision), merge_base = std::move(merge_base), took_in, better_base]() mutable -> Reply {
        std::lock_guard lock(saved.mutex);
        if (saved.revision.empty() || saved.revision != base) return Reply{false, std::string(kUnknownBase)};
        const std::shared_ptr<const std::string> held = saved.content.whole();
        std::shared_ptr<const std::string> ancestor = held;
        if (merge_base && !(ancestor = saved.merged_disk(*merge_base))) return Reply{false, std::string(kUnknownBase)};
        std::optional<std::string> ours;
        if (!changes.empty() && !(ours = with_changes(*held, changes))) return Reply{false, std::string(kUnknownBase)};
        Result<FollowedFile> followed =
            merge_file(state, filename, *ancestor, ours ? std::string_view(*ours) : *held, better_base);
        if (followed)
            took_in(filename, followed.value(), ours.has_value() || merge_base || followed.value().merged,
                    std::move(revision));
        return to_reply(std::move(followed));
    };
}

// Tells the page (event "file-changed") whenever the file changes on disk through another
// program, and (event "conflict-copies") of sync tools' conflicting copies beside it; a
// change made since the page last read it, and copies already there, are told at once.
Result<MessageReply> watch_file(AppState& state, ShellPort* shell, const std::string& filename) {
    std::string path;
    {
        std::lock_guard lock(state.mutex());
        Result<std::string> resolved = resolve_in_directory(state.directory(), filename);
        if (!resolved) return Error{resolved.error()};
        path = std::move(resolved.value());
    }
    if (shell == nullptr) return Error{"There is no window to tell of outside changes"};
    NoteWatch& watch = state.note_watch();
    watch.follow(state, path, filename);
    const auto check = [&state, shell] {
        if (std::optional<json> change = state.note_watch().check(state)) shell->emit(kFileChangedEvent, *change);
        if (std::optional<json> copies = state.note_watch().check_copies()) shell->emit(kConflictCopiesEvent, *copies);
    };
    shell->watch_folder(watch.folder(), check);
    check();
    return MessageReply{"Watching " + filename + " for outside changes"};
}

Reply run_guarded(const std::string& name, const Task& task) {
    try {
        return task();
    } catch (const std::exception& error) {
        return Reply{false, reply_json("command `" + name + "` failed: " + error.what())};
    }
}

}  // namespace

void inline_shared_text(Reply& reply) {
    if (!reply.shared_text) return;
    nlohmann::ordered_json& place = reply.shared_field.empty() ? reply.value : reply.value[reply.shared_field];
    place = *reply.shared_text;
    reply.shared_text.reset();
}

struct Dispatcher::Impl {
    AppState& state;
    ShellPort* shell;
    asio::thread_pool pool;
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t in_flight = 0;
    SavedText saved;

    Impl(AppState& state_in, ShellPort* shell_in, std::size_t threads)
        : state(state_in), shell(shell_in), pool(threads == 0 ? 1 : threads) {}
};

Dispatcher::Dispatcher(AppState& state, ShellPort* shell, std::size_t worker_threads)
    : impl_(std::make_unique<Impl>(state, shell, worker_threads)) {}

Dispatcher::~Dispatcher() { impl_->pool.join(); }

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
        reply(Reply{false, reply_json(not_found_text(name))});
        return Dispatched::NotFound;
    }
    if (!args.is_object()) args = json::object();
    const Command& command = found->second;

    Task task;
    try {
        if (command.runs == Runs::OnShell) {
            if (impl_->shell == nullptr) {
                reply(Reply{false, reply_json("There is no window to answer " + name)});
                return Dispatched::Handled;
            }
            command.start(*impl_->shell, args, reply);
            return Dispatched::Handled;
        }
        task = command.decode(impl_->state, impl_->shell, impl_->saved, args);
    } catch (const ArgumentError& error) {
        reply(Reply{false, reply_json("invalid args `" + error.key + "` for command `" + name + "`: " + error.problem)});
        return Dispatched::Handled;
    } catch (const Refusal& refusal) {
        reply(Reply{false, reply_json(refusal.text)});
        return Dispatched::Handled;
    }

    if (command.runs == Runs::Inline) {
        reply(run_guarded(name, task));
        return Dispatched::Handled;
    }
    {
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
        std::lock_guard lock(impl->mutex);
        if (--impl->in_flight == 0) impl->idle.notify_all();
    });
    return Dispatched::Handled;
}

void Dispatcher::attach_history(std::shared_ptr<History> history) {
    if (history && impl_->shell != nullptr) {
        history->on_failure([shell = impl_->shell](const std::string& text) { shell->emit("history-error", text); });
    }
    impl_->saved.history = std::move(history);
}

void Dispatcher::wait_idle() {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->in_flight == 0; });
}

}  // namespace zent
