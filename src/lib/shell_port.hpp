#pragma once
// What the portable core needs from any window shell.
#include <string>

#include <nlohmann/json.hpp>

#include "menu_model.hpp"
#include "result.hpp"

namespace zent {

class ShellPort {
public:
    virtual ~ShellPort() = default;

    // Called from a worker thread. Builds and installs the native menu on the main
    // thread, replacing the current one whole, and blocks until that is done.
    virtual Status install_menu(MenuModel model) = 0;

    // Sends a host-to-UI event to every listener. Safe from any thread; failures are dropped.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace zent
