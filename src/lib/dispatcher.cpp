#include "lib/dispatcher.hpp"

#include "lib/app_state.hpp"

namespace zent {

struct Dispatcher::Impl {
    AppState& state;
    ShellPort* shell;
};

Dispatcher::Dispatcher(AppState& state, ShellPort* shell, std::size_t)
    : impl_(std::make_unique<Impl>(Impl{state, shell})) {}

Dispatcher::~Dispatcher() = default;

Dispatched Dispatcher::dispatch(const std::string& name, nlohmann::json, ReplyFn reply) {
    reply(Reply{false, "command " + name + " not found"});
    return Dispatched::NotFound;
}

void Dispatcher::wait_idle() {}

}  // namespace zent
