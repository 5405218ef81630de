#include "app/run.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "lib/base/paths.hpp"
#include "lib/bridge/dispatcher.hpp"
#include "lib/bridge/settings.hpp"
#include "lib/bridge/shell_port.hpp"
#include "lib/history/history.hpp"
#include "lib/store/app_state.hpp"
#include "lib/text/utf8.hpp"

namespace zent {
namespace {

constexpr std::size_t kConfigStackSize = std::size_t{8} * 1024 * 1024;
// The notes folder in the documents folder, as the page names it.
constexpr const char* kNotesFolder = "ZENT";
// How long a hidden window waits for the page to take a capture before it comes up anyway.
constexpr int kCaptureShowWithinMs = 250;

struct ConfigJob {
    std::optional<AppConfig> config;
    std::string error;
};

void* build_config_thread(void* data) {
    auto* job = static_cast<ConfigJob*>(data);
    try {
        job->config = build_app_config();
    } catch (const std::exception& e) {
        job->error = e.what();
    }
    return nullptr;
}

// Builds the configuration on its own thread with an 8 MiB stack and waits for it.
std::optional<AppConfig> build_config_on_big_stack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigStackSize) != 0 ||
        pthread_create(&thread, &attr, build_config_thread, &job) != 0) {
        std::fprintf(stderr, "zent-2: unable to create thread with 8MiB stack\n");
        std::exit(101);
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "zent-2: failed to create the generated configuration record: %s\n",
                     job.error.empty() ? "unknown error" : job.error.c_str());
    }
    return std::move(job.config);
}

constexpr const char* kUsage =
    "Usage: zent-2 [--new-entry | --new-dated-page | --append TEXT | --append - | --background]\n"
    "              [--help] [--version] [--automation]\n"
    "\n"
    "%s.\n"
    "Opens the note ~/Documents/ZENT/notes.txt (in the XDG documents folder) in a window.\n"
    "A zent-2 that is already running takes over: its window comes up instead of a new one.\n"
    "\n"
    "  --new-entry       bring the window up with a New Entry at the end of the note\n"
    "  --new-dated-page  bring the window up with a New Dated Page at the end of the note\n"
    "  --append TEXT     add a New Entry with TEXT at the end of the note, without a window;\n"
    "                    with - the text is read from standard input\n"
    "  --background      start with the note loaded and no window shown; the next launch\n"
    "                    shows it, and closing the window hides it again (Quit ends it)\n"
    "  --help            print this help and exit\n"
    "  --version         print the version and exit\n"
    "  --automation      let WebKitWebDriver control the window (for tests)\n";

// What a launch asks for; the same for this process's command line and for one a later
// launch hands over to this instance.
struct Request {
    enum class Capture { None, NewEntry, NewDatedPage, Append } capture = Capture::None;
    std::string text;         // --append TEXT
    bool from_input = false;  // --append -
    bool background = false;
    bool automation = false;
    bool help = false;
    bool version = false;
};

// Error: a line for standard error, for exit status 2.
Result<Request> parse_request(const std::vector<std::string>& arguments) {
    Request request;
    const auto capture = [&request](Request::Capture kind, const std::string& option) -> Status {
        if (request.capture != Request::Capture::None)
            return Error{"zent-2: " + option + " cannot be combined with another capture option"};
        request.capture = kind;
        return ok_status();
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        Status taken = ok_status();
        if (arg == "--automation") {
            request.automation = true;
        } else if (arg == "--background") {
            request.background = true;
        } else if (arg == "--version") {
            request.version = true;
        } else if (arg == "--help" || arg == "-h") {
            request.help = true;
        } else if (arg == "--new-entry") {
            taken = capture(Request::Capture::NewEntry, arg);
        } else if (arg == "--new-dated-page") {
            taken = capture(Request::Capture::NewDatedPage, arg);
        } else if (arg == "--append") {
            if (i + 1 == arguments.size())
                return Error{"zent-2: --append needs the text to add, or - to read it from standard input"};
            taken = capture(Request::Capture::Append, arg);
            request.text = arguments[++i];
            request.from_input = request.text == "-";
        } else {
            return Error{"zent-2: unknown option '" + arg + "'\nTry 'zent-2 --help'."};
        }
        if (!taken) return taken.failure();
    }
    return request;
}

// The line for standard error when text for --append is refused, nothing written.
std::string not_appended(const std::string& reason) { return "zent-2: " + reason + "; nothing was written"; }

// The note the page opened: notes.txt in the working directory it chose; empty before then.
std::string note_path(AppState& state) {
    std::lock_guard lock(state.mutex());
    return state.directory().empty() ? std::string() : state.directory() + "/notes.txt";
}

// The zent-2 command that starts this window program, for the autostart entry: it lies
// at a fixed place beside it, in the build tree or installed; empty when the system does
// not say where this program is.
std::string program_path() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
#if defined(ZENT_LAUNCHER_RELATIVE) && defined(ZENT_LAUNCHER_BUILT)
    for (const char* relative : {ZENT_LAUNCHER_RELATIVE, ZENT_LAUNCHER_BUILT}) {
        const std::filesystem::path launcher = (self.parent_path() / relative).lexically_normal();
        if (std::filesystem::is_regular_file(launcher, error)) return launcher.string();
    }
