// What the host holds of the page's text: the change form of a save applies only against
// the text held under the name it gives, and a save decides what is held after it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/bridge/saved_text.hpp"

namespace zent {
namespace {

// The text is shared and const, so the case and the SavedText can point at the same string without
// either changing it under the other.
std::shared_ptr<const std::string> text_of(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// The held text is "hello", five bytes long. An insertion at 5..5 is its very end and is allowed,
// giving "hello!", while 9..9 lies past the end and must be refused.
TEST(SavedText, changes_apply_only_against_the_text_held_under_their_base) {
    struct Case {
        const char* what;
        std::optional<std::string> held_as;  // none: nothing was ever held
        std::string base;
        std::vector<TextChange> changes;
        bool applies;
    };
    const std::vector<Case> cases = {
        {"the text held under that name", "r1", "r1", {{5, 5, "!"}}, true},
        {"nothing held", std::nullopt, "r1", {{0, 0, "x"}}, false},
        {"another name", "r1", "r2", {{0, 0, "x"}}, false},
        {"an empty name never names a text", "", "", {{0, 0, "x"}}, false},
        {"changes beyond the text", "r1", "r1", {{9, 9, "x"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavedText saved;
        // The lock is kept in a named variable so that it lasts to the end of the case; an unnamed
        // one would be released at once.
        const auto lock = saved.lock();
        if (c.held_as) saved.hold(*c.held_as, text_of("hello"));
        // Taken before the call, because a refused change must leave the view just as it was, not
        // partly edited.
        const std::string before = saved.view().str();
        EXPECT_EQ(saved.apply(c.base, c.changes), c.applies);
        EXPECT_EQ(saved.view().str(), c.applies ? "hello!" : before);
    }
}

TEST(SavedText, after_a_save_the_text_goes_by_the_new_name_only_when_the_save_succeeded_and_named_one) {
    struct Case {
        const char* what;
        bool saved;
        std::optional<std::string> revision;
        bool held_after;
    };
    const std::vector<Case> cases = {
        {"saved under a new name", true, "r2", true},
        {"saved without a name", true, std::nullopt, false},
        {"the save failed", false, "r2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavedText saved;
        const auto lock = saved.lock();
        saved.hold("r1", text_of("ab"));
        // Inserting at 2..2 turns "ab" into "abc". The text is now neither r1 nor yet r2, and
        // settle decides which name, if any, it gets.
        ASSERT_TRUE(saved.apply("r1", {{2, 2, "c"}}));
        saved.settle(c.saved, c.revision);
        EXPECT_FALSE(saved.holds("r1")) << "the old name is gone either way";
        EXPECT_EQ(saved.holds("r2"), c.held_after);
        if (c.held_after) {
            EXPECT_EQ(*saved.whole(), "abc");
            // The new name must also work as the base of the next change, here an insertion at the
            // front.
            EXPECT_TRUE(saved.apply("r2", {{0, 0, ">"}}));
            EXPECT_EQ(saved.view().str(), ">abc");
        } else {
            // Without a name to go by, the text itself is dropped too, so no later change can
            // apply to it.
            EXPECT_EQ(saved.size(), 0u);
        }
    }
}

TEST(SavedText, merged_disk_texts_last_until_the_page_saves_or_takes_a_text_whole) {
    SavedText saved;
    const auto lock = saved.lock();
    // A failed save further down drops the held text, which is why it is taken again as r3 before
    // the next change.
    saved.hold("r1", text_of("base"));
    saved.keep_merged_disk("d1", text_of("one"));
    saved.keep_merged_disk("d2", text_of("two"));
    ASSERT_TRUE(saved.merged_disk("d1"));
    EXPECT_EQ(*saved.merged_disk("d2"), "two");
    saved.keep_merged_disk("d3", text_of("three"));
    EXPECT_FALSE(saved.merged_disk("d1")) << "two are kept, the oldest goes";
    EXPECT_EQ(*saved.merged_disk("d3"), "three");

    ASSERT_TRUE(saved.apply("r1", {{4, 4, "!"}}));
    // The name r2 is ignored because the save failed; only the page's text goes, not the merged
    // disk texts.
    saved.settle(false, "r2");
    EXPECT_TRUE(saved.merged_disk("d3")) << "a failed save leaves them";
    saved.hold("r3", text_of("base"));
    EXPECT_FALSE(saved.merged_disk("d3")) << "a text taken whole ends them";

    saved.keep_merged_disk("d4", text_of("four"));
    ASSERT_TRUE(saved.apply("r3", {{0, 0, "+"}}));
    saved.settle(true, "r4");
    EXPECT_FALSE(saved.merged_disk("d4")) << "a save puts the page's text on disk";
}

}  // namespace
}  // namespace zent
