// Change sets as the page sends them: applying, composing and comparing texts held as a
// shared whole text plus changes, checked against applying the changes one at a time.
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/change_codec.hpp"
#include "lib/text/text_changes.hpp"
#include "random_edits.hpp"

namespace zent {
namespace {

using testing::held;
using testing::join;
using testing::random_characters;
using testing::random_edits;
using testing::to_changes;

// These tests check change sets against a simple model: a vector of characters that random_edits
// alters in place, while to_changes gives the same edits as offsets and inserted text. Composing
// two sets, stacking sets in an EditedText and comparing two texts must each give what the joined
// vector or a plain apply_changes gives. Offsets count UTF-16 units of the text before the set,
// although the strings hold UTF-8, so many cases use characters that differ in length between the
// two. A last test takes change sets through their byte form and back. Fixed seeds make a failing
// round come up again.
TEST(ComposeChanges, two_change_sets_in_one_do_what_both_do_in_turn) {
    std::mt19937 rng(1214);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> characters = random_characters(rng, round % 30);
        const std::string start = join(characters);
        const std::vector<TextChange> first = to_changes(random_edits(rng, characters));
        // Made from the characters as the first set left them, so its offsets belong to the middle
        // text and not to start. The two lines cannot be swapped.
        const std::vector<TextChange> second = to_changes(random_edits(rng, characters));
        const std::optional<std::vector<TextChange>> both = compose_changes(first, second);
        ASSERT_TRUE(both) << "round " << round;
        std::string text = start;
        // Only the composed set is applied to the start text, which must then equal the model
        // after both edits.
        ASSERT_TRUE(apply_changes(text, *both)) << "round " << round;
        EXPECT_EQ(text, join(characters)) << "round " << round;
    }
}

TEST(EditedText, change_sets_held_beside_a_shared_text_read_as_the_text_they_make) {
    std::mt19937 rng(1215);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> characters = random_characters(rng, round % 40);
        const std::string original = join(characters);
        const auto start = std::make_shared<const std::string>(original);
        EditedText text(start);
        // Six sets pile up on the same object without a call to whole(), so later offsets have to
        // be found through the earlier changes.
        for (int save = 0; save < 6; ++save) {
            ASSERT_TRUE(text.apply(to_changes(random_edits(rng, characters)))) << "round " << round;
            ASSERT_EQ(text.view().str(), join(characters)) << "round " << round << ", save " << save;
        }
        EXPECT_EQ(*start, original) << "the shared text is never written";
        // whole() comes before the check of changed_bytes(): once the text has been made whole, no
        // bytes are held as changes any more.
        EXPECT_EQ(*text.whole(), join(characters)) << "round " << round;
        EXPECT_EQ(text.changed_bytes(), 0u);
    }
}

