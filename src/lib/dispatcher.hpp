#pragma once
// The one table of the twelve commands, and how a call reaches one of them.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace zent {

class AppState;
class ShellPort;

struct Reply {
    bool ok = false;
    // The success value, or a JSON string holding the error text. Ordered, because the
    // records keep their fields in a fixed order on the wire.
    nlohmann::ordered_json value;
};

// Called exactly once per call: inline for ensure_directory_exists, unknown names and
// argument errors found before the task starts; otherwise from a worker thread.
using ReplyFn = std::function<void(Reply)>;

enum class Dispatched { Handled, NotFound };

class Dispatcher {
public:
    // shell may be null (tests); set_menu_items then replies with an error.
    Dispatcher(AppState& state, ShellPort* shell, std::size_t worker_threads = 4);
    ~Dispatcher();  // joins the worker pool
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // args must be a JSON object (anything else counts as an empty object).
    // NotFound: the reply has already been sent as the not-found error naming the command.
    Dispatched dispatch(const std::string& name, nlohmann::json args, ReplyFn reply);

    // Blocks until every task started so far has replied (tests and benchmarks).
    void wait_idle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zent
