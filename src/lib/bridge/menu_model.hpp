#pragma once
// Portable description of the native menu bar; a shell turns it into real menus.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/result.hpp"

namespace zent {

struct MenuItemConfig {
    std::string id;
    std::string title;
    std::optional<std::string> shortcut;
    std::optional<std::string> submenu;
};

// Decoding: id and title must be strings; shortcut and submenu string, null or missing.
void from_json(const nlohmann::json& j, MenuItemConfig& item);
// Encoding writes all four keys, a missing optional as null.
void to_json(nlohmann::json& j, const MenuItemConfig& item);
// The same, with the keys in the record's order: id, title, shortcut, submenu.
void to_json(nlohmann::ordered_json& j, const MenuItemConfig& item);

struct Accelerator {
    bool primary = false;  // CmdOrCtrl: Control here, Command on macOS
    bool shift = false;
    bool alt = false;
    std::string key;  // a single key name, upper case for letters ("K", "F")
};

// Unparsable text means "no shortcut", never an error.
std::optional<Accelerator> parse_accelerator(std::string_view text);

enum class MenuEntryKind { Item, Separator, Cut, Copy, Paste };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Item;
    std::string id;     // Item only
    std::string label;  // Item only
    std::optional<Accelerator> accelerator;
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

struct MenuModel {
    std::vector<Submenu> submenus;
};

// App (about, preferences on Ctrl+comma, separator, quit on Ctrl+Q); Edit (cut, copy, paste, separator, group "Edit");
// then one submenu per further group, in order of first appearance.
MenuModel build_menu(std::vector<MenuItemConfig> items);

}  // namespace zent
