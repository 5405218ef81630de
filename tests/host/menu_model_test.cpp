// The portable menu: decoding item descriptions, the tree build_menu makes, accelerators.
#include "lib/bridge/menu_model.hpp"
#include "lib/bridge/mnemonics.hpp"

#include <gtest/gtest.h>

namespace zent {
namespace {

using json = nlohmann::json;

// "Primary+Shift+Alt+key", with only the modifiers it has.
std::string shown(const Accelerator& accelerator) {
    // The modifiers print in a fixed order, however the shortcut was written: "Shift+CmdOrCtrl+K"
    // comes out as "Primary+Shift+K". The key prints as the accelerator holds it, so the expected
    // strings also pin its spelling and case.
    std::string text;
    if (accelerator.primary) text += "Primary+";
    if (accelerator.shift) text += "Shift+";
    if (accelerator.alt) text += "Alt+";
    return text + accelerator.key;
}

// One line per entry: "item id label [accel]", "---", "cut", "copy", "paste".
std::vector<std::string> describe(const Submenu& submenu) {
    std::vector<std::string> lines;
    for (const MenuEntry& e : submenu.entries) {
        // There is no default branch, so an entry of a kind not listed here would add no line, and
        // the list compared by a test would come out one short.
        switch (e.kind) {
            case MenuEntryKind::Separator: lines.push_back("---"); break;
            case MenuEntryKind::Cut: lines.push_back("cut"); break;
            case MenuEntryKind::Copy: lines.push_back("copy"); break;
            case MenuEntryKind::Paste: lines.push_back("paste"); break;
            case MenuEntryKind::Item: {
                std::string line = e.id + " " + e.label;
                // An item without an accelerator gets no brackets at all. That is how a plain "x T
                // x" proves that the shortcut is absent rather than empty.
                if (e.accelerator) line += " [" + shown(*e.accelerator) + "]";
                lines.push_back(line);
                break;
            }
        }
    }
    return lines;
}

std::vector<std::string> titles(const MenuModel& model) {
    std::vector<std::string> out;
    for (const Submenu& s : model.submenus) out.push_back(s.title);
    return out;
}

// The submenu comes before the shortcut here, but the record below takes them the other way round.
// Both are optional strings, so a swapped pair would still compile. The id is copied, not moved,
// because the title is built from it too: "a" gets the title "T a".
MenuItemConfig item(std::string id, std::optional<std::string> submenu = std::nullopt,
                    std::optional<std::string> shortcut = std::nullopt) {
    return MenuItemConfig{id, "T " + id, std::move(shortcut), std::move(submenu)};
}

using Lines = std::vector<std::string>;

// The titles are asserted before any submenu is indexed, so a model with too few submenus ends the
// test instead of reading past the vector.
TEST(BuildMenu, an_empty_list_gives_the_fixed_frame) {
    const MenuModel model = build_menu({});
    ASSERT_EQ(titles(model), (Lines{"App", "Edit"}));
    EXPECT_EQ(describe(model.submenus[0]),
              (Lines{"about About", "preferences Preferences… [Primary+,]", "---", "quit Quit [Primary+Q]"}));
    // The separator closes Edit even when no item follows it; items that land in Edit are appended
    // after it.
    EXPECT_EQ(describe(model.submenus[1]), (Lines{"cut", "copy", "paste", "---"}));
}

// This case starts from JSON text, so it covers the decoding of the item list together with the
// tree built from it.
TEST(BuildMenu, the_ui_items_land_in_edit_with_their_shortcuts) {
    const json sent = json::parse(R"([
        {"id": "new_dated_page", "title": "New Dated Page", "shortcut": "CmdOrCtrl+K", "submenu": "Edit"},
        {"id": "insert_time", "title": "New Entry", "shortcut": "Shift+CmdOrCtrl+K", "submenu": "Edit"},
        {"id": "find", "title": "Find", "shortcut": "CmdOrCtrl+F", "submenu": "Edit"}])");
    const MenuModel model = build_menu(sent.get<std::vector<MenuItemConfig>>());
    ASSERT_EQ(titles(model), (Lines{"App", "Edit"}));
    EXPECT_EQ(describe(model.submenus[1]),
              (Lines{"cut", "copy", "paste", "---", "new_dated_page New Dated Page [Primary+K]",
                     "insert_time New Entry [Primary+Shift+K]", "find Find [Primary+F]"}));
}

// Tools appears first in the list, yet Go is placed before it. The item "b" names no submenu and
// goes to Edit, so it does not split the Go group, whose three items keep their order.
TEST(BuildMenu, go_comes_right_after_edit_with_its_page_keys) {
    const MenuModel model =
        build_menu({item("a", "Tools"), item("go_to_date", "Go", "CmdOrCtrl+G"), item("b"),
                    item("next_page", "Go", "CmdOrCtrl+PageDown"), item("open_link", "Go", "CmdOrCtrl+Enter")});
    ASSERT_EQ(titles(model), (Lines{"App", "Edit", "Go", "Tools"}));
    EXPECT_EQ(describe(model.submenus[2]),
              (Lines{"go_to_date T go_to_date [Primary+G]", "next_page T next_page [Primary+PageDown]",
                     "open_link T open_link [Primary+Enter]"}));
}

// Titles match exactly. "edit" gets a submenu of its own, and an item that asks for "App" opens a
// second App instead of joining the fixed one. The repeated "a" stays in Tools twice, since ids
// are not made unique.
TEST(BuildMenu, groups_follow_first_appearance_and_keep_item_order) {
    const MenuModel model = build_menu({item("a", "Tools"), item("b"), item("c", "App"), item("d", "Tools"),
                                        item("e", "edit"), item("f", "Edit"), item("a", "Tools")});
    ASSERT_EQ(titles(model), (Lines{"App", "Edit", "Tools", "App", "edit"}));
    EXPECT_EQ(describe(model.submenus[1]), (Lines{"cut", "copy", "paste", "---", "b T b", "f T f"}));
    EXPECT_EQ(describe(model.submenus[2]), (Lines{"a T a", "d T d", "a T a"}));
    EXPECT_EQ(describe(model.submenus[3]), (Lines{"c T c"}));
    EXPECT_EQ(describe(model.submenus[4]), (Lines{"e T e"}));
}

// A shortcut that cannot be parsed costs the item only its accelerator: the item itself must still
// be the last entry of Edit.
TEST(BuildMenu, an_unparsable_shortcut_leaves_the_item_without_one) {
    const MenuModel model = build_menu({item("x", std::nullopt, "Hyper+Q")});
    EXPECT_EQ(describe(model.submenus[1]).back(), "x T x");
}

// Ctrl, Control, CmdOrCtrl and CommandOrControl all set the same primary flag. Modifiers must
// precede exactly one known key, so "K+CmdOrCtrl", "KK" and "F99" are refused. A plus sign can
// itself be the key: "CmdOrCtrl++" parses, while "CmdOrCtrl+" has no key and does not.
TEST(ParseAccelerator, reads_modifiers_and_a_key_without_regard_to_case) {
    struct Case {
        const char* text;
        std::optional<std::string> shown;  // as shown() prints it
    } cases[] = {
        {"CmdOrCtrl+K", "Primary+K"},
        {"Shift+CmdOrCtrl+K", "Primary+Shift+K"},
        {"cmdorctrl+f", "Primary+F"},
        {"COMMANDORCONTROL+SHIFT+k", "Primary+Shift+K"},
        {"Ctrl+Alt+Delete", "Primary+Alt+Delete"},
        {"Control+1", "Primary+1"},
        {"F5", "F5"},
        {"CmdOrCtrl++", "Primary++"},
        {"", std::nullopt},
        {"CmdOrCtrl+", std::nullopt},
        {"Hyper+K", std::nullopt},
        {"CmdOrCtrl+KK", std::nullopt},
        {"K+CmdOrCtrl", std::nullopt},
        {"CmdOrCtrl+F99", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Accelerator> parsed = parse_accelerator(c.text);
        // This must be an assertion: once both sides agree on having a value, a parsed result
        // guarantees that c.shown can be dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.shown.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(shown(*parsed), *c.shown) << c.text;
        }
    }
}

// A null shortcut counts as absent, and an unknown key is ignored. The id and title are required
// strings, and an optional key that is present with another type throws instead of being dropped.
TEST(MenuItemConfigJson, decodes_optional_keys_and_refuses_wrong_types) {
    const auto decoded =
        json::parse(R"({"id": "a", "title": "A", "shortcut": null, "extra": 1})").get<MenuItemConfig>();
    EXPECT_EQ(decoded.id, "a");
    EXPECT_FALSE(decoded.shortcut);
    EXPECT_FALSE(decoded.submenu);
    for (const char* bad : {R"({"title": "A"})", R"({"id": 1, "title": "A"})", R"({"id": "a"})",
                            R"({"id": "a", "title": "A", "shortcut": 5})",
                            R"({"id": "a", "title": "A", "submenu": []})", R"("not an object")"})
        EXPECT_ANY_THROW(json::parse(bad).get<MenuItemConfig>()) << bad;
}

TEST(MenuItemConfigJson, encodes_all_four_keys) {
    // Absent values are written as null, not left out. Plain json sorts its keys, so this
    // comparison says nothing about their order; the ordered form below checks that.
    EXPECT_EQ(json(MenuItemConfig{"a", "A", std::nullopt, "Edit"}),
              json::parse(R"({"id": "a", "title": "A", "shortcut": null, "submenu": "Edit"})"));
    // On the wire the keys keep the record's order.
    EXPECT_EQ(nlohmann::ordered_json(MenuItemConfig{"a", "A", "CmdOrCtrl+K", std::nullopt}).dump(),
              R"({"id":"a","title":"A","shortcut":"CmdOrCtrl+K","submenu":null})");
}

}  // namespace
}  // namespace zent

