/*
 * Turns the page's list of menu items into a menu bar description that holds no toolkit types.
 * JSON records become MenuItemConfig values, and build_menu then groups them by submenu, parses
 * their shortcuts and adds the fixed App and Edit entries. The two kinds of bad input are treated
 * differently: a malformed record throws std::invalid_argument, while an unreadable shortcut only
 * leaves its item without one.
 */
#include "lib/bridge/menu_model.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace zent {

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on short literal + string chains.
std::string quoted_key(const char* before, const char* key, const char* after) {
    std::string text = before;
    text += key;
    text += after;
    return text;
}

// A missing key and a null both give no value, but an empty string is kept as a value: an item
// with an empty submenu lands in a group with an empty title, not in Edit.
std::optional<std::string> optional_text(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw std::invalid_argument(quoted_key("`", key, "` must be a string or null"));
    return found->get<std::string>();
}

// Null counts as a wrong type here, not as a missing key, so the two cases give different
// messages.
std::string required_text(const nlohmann::json& j, const char* key) {
    const auto found = j.find(key);
    if (found == j.end()) throw std::invalid_argument(quoted_key("missing `", key, "`"));
    if (!found->is_string()) throw std::invalid_argument(quoted_key("`", key, "` must be a string"));
    return found->get<std::string>();
}

// The cast to unsigned char matters: a byte above 127 may be negative as a char, and tolower is
// undefined for such values.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Key names accepted beside single letters and digits, in the canonical spelling.
std::optional<std::string> named_key(const std::string& lower) {
    static const std::map<std::string, std::string> names = {
        {"space", "Space"},         {"tab", "Tab"},       {"enter", "Enter"},
        {"return", "Enter"},        {"escape", "Escape"}, {"esc", "Escape"},
        {"backspace", "Backspace"}, {"delete", "Delete"}, {"insert", "Insert"},
        {"home", "Home"},           {"end", "End"},       {"pageup", "PageUp"},
        {"pagedown", "PageDown"},   {"up", "Up"},         {"down", "Down"},
        {"left", "Left"},           {"right", "Right"},   {"plus", "Plus"},
    };
    if (const auto found = names.find(lower); found != names.end()) return found->second;
    // F1 .. F24
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' &&
        std::all_of(lower.begin() + 1, lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // At most two digits get this far, so stoi cannot overflow. "f12" gives F12 and "f05"
        // gives F5, while "f0" and "f25" fall through to no key.
        const int number = std::stoi(lower.substr(1));
        if (number >= 1 && number <= 24) return std::string(1, 'F').append(std::to_string(number));
    }
    return std::nullopt;
}

MenuEntry plain_item(std::string id, std::string label) {
    MenuEntry entry;
    entry.kind = MenuEntryKind::Item;
    entry.id = std::move(id);
    entry.label = std::move(label);
    return entry;
}

MenuEntry entry_of(MenuEntryKind kind) {
    MenuEntry entry;
    entry.kind = kind;
    return entry;
}

}  // namespace

// Fields are filled in order, so when a later key throws, item is left partly overwritten and
// should be discarded.
void from_json(const nlohmann::json& j, MenuItemConfig& item) {
    if (!j.is_object()) throw std::invalid_argument("a menu item must be an object");
    item.id = required_text(j, "id");
    item.title = required_text(j, "title");
    item.shortcut = optional_text(j, "shortcut");
    item.submenu = optional_text(j, "submenu");
}

// One body for both JSON types; with ordered_json the keys stay in the order written here. Both
// arms of each conditional are wrapped in Json because they need a common type.
template <typename Json>
void write_record(Json& j, const MenuItemConfig& item) {
    j = Json{{"id", item.id},
             {"title", item.title},
             {"shortcut", item.shortcut ? Json(*item.shortcut) : Json(nullptr)},
             {"submenu", item.submenu ? Json(*item.submenu) : Json(nullptr)}};
}

void to_json(nlohmann::json& j, const MenuItemConfig& item) { write_record(j, item); }
void to_json(nlohmann::ordered_json& j, const MenuItemConfig& item) { write_record(j, item); }

