#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "lib/store/app_state.hpp"
#include "lib/bridge/dispatcher.hpp"
#include "lib/history/history.hpp"
#include "lib/bridge/settings.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent {
namespace {

constexpr std::size_t kConfigStackSize = std::size_t{8} * 1024 * 1024;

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
    "Usage: zent-2 [--help] [--version] [--automation]\n"
    "\n"
    "%s.\n"
    "Opens the note ~/Documents/ZENT/notes.txt (in the XDG documents folder) in a window.\n"
    "\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --automation  let WebKitWebDriver control the window (for tests)\n";

struct Options {
    ShellOptions shell;
    std::optional<int> exit_now;  // set when the command line was answered without a window
};

// Reads the command line before any display is touched, so --help and --version work
// anywhere (a terminal over ssh, a package check in CI).
Options parse_options(int argc, char** argv, const AppConfig& config) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--automation") {
            options.shell.automation = true;
        } else if (arg == "--version") {
            std::printf("%s %s\n", config.product_name.c_str(), config.version.c_str());
            options.exit_now = 0;
            return options;
        } else if (arg == "--help" || arg == "-h") {
            std::printf(kUsage, config.summary.c_str());
            options.exit_now = 0;
            return options;
        } else {
            std::fprintf(stderr, "zent-2: unknown option '%s'\nTry 'zent-2 --help'.\n", argv[i]);
            options.exit_now = 2;
            return options;
        }
    }
    return options;
}

// The note the page opened: notes.txt in the working directory it chose; empty before then.
std::string note_path(AppState& state) {
    std::lock_guard lock(state.mutex());
    return state.directory().empty() ? std::string() : state.directory() + "/notes.txt";
}

// Where this program lives, for the autostart entry; empty when the system does not say.
std::string program_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

}  // namespace

int run(int argc, char** argv) {
    auto config = build_config_on_big_stack();
    if (!config) return 101;
    const Options options = parse_options(argc, argv, *config);
    if (options.exit_now) return *options.exit_now;

    AppState state;
    std::unique_ptr<ShellPort> shell = make_shell(options.shell);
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
