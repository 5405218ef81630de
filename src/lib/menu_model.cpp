/*
 * Converts menu items to and from JSON: reading throws unless id and title are present as strings,
 * while writing also emits shortcut and submenu keys set to null.
 */
#include "lib/menu_model.hpp"

namespace zent {

void from_json(const nlohmann::json& j, MenuItemConfig& item) {
    item.id = j.at("id").get<std::string>();
    item.title = j.at("title").get<std::string>();
}

void to_json(nlohmann::json& j, const MenuItemConfig& item) {
    j = nlohmann::json{{"id", item.id}, {"title", item.title}, {"shortcut", nullptr}, {"submenu", nullptr}};
}

std::optional<Accelerator> parse_accelerator(std::string_view) { return std::nullopt; }

MenuModel build_menu(std::vector<MenuItemConfig>) { return {}; }

}  // namespace zent