// The last part is the key and everything before it must be a known modifier, in any letter case.
// "CmdOrCtrl+Shift+k" gives primary, shift and "K"; "Hyper+K" gives nothing, since one unknown
// modifier rejects the whole text.
std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator accelerator;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        // In "Ctrl++" the first plus is at 4, so the next part starts at 5 and is empty, with a
        // plus at 5 ending the text: the key is "+". In "Ctrl+" no plus follows, so the key is an
        // empty part, which is rejected at the end.
        const std::size_t plus = text.find('+', start);
        std::string_view part =
            text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // "CmdOrCtrl++" names the plus key itself.
        if (part.empty() && plus != std::string_view::npos && plus + 1 == text.size()) {
            parts.emplace_back("+");
            break;
        }
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        parts.emplace_back(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (parts.empty()) return std::nullopt;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        const std::string modifier = lower_ascii(parts[k]);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control" ||
            modifier == "cmd" || modifier == "command" || modifier == "super" || modifier == "primary")
            accelerator.primary = true;
        else if (modifier == "shift")
            accelerator.shift = true;
        else if (modifier == "alt" || modifier == "option")
            accelerator.alt = true;
        else
            return std::nullopt;
    }
    const std::string& key = parts.back();
    // A single visible character is its own key, so "," stays as it is and "k" becomes "K". The
    // space key has to be spelled "space", because trimming has already removed a literal one.
    if (key.size() == 1 && std::isgraph(static_cast<unsigned char>(key[0]))) {
        accelerator.key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
        return accelerator;
    }
    if (std::optional<std::string> named = named_key(lower_ascii(key))) {
        accelerator.key = *named;
        return accelerator;
    }
    return std::nullopt;
}

// Items for View, Go and Edit, in that order, give the submenus App, Edit, Go, View.
MenuModel build_menu(std::vector<MenuItemConfig> items) {
    // Groups keep the order in which they first appear.
    std::vector<Submenu> groups;
    for (MenuItemConfig& item : items) {
        // An item that names no submenu joins Edit. The name is copied, since it is compared with
        // the existing groups and may become a new group's title.
        const std::string group = item.submenu.value_or("Edit");
        MenuEntry entry = plain_item(std::move(item.id), std::move(item.title));
        if (item.shortcut) entry.accelerator = parse_accelerator(*item.shortcut);
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Submenu& s) { return s.title == group; });
        if (found == groups.end()) {
            groups.push_back(Submenu{group, {}});
            // Adding a group may move the vector's storage, so the iterator is taken again before
            // use.
            found = groups.end() - 1;
        }
        found->entries.push_back(std::move(entry));
    }

    MenuModel model;
    // Ctrl+Q quits, as everywhere on the desktop.
    MenuEntry quit = plain_item("quit", "Quit");
    quit.accelerator = Accelerator{.primary = true, .key = "Q"};
    // Ctrl+comma opens the preferences, as in other desktop editors.
    MenuEntry preferences = plain_item("preferences", "Preferences…");
    preferences.accelerator = Accelerator{.primary = true, .key = ","};
    model.submenus.push_back(Submenu{
        "App",
        {plain_item("about", "About"), std::move(preferences), entry_of(MenuEntryKind::Separator), std::move(quit)}});
    // Built even when no item belongs to it, so cut, copy and paste are there for an empty list
    // too.
    Submenu edit{"Edit",
                 {entry_of(MenuEntryKind::Cut), entry_of(MenuEntryKind::Copy), entry_of(MenuEntryKind::Paste),
                  entry_of(MenuEntryKind::Separator)}};
    auto edit_group = std::find_if(groups.begin(), groups.end(), [](const Submenu& s) { return s.title == "Edit"; });
    if (edit_group != groups.end()) {
        for (MenuEntry& entry : edit_group->entries) edit.entries.push_back(std::move(entry));
        // Its entries have moved into the fixed Edit menu; if the group stayed, the loop below
        // would add a second Edit.
        groups.erase(edit_group);
    }
    model.submenus.push_back(std::move(edit));
    // Go sits beside Edit, wherever its items came in the list.
    std::stable_partition(groups.begin(), groups.end(), [](const Submenu& s) { return s.title == "Go"; });
    for (Submenu& group : groups) model.submenus.push_back(std::move(group));
    return model;
}

}  // namespace zent