TEST(EditedText, changes_not_made_against_the_text_leave_it_as_it_was) {
    struct Case {
        const char* name;
        std::vector<TextChange> changes;
    };
    // "ab" + an emoji (two UTF-16 units) + "c", after a first save that added "xy" at 1.
    const std::vector<Case> cases = {
        {"past the end", {{8, 8, "!"}}},
        {"inside a pair of UTF-16 units", {{5, 5, "!"}}},
        {"out of order", {{3, 3, "!"}, {1, 1, "?"}}},
        {"ending before they start", {{3, 2, ""}}},
        {"splitting a pair the first save inserted", {{2, 2, "!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditedText text = held(
            "ab\xF0\x9F\x98\x80"
            "c");
        // The inserted emoji takes units 1 and 2, which makes seven units: a at 0, the new pair at
        // 1 and 2, b at 3, the old pair at 4 and 5, c at 6. So 8 is past the end, 5 splits the old
        // pair and 2 splits the new one.
        ASSERT_TRUE(text.apply({{1, 1, "\xF0\x9F\x98\x81"}}));
        const std::string before = text.view().str();
        EXPECT_FALSE(text.apply(c.changes));
        // A refused set must leave no part behind. In the case out of order, the insertion at 3
        // would be fine alone, yet it must not show.
        EXPECT_EQ(text.view().str(), before);
    }
}

TEST(ChangedText, texts_over_one_shared_base_compare_to_one_edit) {
    std::mt19937 rng(1216);
    for (int round = 0; round < 200; ++round) {
        // At least five characters, from which the version and the current text then go their
        // separate ways.
        std::vector<std::string> characters = random_characters(rng, 5 + round % 40);
        const auto base = std::make_shared<const std::string>(join(characters));
        std::vector<std::string> version_characters = characters;
        EditedText version(base), current(base);
        ASSERT_TRUE(version.apply(to_changes(random_edits(rng, version_characters))));
        ASSERT_TRUE(current.apply(to_changes(random_edits(rng, characters))));
        // The edit leads from the current text to the version, not the other way. Without one, the
        // two texts must already be equal, which the comparison below checks.
        const std::optional<TextChange> change = version.view().change_from(current.view());
        std::string rebuilt = current.view().str();
        if (change) {
            ASSERT_TRUE(apply_changes(rebuilt, {*change})) << "round " << round;
        }
        EXPECT_EQ(rebuilt, version.view().str()) << "round " << round;
    }
}

TEST(ChangedText, the_change_from_another_text_is_one_edit_in_whole_characters) {
    struct Case {
        const char* name;
        std::string base;
        std::vector<TextChange> changes;  // make the version from `base`
        std::string current;
        std::optional<std::string> insert;  // the edit's text, where the case pins it
    };
    // The expected insert is what remains between the longest equal start and end. For "one two
    // three" against "one, two" the start "one" is shared and no end is, so the edit inserts ",
    // two" over the rest. Where é becomes è only the second byte differs, but the edit must carry
    // both bytes, or its offsets would fall inside a character. Changes far apart give one edit
    // over everything between them.
    const std::vector<Case> cases = {
        {"the same text", "same", {{1, 2, "a"}}, "same", std::nullopt},
        {"text added at the end", "note", {{4, 4, " more"}}, "note", " more"},
        {"text gone from the start", "old note", {{0, 4, ""}}, "old note", ""},
        {"changes far apart make one edit", "a-middle-z", {{0, 1, "A"}, {9, 10, "Z"}}, "a-middle-z", "A-middle-Z"},
        {"the current text changed elsewhere", "one two", {{3, 3, ","}}, "one two three", ", two"},
        {"one byte of a character differs", "\xC3\xA9t\xC3\xA9", {{0, 1, "\xC3\xA8"}}, "\xC3\xA9t\xC3\xA9", "\xC3\xA8"},
        {"a pair of UTF-16 units",
         "x\xF0\x9F\x98\x80y",
         {{1, 3, "\xF0\x9F\x98\x81"}},
         "x\xF0\x9F\x98\x80y",
         "\xF0\x9F\x98\x81"},
        {"CRLF and a BOM stay bytes",
         "\xEF\xBB\xBF"
         "a\r\nb",
         {{2, 3, "\n"}},
         "\xEF\xBB\xBF"
         "a\r\nb",
         "\n"},
        {"from nothing", "", {{0, 0, "new"}}, "", "new"},
        {"to nothing", "gone", {{0, 4, ""}}, "gone", ""},
        {"a long text with many pieces",
         std::string(20000, 'x'),
         {{10, 11, "1"}, {5000, 5000, "2"}, {19990, 20000, ""}},
         std::string(9000, 'x') + "!" + std::string(11000, 'x'),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string version = c.base;
        // The plain application gives the reference that size(), str() and the edit are measured
        // against.
        ASSERT_TRUE(apply_changes(version, c.changes));
        const std::optional<ChangedText> text = ChangedText::of(c.base, c.changes);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->size(), version.size());
        EXPECT_EQ(text->str(), version);
        const std::optional<TextChange> change = text->change_from(c.current);
        // Equal texts must give no edit at all, even if a change was made, as when "a" is replaced
        // by "a" in the first case.
        if (version == c.current) {
            EXPECT_FALSE(change);
            continue;
        }
        ASSERT_TRUE(change);
        std::string rebuilt = c.current;
        ASSERT_TRUE(apply_changes(rebuilt, {*change})) << "offsets " << change->from << ".." << change->to;
        EXPECT_EQ(rebuilt, version);
        // Cases without a pinned insert are judged only by the rebuilt text.
        if (c.insert) {
            EXPECT_EQ(change->insert, *c.insert);
        }
    }
}

TEST(ChangeCodec, change_sets_come_back_exactly_and_damaged_bytes_are_refused) {
    std::mt19937 rng(1217);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> characters = random_characters(rng, round % 30);
        const std::vector<TextChange> changes = to_changes(random_edits(rng, characters));
        const std::string bytes = encode_changes(changes);
        std::vector<TextChange> decoded;
        ASSERT_TRUE(decode_changes(bytes, decoded)) << "round " << round;
        // The loop indexes both vectors, so a different count has to end the test here.
        ASSERT_EQ(decoded.size(), changes.size());
        for (std::size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(decoded[i].from, changes[i].from);
            EXPECT_EQ(decoded[i].to, changes[i].to);
            EXPECT_EQ(decoded[i].insert, changes[i].insert);
        }
    }
    const std::string bytes = encode_changes({{1, 2, "inserted"}, {300, 300, ""}});
    // Cuts near the start, further in and one byte before the end: even a set that is almost
    // complete must be refused, not returned in part.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{5}, bytes.size() - 1}) {
        std::vector<TextChange> decoded;
        EXPECT_FALSE(decode_changes(std::string_view(bytes).substr(0, cut), decoded)) << "cut at " << cut;
    }
    std::vector<TextChange> decoded;
    // Each 0xFF says that another byte follows and carries seven bits. Ten such bytes already hold
    // 70 bits, more than a 64-bit number takes, so the reader must stop with a failure.
    EXPECT_FALSE(decode_changes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", decoded)) << "a varint past 64 bits";
}

}  // namespace
}  // namespace zent
