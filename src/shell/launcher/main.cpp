// The zent-2 command: a small program that hands a launch to the running instance over
// the session bus, and otherwise becomes the window program (the same process, by exec).
// It links GIO only, so a capture into a running instance does not first load the whole
// GTK and WebKit program just to pass its command line on.
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "config/identity.hpp"
#include "lib/bridge/shell_port.hpp"
#include "shell/instance_bus.hpp"

namespace {

// Whether the running instance takes this command line as it stands. Anything else
// (--help, --version, --automation, an unknown option) is the window program's to answer.
bool handed_over(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--append") {
            if (i + 1 == argc) return false;
            ++i;
        } else if (arg != "--new-entry" && arg != "--new-dated-page" && arg != "--background") {
            return false;
        }
    }
    return true;
}

// The window program: beside this one in the build tree, in its libexec folder once installed.
std::string window_program() {
    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    if (self == nullptr) return ZENT_WINDOW_PROGRAM_INSTALLED;
    gchar* dir = g_path_get_dirname(self);
    std::string path = std::string(dir) + "/" + ZENT_WINDOW_PROGRAM_BUILT;
    if (access(path.c_str(), X_OK) != 0) path = std::string(dir) + "/" + ZENT_WINDOW_PROGRAM_RELATIVE;
    g_free(dir);
    g_free(self);
    return path;
}

// Becomes the window program with this command line, in this process: whoever started
// zent-2 (a desktop, a test's WebDriver) keeps talking to the same process.
[[noreturn]] void become_window(GDBusConnection* bus, char** argv) {
    // The bus connection is closed on exec; whatever it still has to say goes first.
    if (bus != nullptr) g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    const std::string program = window_program();
    execv(program.c_str(), argv);
    std::fprintf(stderr, "zent-2: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    _exit(101);
}

}  // namespace

int main(int argc, char** argv) {
    if (!handed_over(argc, argv)) become_window(nullptr, argv);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    for (int round = 0;; ++round) {
        if (!zent::instance_running(bus, zent::identity::kAppId)) become_window(bus, argv);
        GApplication* application = g_application_new(zent::identity::kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
        GError* error = nullptr;
        if (!g_application_register(application, nullptr, &error)) {
            std::fprintf(stderr, "zent-2: cannot register with the session: %s\n", error->message);
            g_error_free(error);
            return 101;
        }
        // The instance ended in the meantime and this process took the name: give it back
        // and start the window program, which takes it anew.
        if (!g_application_get_is_remote(application)) {
            g_object_unref(application);
            become_window(bus, argv);
        }
        const int status = g_application_run(application, argc, argv);
        g_object_unref(application);
        if (status != zent::kTryAgainStatus) return status;
        if (round == zent::kTryAgainRounds) {
            std::fprintf(stderr, "zent-2: another zent-2 stays busy; try again\n");
            return 1;
        }
        g_usleep(zent::kTryAgainPauseUs);
    }
}
