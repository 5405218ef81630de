#pragma once
// Everything start-up needs from a platform's window shell. A platform is one folder
// below src/shell that fills in this class and make_shell; src/app names no toolkit type.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge/menu_model.hpp"
#include "lib/bridge/settings.hpp"
#include "lib/base/result.hpp"

namespace zent {

struct AppConfig;
struct Reply;
using ReplyFn = std::function<void(Reply)>;

// How this process runs when it is the one instance of the app.
enum class Presence {
    Window,      // the window, shown
    Background,  // the window with the note loaded, hidden until a launch shows it
    Headless,    // no window and no display: it only handles launches, and ends after them
};

struct ShellOptions {
    bool automation = false;  // allow WebDriver control (--automation)
    Presence presence = Presence::Window;
    // This process's command line, handed to the running instance when there is one.
    std::vector<std::string> arguments;
};

// A launch of the app as the one instance hears it: its own command line, or one that a
// later launch handed over. The launching process waits until finish.
class Launch {
public:
    virtual ~Launch() = default;
    // The command line without the program's name.
    virtual const std::vector<std::string>& arguments() const = 0;
    // Reads the launching process's standard input to its end; done is called on the main
    // thread, with the bytes or the reason they could not be read.
    virtual void read_input(std::function<void(Result<std::string>)> done) = 0;
    // The launching process exits with status, after writing error_line (when not empty)
    // as one line to its standard error. Once only; safe from any thread.
    virtual void finish(int status, const std::string& error_line = {}) = 0;
};
using LaunchHandler = std::function<void(std::shared_ptr<Launch> launch)>;
// The status a headless instance gives a launch that wants the window: the launch waits a
// moment and tries again, and then finds the app's window or becomes it.
inline constexpr int kTryAgainStatus = 75;

// Receives every call from the page that passed the bridge's checks. Must call reply
// exactly once, from any thread.
using CommandSink = std::function<void(const std::string& name, nlohmann::json args, ReplyFn reply)>;
using MenuListener = std::function<void(const std::string& id)>;

class ShellPort {
public:
    virtual ~ShellPort() = default;

    // ---- start-up, before run ---------------------------------------------------------

    virtual void set_command_sink(CommandSink sink) = 0;
    virtual void set_menu_listener(MenuListener listener) = 0;
    // Lets links to other origins open in the system's default application.
    virtual void enable_external_links(bool on) = 0;
    // Hears every launch while this process is the one instance, its own first.
    virtual void set_launch_handler(LaunchHandler handler) = 0;

    // Runs as the one instance of the app in this user session: creates the window that
    // config describes (unless headless) and runs the event loop until the app quits.
    // When another instance runs already, hands it this command line instead and returns
    // the status it gives. Returns the process exit status; prints the reason when it fails.
    virtual int run(const AppConfig& config) = 0;

    // ---- while running --------------------------------------------------------------

    // Called from a worker thread. Builds and installs the native menu on the main
    // thread, replacing the current one whole, and blocks until that is done.
    virtual Status install_menu(MenuModel model) = 0;

    // Sends a host-to-UI event to every listener. Safe from any thread; failures are dropped.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // ---- the shell's own services, called on the main thread ------------------------

    // The user's documents folder.
    virtual std::string document_dir() = 0;
    // Opens url with the system's default application; replies once the launch is done.
    virtual void open_external(const std::string& url, ReplyFn reply) = 0;
    // Shows the file at an absolute path in the file manager.
    virtual void reveal(const std::string& path, ReplyFn reply) = 0;
    // Closes the window as its close button does (the page saves first), which ends run,
    // also when closing the window only hides it.
    virtual void quit() = 0;
    // Shows the window, raises it and gives it the keyboard.
    virtual void present() = 0;
    // The same for a launch whose change to the page is under way: a hidden window waits
    // for the next present (the page has made the change), at most `ms`, so that its first
    // paint already shows the change; a shown one comes up at once.
    virtual void present_within(int /*ms*/) { present(); }
    // The About dialog, naming the note at note_path (empty: not opened yet, so where it
    // will be), with a button that reveals it; brings an open one to the front instead.
    virtual void show_about(const std::string& note_path) = 0;

    // ---- file watching --------------------------------------------------------------

    // Calls on_change on the main thread whenever entries of the folder change, a burst
    // of changes as one call, until a later call replaces the watch. Safe from any thread.
    virtual void watch_folder(const std::string& folder, std::function<void()> on_change) = 0;

    // ---- the user's settings ---------------------------------------------------------

    // Applies what the shell itself does of the settings (spell checking, the colour
    // scheme of its own widgets). Safe from any thread.
    virtual void apply_settings(const Settings& /*settings*/) {}
    // Calls on_change on the main thread whenever entries of the settings' folder change:
    // a watch of its own, beside the note's. Safe from any thread.
    virtual void watch_settings_folder(const std::string& /*folder*/, std::function<void()> /*on_change*/) {}
    // The toolkit's font chooser, starting at the family `current`; replies with the
    // family chosen, or null when the user cancels. Main thread.
    virtual void choose_font(const std::string& /*current*/, ReplyFn reply);

    // ---- automation (only when started with --automation) ----------------------------

    // The installed menu as the native widgets show it.
    virtual nlohmann::json installed_menu() = 0;
    // What the asset scheme answers for url: {status, contentType, size}.
    virtual nlohmann::json probe_asset(const std::string& url) = 0;
    // What the open About dialog shows ({} when none is open), after clicking the button
    // of ours labelled press (empty: none).
    virtual nlohmann::json probe_about(const std::string& press) = 0;
    // The addresses given to the system's default application so far, oldest first.
    virtual nlohmann::json probe_opened() = 0;
    // Closes the window as its close button does; {visible} after the close has settled.
    virtual void probe_close(std::function<void(nlohmann::json)> done) = 0;
    // The labels of the items of the last context menu shown over the page.
    virtual nlohmann::json probe_context_menu() { return nlohmann::json::array(); }
};

// The platform's shell; defined once per platform folder.
std::unique_ptr<ShellPort> make_shell(ShellOptions options);

}  // namespace zent