// Siblings are marked in order. Cut takes C, so Copy falls back to its o. "A" after "a" has no
// letter left and stays unmarked. A digit can be marked, as in "_9 lives", but "…" cannot.
TEST(Mnemonics, each_label_takes_the_first_letter_no_sibling_took) {
    struct Case {
        std::vector<std::string> labels;
        std::vector<std::string> marked;
    };
    const std::vector<Case> cases = {
        {{"App", "Edit"}, {"_App", "_Edit"}},
        {{"Cut", "Copy", "Paste"}, {"_Cut", "C_opy", "_Paste"}},
        {{"New Dated Page", "New Entry", "Find", "History…"}, {"_New Dated Page", "N_ew Entry", "_Find", "_History…"}},
        // Case does not matter, and an underscore of the label stays one.
        {{"a", "A", "snake_case"}, {"_a", "A", "_snake__case"}},
        {{"…", "9 lives"}, {"…", "_9 lives"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> marked = zent::with_mnemonics(c.labels);
        EXPECT_EQ(marked, c.marked);
        // Taking the mark out must give the label back, including its own underscores:
        // "_snake__case" returns to "snake_case".
        for (std::size_t i = 0; i < marked.size(); ++i) EXPECT_EQ(zent::without_mnemonic(marked[i]), c.labels[i]);
    }
}