#endif
    return self.string();
}

}  // namespace

int run(int argc, char** argv) {
    auto config = build_config_on_big_stack();
    if (!config) return 101;
    // The command line is read before any display is touched, so --help, --version and
    // --append work anywhere (a terminal over ssh, a script, a package check in CI).
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    Result<Request> parsed = parse_request(arguments);
    if (!parsed) {
        std::fprintf(stderr, "%s\n", parsed.failure().text.c_str());
        return 2;
    }
    const Request& own = parsed.value();
    if (own.version) {
        std::printf("%s %s\n", config->product_name.c_str(), config->version.c_str());
        return 0;
    }
    if (own.help) {
        std::printf(kUsage, config->summary.c_str());
        return 0;
    }
    if (own.capture == Request::Capture::Append && !own.from_input && !is_valid_utf8(own.text)) {
        std::fprintf(stderr, "%s\n", not_appended("the text to append is not valid UTF-8").c_str());
        return 1;
    }

    ShellOptions shell_options;
    shell_options.automation = own.automation;
    shell_options.presence = own.capture == Request::Capture::Append ? Presence::Headless
                             : own.background                        ? Presence::Background
                                                                     : Presence::Window;
    shell_options.arguments.assign(argv, argv + argc);
    const Presence presence = shell_options.presence;

    AppState state;
    std::unique_ptr<ShellPort> shell = make_shell(std::move(shell_options));
    shell->enable_external_links(true);
    // Every menu choice goes to the page. Quit and About also act here, after the page has
    // heard of them: a Quit that does nothing would leave the user no way out but the
    // window's close button.
    shell->set_menu_listener([port = shell.get(), &state](const std::string& id) {
        port->emit("menu", id);
        if (id == "quit") port->quit();
        if (id == "about") port->show_about(note_path(state));
    });
    Dispatcher dispatcher(state, shell.get());
    // The fixed record's values are the defaults; the user's settings file may change them.
    Settings defaults;
    defaults.history_budget_bytes = config->history_budget_bytes;
    auto settings = std::make_shared<SettingsFile>(default_settings_path(), defaults);
    settings->load();
    HistoryOptions history;
    history.store_path = default_history_path();
    history.budget_bytes = settings->state().values.history_budget_bytes;
    dispatcher.attach_history(std::make_shared<History>(std::move(history)));
    dispatcher.attach_settings(std::move(settings), program_path());
    shell->set_command_sink([&dispatcher](const std::string& name, nlohmann::json args, ReplyFn reply) {
        dispatcher.dispatch(name, std::move(args), std::move(reply));
    });

    // Every launch while this process is the app's one instance: its own first, then each
    // one a later `zent-2` hands over.
    const auto append = [&dispatcher, port = shell.get()](const std::shared_ptr<Launch>& launch, std::string text) {
        if (!is_valid_utf8(text)) {
            launch->finish(1, not_appended("the text to append is not valid UTF-8"));
            return;
        }
        dispatcher.append_entry(join_path(port->document_dir(), kNotesFolder), std::move(text),
                                [launch](const Status& status) {
                                    launch->finish(status ? 0 : 1, status ? "" : not_appended(status.failure().text));
                                });
    };
    shell->set_launch_handler([&, port = shell.get()](const std::shared_ptr<Launch>& launch) {
        Result<Request> request = parse_request(launch->arguments());
        if (!request) {
            launch->finish(2, request.failure().text);
            return;
        }
        const Request& asked = request.value();
        if (asked.capture == Request::Capture::Append) {
            if (!asked.from_input) {
                append(launch, asked.text);
                return;
            }
            launch->read_input([launch, append](Result<std::string> input) {
                if (!input)
                    launch->finish(1, not_appended(input.failure().text));
                else
                    append(launch, std::move(input.value()));
            });
            return;
        }
        // A launch that wants the window waits until this instance without one has ended.
        if (presence == Presence::Headless) {
            launch->finish(kTryAgainStatus);
            return;
        }
        // A second --background (a login item while the app runs) leaves the window as it is.
        if (asked.background && asked.capture == Request::Capture::None) {
            launch->finish(0);
            return;
        }
        const char* capture = asked.capture == Request::Capture::NewEntry       ? "insert_time"
                              : asked.capture == Request::Capture::NewDatedPage ? "new_dated_page"
                                                                                : nullptr;
        if (capture != nullptr && presence == Presence::Background) {
            // The hidden window comes up once the page has the capture, with it in its first paint.
            dispatcher.queue_capture(capture, [port] { port->present(); });
            port->present_within(kCaptureShowWithinMs);
        } else {
            port->present();
            if (capture != nullptr) dispatcher.queue_capture(capture);
        }
        launch->finish(0);
    });

    int status = 101;
    try {
        status = shell->run(*config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zent-2: the window shell failed: %s\n", e.what());
        return 101;
    }
    std::fflush(stdout);
    return status;
}

}  // namespace zent
