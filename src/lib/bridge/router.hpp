#pragma once
// The checks every call from the page passes, in this order: the page's token and origin,
// the name (one table, one not-found text), then the grant a built-in needs. What passes
// goes to the command sink.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge/dispatcher.hpp"
#include "lib/bridge/shell_port.hpp"

namespace zent {

struct BridgeGate {
    std::string token;                 // the per-run secret the page's bridge script sends
    std::string origin;                // the app's own origin, e.g. "zent://localhost"
    std::string window;                // the window's label, named when a built-in is refused
    std::vector<std::string> granted;  // the built-ins this window may call
    bool automation = false;           // started with --automation: the probes answer
};

// One call as the transport read it from the page.
struct BridgeCall {
    std::optional<std::string> token;  // none when the message carried no text token
    std::string page_uri;              // where the calling page is
    std::string name;
    nlohmann::json args;  // anything but an object counts as an empty object
};

// The origin itself or a path below it: "zent://localhost.evil" is not "zent://localhost".
bool is_own_origin(std::string_view uri, std::string_view origin);

class BridgeRouter {
public:
    BridgeRouter(BridgeGate gate, CommandSink sink);

    // Replies at once to a refused call; otherwise hands it on to the sink.
    void route(BridgeCall call, ReplyFn reply) const;

private:
    bool granted(std::string_view name) const;

    BridgeGate gate_;
    CommandSink sink_;
};

}  // namespace zent
