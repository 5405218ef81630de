/*
 * Registers the app id and then takes one of two paths: a process that finds an owner forwards its
 * arguments and returns the owner's status, while the owner itself builds its window and runs the
 * main loop. Each command line that reaches the owner, its own included, is wrapped in a GtkLaunch
 * and given to launch_handler, whose later call to finish queues the status back to the main loop.
 * The status of the owner's own line comes back through a shared int, which run_primary returns
 * once the loop has ended.
 */
#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/shell_impl.hpp"
#include "shell/instance_bus.hpp"

// One instance per user session: the app owns its id on the session bus, and a later
// launch hands its command line to the instance that owns it, waits for the status it
// gives and exits with it.
namespace zent {
namespace {

// Works from any thread, as g_idle_add_full attaches the source to the default context. The
// function lives on the heap until the source's destroy notify deletes it, which also happens if
// the source is removed without running.
void later_on_main_thread(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Keeps a reference on the command line and a hold on the application from construction until the
// callback queued by finish has run, so the loop does not end for lack of use while a launch still
// awaits its status.
class GtkLaunch final : public Launch {
public:
    GtkLaunch(GApplication* app, GApplicationCommandLine* line, std::shared_ptr<int> own_status)
        : app_(app), line_(G_APPLICATION_COMMAND_LINE(g_object_ref(line))), own_status_(std::move(own_status)) {
        g_application_hold(app_);
        int argc = 0;
        gchar** argv = g_application_command_line_get_arguments(line_, &argc);
        // Starts at 1 to leave out the program name: "zent-2 --new-entry" gives one argument,
        // "--new-entry".
        for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
        g_strfreev(argv);
    }
    // A handler that lets go of the launch without an answer would leave the launching process
    // waiting, so the last reference answers with 1. After an earlier finish this does nothing.
    ~GtkLaunch() override { finish(1, "zent-2: the running instance dropped this launch"); }
    GtkLaunch(const GtkLaunch&) = delete;
    GtkLaunch& operator=(const GtkLaunch&) = delete;

    const std::vector<std::string>& arguments() const override { return arguments_; }

    // Calls done once: before returning when there is no input stream, otherwise from the main
    // loop when the copy into memory has ended or failed. Reading carries all that the callback
    // needs, so the launch itself may be gone by then.
    void read_input(std::function<void(Result<std::string>)> done) override {
        GInputStream* input = g_application_command_line_get_stdin(line_);
        if (input == nullptr) {
            done(Error{"standard input cannot be read"});
            return;
        }
        struct Reading {
            std::function<void(Result<std::string>)> done;
            GOutputStream* sink = g_memory_output_stream_new_resizable();
        };
        auto* reading = new Reading{std::move(done)};
        g_output_stream_splice_async(
            reading->sink, input, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, G_PRIORITY_DEFAULT, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Reading> reading(static_cast<Reading*>(data));
                GError* error = nullptr;
                if (g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error) < 0) {
                    reading->done(Error{std::string("standard input cannot be read: ") + error->message});
                    g_error_free(error);
                } else {
                    auto* memory = G_MEMORY_OUTPUT_STREAM(reading->sink);
                    // The data pointer may be null when nothing was read, which gives an empty
                    // string. The explicit size keeps NUL bytes in the input.
                    const auto* bytes = static_cast<const char*>(g_memory_output_stream_get_data(memory));
                    reading->done(
                        std::string(bytes == nullptr ? "" : bytes, g_memory_output_stream_get_data_size(memory)));
                }
                g_object_unref(reading->sink);
            },
            reading);
        // The splice holds its own reference on the input while it runs.
        g_object_unref(input);
    }

    // The first call wins, from whichever thread: after finish(0, {}) the destructor's finish(1,
    // ...) returns at the exchange. The queued callback copies the members instead of `this`,
    // since the destructor may be the caller.
    void finish(int status, const std::string& error_line) override {
        if (finished_.exchange(true)) return;
        // Always from the main loop, never inside the "command-line" handler: GLib sets a
        // handed-over line's status to the handler's return value after it returns, which
        // would replace a status set during it.
        later_on_main_thread([app = app_, line = line_, own = own_status_, status, error_line] {
            if (!error_line.empty()) g_application_command_line_printerr(line, "%s\n", error_line.c_str());
            g_application_command_line_set_exit_status(line, status);
            // A line that came from this very process has no other process to report to;
            // run_primary picks its status up from here.
            if (!g_application_command_line_get_is_remote(line)) *own = status;
            // The launching process hears the status once the command line is let go.
            g_object_unref(line);
            // Comes last: dropping the final hold can end the loop, and the status must be stored
            // by then.
            g_application_release(app);
        });
    }

private:
    GApplication* app_;
    GApplicationCommandLine* line_;
    std::shared_ptr<int> own_status_;
    std::vector<std::string> arguments_;
    std::atomic<bool> finished_{false};
};

// instance_running on the session bus, for a process that has not connected to it yet.
bool instance_running_now(const std::string& id) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const bool running = instance_running(bus, id.c_str());
    if (bus != nullptr) g_object_unref(bus);
    return running;
}

