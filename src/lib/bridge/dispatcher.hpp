#pragma once
// The one table of every name the page may call: the commands and the shell's
// built-ins ("shell:" names), and how a call reaches one of them.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/result.hpp"
#include "lib/bridge/reply.hpp"

namespace zent {

class AppState;
class History;
class SettingsFile;
class ShellPort;

enum class Dispatched { Handled, NotFound };

// Who may call a name: any page call, a window granted the built-in, or automation only.
enum class Access { Page, Granted, Automation };

// None when the table has no such name (compared byte for byte).
std::optional<Access> command_access(std::string_view name);

// Every name in the table, for tests and tools.
std::vector<std::string_view> command_names();

// The one answer to a name that is not in the table.
std::string not_found_text(std::string_view name);

class Dispatcher {
public:
    // shell may be null (tests); set_menu_items and the built-ins then reply with an error.
    // Built-ins run on the calling thread, which must be the shell's main thread.
    Dispatcher(AppState& state, ShellPort* shell, std::size_t worker_threads = 4);
    ~Dispatcher();  // joins the worker pool
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // args must be a JSON object (anything else counts as an empty object). reply is
    // called exactly once: at once for ensure_directory_exists, unknown names and argument
    // errors, otherwise from a worker thread (built-ins: as the shell answers).
    // NotFound: the reply has already been sent as the not-found error naming the command.
    Dispatched dispatch(const std::string& name, nlohmann::json args, ReplyFn reply);

    // Records every successful save in history and answers the history commands from it.
    // Every change of its status goes to the page as the `history-status` event. Call before
    // the first dispatch.
    void attach_history(std::shared_ptr<History> history);

    // Adds a New Entry followed by `text` at the end of notes.txt in `folder`, on a worker
    // (through the history and the page's watch, as append_entry in commands.hpp says);
    // done hears how it went, on that worker.
    void append_entry(std::string folder, std::string text, std::function<void(Status)> done);
    // Asks the page, through the `capture` event and take_captures, to perform the menu
    // item `id` at the end of the note; taken (when set) is called, on a worker, once the
    // page has taken it.
    void queue_capture(std::string id, std::function<void()> taken = {});
    // Answers the settings commands from settings (already loaded), applies them to the
    // shell and follows the file's outside changes. program: this program's absolute path,
    // for the autostart entry. Call before the first dispatch.
    void attach_settings(std::shared_ptr<SettingsFile> settings, std::string program);

    // Blocks until every task started so far has replied (tests and benchmarks).
    void wait_idle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent
