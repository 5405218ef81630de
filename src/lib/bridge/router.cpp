/*
 * Lets a call through to the sink or refuses it. Each refusal replies and returns, while an
 * accepted call's reply function moves on to the sink, so route never answers a call it has handed
 * over.
 */
#include "lib/bridge/router.hpp"

#include <algorithm>
#include <utility>

namespace zent {

bool is_own_origin(std::string_view uri, std::string_view origin) {
    // The size test comes first, so the index past the origin is read only when the address is
    // longer.
    return uri.size() >= origin.size() && uri.compare(0, origin.size(), origin) == 0 &&
           (uri.size() == origin.size() || uri[origin.size()] == '/');
}

BridgeRouter::BridgeRouter(BridgeGate gate, CommandSink sink) : gate_(std::move(gate)), sink_(std::move(sink)) {}

bool BridgeRouter::granted(std::string_view name) const {
    return std::find(gate_.granted.begin(), gate_.granted.end(), name) != gate_.granted.end();
}

void BridgeRouter::route(BridgeCall call, ReplyFn reply) const {
    // A missing token is unequal to any string, even an empty one.
    if (call.token != gate_.token || !is_own_origin(call.page_uri, gate_.origin)) {
        reply(failure("Calls are accepted only from the application's own page", ErrorCode::Refused));
        return;
    }
    const std::optional<Access> access = command_access(call.name);
    // Calling an empty sink would throw, so it counts as an unknown command.
    if (!access || !sink_) {
        reply(failure(not_found_text(call.name), ErrorCode::UnknownCommand));
        return;
    }
    const bool allowed = *access == Access::Page || (*access == Access::Granted && granted(call.name)) ||
                         (*access == Access::Automation && gate_.automation);
    if (!allowed) {
        reply(failure(call.name + " not allowed on window " + gate_.window, ErrorCode::NotAllowed));
        return;
    }
    if (!call.args.is_object()) call.args = nlohmann::json::object();
    sink_(call.name, std::move(call.args), std::move(reply));
}

}  // namespace zent