// The pointers lead into the strings themselves, so `arguments` must outlive the result and stay
// unchanged. The closing null is not counted in argc: one argument gives two entries.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// Returns the process's exit status. Every round makes a new application, because the owner may
// have quit during the pause, in which case this process becomes the primary.
int GtkShell::Impl::run_instance() {
    const bool headless = options.presence == Presence::Headless;
    std::vector<std::string> arguments = options.arguments;
    if (arguments.empty()) arguments.emplace_back("zent-2");
    std::vector<char*> argv = argv_of(arguments);
    const int argc = static_cast<int>(arguments.size());
    for (int round = 0;; ++round) {
        // GTK's own start-up needs a display: only the instance that will show a window
        // opens one, and says so plainly when there is none.
        if (!headless && !displayed && !instance_running_now(config.identifier)) {
            if (!gtk_init_check(nullptr, nullptr)) {
                const char* display = g_getenv("DISPLAY");
                std::fprintf(stderr, "zent-2: cannot open display: %s\n",
                             display && *display ? display : "(DISPLAY is not set)");
                return 101;
            }
            displayed = true;
            gdk_set_program_class(config.identifier.c_str());  // GTK sets a capitalised one while it starts
        }
        // A plain GApplication does not start GTK, so a headless instance needs no display.
        GApplication* application =
            headless
                ? g_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)
                : G_APPLICATION(gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
        GError* error = nullptr;
        if (!g_application_register(application, nullptr, &error)) {
            std::fprintf(stderr, "zent-2: cannot register with the session: %s\n", error->message);
            g_error_free(error);
            g_object_unref(application);
            return 101;
        }
        if (g_application_get_is_remote(application)) {
            // For a remote application this sends the command line to the owner and blocks until
            // its status arrives.
            const int status = g_application_run(application, argc, argv.data());
            g_object_unref(application);
            if (status != kTryAgainStatus) return status;
            // Tested after the attempt, so a limit of N allows N + 1 attempts with N pauses
            // between them.
            if (round == kTryAgainRounds) {
                std::fprintf(stderr, "zent-2: another zent-2 stays busy; try again\n");
                return 1;
            }
            g_usleep(kTryAgainPauseUs);
            continue;
        }
        // Still not displayed here means that an owner was seen before registering but was gone by
        // the time this process registered.
        if (!headless && !displayed && !gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "zent-2: cannot open display\n");
            g_object_unref(application);
            return 101;
        }
        app = application;
        return run_primary(argc, argv.data());
    }
}

// Takes over the reference in `app` and drops it after the loop. Returns 0 if the process's own
// launch was not finished by then.
int GtkShell::Impl::run_primary(int argc, char** argv) {
    auto own_status = std::make_shared<int>(0);
    struct Hearing {
        Impl* self;
        std::shared_ptr<int> own_status;
    };
    auto* hearing = new Hearing{this, own_status};
    g_signal_connect_data(
        app, "command-line",
        G_CALLBACK(+[](GApplication* application, GApplicationCommandLine* line, gpointer data) -> gint {
            auto* h = static_cast<Hearing*>(data);
            auto launch = std::make_shared<GtkLaunch>(application, line, h->own_status);
            if (h->self->launch_handler)
                h->self->launch_handler(std::move(launch));
            else
                launch->finish(0, {});
            return 0;
        }),
        hearing, +[](gpointer data, GClosure*) { delete static_cast<Hearing*>(data); }, GConnectFlags{});
    // Activation without a command line (a launcher speaking D-Bus) brings the window up.
    g_signal_connect(app, "activate",
                     G_CALLBACK(+[](GApplication*, gpointer data) { static_cast<Impl*>(data)->present(); }), this);
    if (options.presence != Presence::Headless) {
        // The "command-line" signal is emitted from within g_application_run, so the handler runs
        // after the window has been created.
        create_window();
        offer_global_shortcut();
    }
    g_application_run(app, argc, argv);
    // With the loop over, no queued menu install will run, so workers waiting for one have to be
    // woken here.
    release_pending_installs();
    g_object_unref(app);
    app = nullptr;
    return *own_status;
}

}  // namespace zent
