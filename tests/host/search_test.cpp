// search_text on real files: lines, CRLF, byte offsets, overlapping matches, Unicode
// lower-casing; the fast paths are checked against a plain per-line reference.
#include "lib/search/search.hpp"

#include <future>
#include <random>
#include <utility>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lib/store/note_store.hpp"
#include "lib/bridge/reply.hpp"
#include "test_support.hpp"

namespace zent {
namespace {

using testing::TempDir;

// One match in a form that compares and prints. Lines count from 1, start and end are byte offsets
// over the whole text, and content is the line as written, not its lower-case form.
struct Found {
    std::uint64_t line;
    std::uint64_t start;
    std::uint64_t end;
    std::string content;
    bool operator==(const Found&) const = default;
};

// GoogleTest uses this to print a failed comparison readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << "{line " << f.line << ", " << f.start << ".." << f.end << ", \"" << f.content << "\"}";
}

// The count must equal the list here, which holds only for a search without a page; the paged
// tests build their lists themselves, since their total exceeds what the page carries.
std::vector<Found> found_in(const SearchResult& result) {
    EXPECT_EQ(result.total_matches, result.matches.size());
    std::vector<Found> out;
    for (const SearchMatch& m : result.matches)
        out.push_back({m.line_number, m.start_char, m.end_char, m.line_content});
    return out;
}

// Independent of the code under test: ICU's UnicodeString in the root locale.
std::string icu_lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The rule written out plainly: split, lower-case each line, find, step one character.
std::vector<Found> reference(const std::string& text, const std::string& query, CaseMode mode) {
    std::vector<Found> out;
    if (query.empty()) return out;
    // The query is lower-cased on its own, apart from any line, so a lone "Σ" becomes "σ" and not
    // the word-final "ς".
    const std::string needle = mode == CaseMode::Sensitive ? query : icu_lower(query);
    std::uint64_t offset = 0;
    std::uint64_t number = 0;
    std::size_t start = 0;
    // Ending when start reaches the size means an empty text has no lines and a final line feed
    // does not open another one.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Only a CR directly before a line feed belongs to the line end. One in mid-line, or at
        // the end of a text with no line feed after it, stays searchable.
        if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        ++number;
        // Lower-casing goes line by line because a final sigma depends on its neighbours, and they
        // must not be taken from another line.
        const std::string hay = mode == CaseMode::Sensitive ? line : icu_lower(line);
        for (std::size_t p = hay.find(needle); p != std::string::npos;) {
            // The start is a position in the lower-cased line, but the end adds the length of the
            // query as received. "İ" is 2 bytes and its lower-case form 3, so a match at 0 is
            // reported as 0..2.
            out.push_back({number, offset + p, offset + p + query.size(), line});
            // The lead byte tells how long the character at the match is, so the next try begins
            // one character on. For "éé" in "éééÉ" that gives starts at 0, 2 and 4. Stepping by
            // the needle's length would lose the overlapping match at 2.
            const unsigned char lead = static_cast<unsigned char>(hay[p]);
            p = hay.find(needle, p + (lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
        }
        // The length is the original line's, without its CR, plus one for the line end. In
        // "ab\r\ncab" the second line therefore starts at 3 and its "ab" at 4, the same as with a
        // bare line feed.
        offset += line.size() + 1;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// Writes the text to a real file and searches it there, so reading and UTF-8 checking are
// exercised along with the matching.
class SearchText : public testing::InTempFolder {
protected:
    std::vector<Found> search(const std::string& text, const std::string& query,
                              CaseMode mode = CaseMode::Insensitive) {
        testing::write_bytes(dir / "notes.txt", text);
        auto result = search_text(state, "notes.txt", query, mode);
        // EXPECT is used because ASSERT cannot return from a function with a result; a failed
        // search is recorded and then yields an empty list.
        EXPECT_TRUE(result) << result.error();
        return result ? found_in(result.value()) : std::vector<Found>{};
    }
};

// The expected offsets are worked out by hand. In "ΣΑΣ ΣΑΣ\nΣ" each Greek letter takes 2 bytes, so
// the first line is 13 bytes long, its second word starts at 7 and the next line at 14. The "σ"
// query skips the word-final sigmas, which lower-case to "ς". In "ȺAb Ab" the first letter grows
// from 2 to 3 bytes when lower-cased, so "ab" starts at 3.
TEST_F(SearchText, finds_lines_offsets_and_overlaps_as_specified) {
    const CaseMode I = CaseMode::Insensitive;
    const CaseMode S = CaseMode::Sensitive;
    struct Case {
        const char* what;
        std::string text;
        std::string query;
        CaseMode mode;
        std::vector<Found> expected;
    } cases[] = {
        {"empty file", "", "a", I, {}},
        {"query longer than every line", "ab\ncd", "abc", I, {}},
        {"empty query", "abc", "", I, {}},
        {"insensitive by default",
         "apple APPLE Apple",
         "Apple",
         I,
         {{1, 0, 5, "apple APPLE Apple"}, {1, 6, 11, "apple APPLE Apple"}, {1, 12, 17, "apple APPLE Apple"}}},
        {"sensitive", "apple APPLE Apple", "Apple", S, {{1, 12, 17, "apple APPLE Apple"}}},
        {"overlapping", "aaaa", "aa", I, {{1, 0, 2, "aaaa"}, {1, 1, 3, "aaaa"}, {1, 2, 4, "aaaa"}}},
        {"two lines", "ab\ncab", "ab", I, {{1, 0, 2, "ab"}, {2, 4, 6, "cab"}}},
        {"CRLF counts one byte per line end", "ab\r\ncab", "ab", I, {{1, 0, 2, "ab"}, {2, 4, 6, "cab"}}},
        {"final line feed adds no line", "x\nab\n", "ab", I, {{2, 2, 4, "ab"}}},
        {"empty lines count", "\n\nab", "AB", I, {{3, 2, 4, "ab"}}},
        {"lone CR stays in the line", "a\rb\nc", "\rB", I, {{1, 1, 3, "a\rb"}}},
        {"CR before LF is not searchable", "a\r\nb", "a\r", S, {}},
        {"CR at end of file stays", "ab\r", "b\r", S, {{1, 1, 3, "ab\r"}}},
        {"needle with a line feed never matches", "a\nb", "a\nb", S, {}},
        {"non-ASCII overlapping", "éééÉ", "éé", I, {{1, 0, 4, "éééÉ"}, {1, 2, 6, "éééÉ"}, {1, 4, 8, "éééÉ"}}},
        {"non-ASCII sensitive", "éÉé", "é", S, {{1, 0, 2, "éÉé"}, {1, 4, 6, "éÉé"}}},
        {"final sigma per line", "ΣΑΣ ΣΑΣ\nΣ", "σ", I, {{1, 0, 2, "ΣΑΣ ΣΑΣ"}, {1, 7, 9, "ΣΑΣ ΣΑΣ"}, {2, 14, 16, "Σ"}}},
        {"final sigma matches ς", "ΣΑΣ ΣΑΣ", "ας", I, {{1, 2, 6, "ΣΑΣ ΣΑΣ"}, {1, 9, 13, "ΣΑΣ ΣΑΣ"}}},
        {"dotted capital I gives i", "xİy", "i", I, {{1, 1, 2, "xİy"}}},
        {"Kelvin sign gives k", "5 K", "k", I, {{1, 2, 3, "5 K"}}},
        {"ASCII line after a dotted I line", "İ\nik", "ik", I, {{2, 3, 5, "ik"}}},
        {"positions in the lower-case form", "ȺAb Ab", "ab", I, {{1, 3, 5, "ȺAb Ab"}, {1, 6, 8, "ȺAb Ab"}}},
        {"end uses the query as received", "İx", "İ", I, {{1, 0, 2, "İx"}}},
        {"sharp s lower-cases to itself", "Straße STRASSE", "ß", I, {{1, 4, 6, "Straße STRASSE"}}},
        {"emoji and CJK",
         "note 🙂 漢字 🙂",
         "🙂",
         I,
         {{1, 5, 9, "note 🙂 漢字 🙂"}, {1, 17, 21, "note 🙂 漢字 🙂"}}},
    };
    // The reference has to pass the same table, as the random tests below rely on it to tell right
    // from wrong.
    for (const Case& c : cases) {
        EXPECT_EQ(search(c.text, c.query, c.mode), c.expected) << c.what;
        EXPECT_EQ(reference(c.text, c.query, c.mode), c.expected) << "reference disagrees: " << c.what;
    }
}

TEST_F(SearchText, failures_read_as_their_texts) {
    EXPECT_EQ(search_text(state, "missing.txt", "a", CaseMode::Insensitive).error(),
              "No such file or directory (os error 2)");
    // An empty query finds nothing, but the file is still opened and checked, so it must report
    // the same errors as any other query.
    EXPECT_EQ(search_text(state, "missing.txt", "", CaseMode::Insensitive).error(),
              "No such file or directory (os error 2)");
    // The match is on the good first line and the bad byte on the second: the whole file has to be
    // valid, not just the lines that match.
    testing::write_bytes(dir / "bad.txt", "fine line\nbad \xff byte\n");
    EXPECT_EQ(search_text(state, "bad.txt", "fine", CaseMode::Insensitive).error(),
              "stream did not contain valid UTF-8");
    EXPECT_EQ(search_text(state, "bad.txt", "", CaseMode::Insensitive).error(), "stream did not contain valid UTF-8");
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // name would end at "a".
    EXPECT_EQ(search_text(state, std::string("a\0b", 3), "a", CaseMode::Insensitive).error(),
              "file name contained an unexpected NUL byte");
    // rfind with position 0 can match only at the very start, so this checks the beginning of the
    // message and leaves its remainder open.
    EXPECT_EQ(search_text(state, "../notes.txt", "a", CaseMode::Insensitive).error().rfind("Refused file name", 0), 0u);
}

// Random texts built from the characters that make lower-casing and line splitting
// interesting, long enough to cross the vector width and line boundaries.
std::string random_text(std::mt19937& random, std::size_t pieces) {
    // Each entry is made of whole characters, so texts joined from them are valid UTF-8. Some
    // change length when lower-cased: "İ" grows from 2 to 3 bytes and "ẞ" shrinks from 3 to 2. The
    // line feed is listed twice to be drawn more often.
    static const char* const alphabet[] = {"a",
                                           "A",
                                           "b",
                                           "B",
                                           "i",
                                           "I",
                                           "k",
                                           "K",
                                           "x",
                                           " ",
                                           "ab",
                                           "AB",
                                           "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                           "\n",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "Σ",
                                           "σ",
                                           "ς",
                                           "İ",
                                           "K",
                                           "ß",
                                           "ẞ",
                                           "Ⱥ",
                                           "ǅ",
                                           "ΐ",
                                           "é",
                                           "É",
                                           "漢",
                                           "🙂",
                                           "Ω"};
    // Both bounds of the distribution are inclusive, hence the minus one.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    std::string text;
    for (std::size_t k = 0; k < pieces; ++k) text += alphabet[pick(random)];
    return text;
}

TEST(SearchAgreesWithTheReference, on_random_texts_and_queries) {
    // The seed is fixed so that a failing round comes up again on the next run.
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        const std::string text = random_text(random, 1 + random() % 300);
        // Queries are one to three pieces from the same alphabet, which makes hits frequent. They
        // may contain a line feed and must then find nothing.
        const std::string query = random_text(random, 1 + random() % 3);
        for (CaseMode mode : {CaseMode::Insensitive, CaseMode::Sensitive}) {
            const auto got = found_in(search_in_text(text, query, mode));
            const auto want = reference(text, query, mode);
            // ASSERT stops at the first disagreement and prints the inputs, which can be copied
            // into the table above as a new case.
            ASSERT_EQ(got, want) << "text \"" << text << "\" query \"" << query << "\" sensitive "
                                 << (mode == CaseMode::Sensitive);
        }
    }
}

// The file is read in blocks of whole lines, and a large one as two halves at once;
// matches near block edges and the split, running offsets across them and a single line
// longer than a block must come out as for one string.
TEST_F(SearchText, large_files_agree_with_the_reference_across_read_blocks) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < (std::size_t{5} << 20)) text += random_text(random, 200) + "\r\nab\n";
    // The text so far ends in a line feed, so the 3 MiB run starts a line of its own. The last
    // line has no line feed, and its offset depends on everything before it having been counted
    // correctly.
    text += std::string(std::size_t{3} << 20, 'a') + "Ab\nΣ ab";  // one line longer than a block
    // The long query ends in "b" so that it matches the huge line only once. Each match carries a
    // copy of its line, and a run of "a" alone would match there millions of times at 3 MiB each.
    for (const char* query : {"ab", "σ", "İ", "a\r", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}) {
        for (CaseMode mode : {CaseMode::Insensitive, CaseMode::Sensitive}) {
            const auto got = search(text, query, mode);
            const auto want = reference(text, query, mode);
            // The sizes are compared first and the lists only as true or false, so a failure does
            // not print megabytes of matches.
            ASSERT_EQ(got.size(), want.size()) << query;
            EXPECT_TRUE(got == want) << query;
        }
    }
}

// Each half is checked on its own: a bad byte near the end must still fail the call.
TEST_F(SearchText, a_bad_byte_late_in_a_large_file_fails_the_whole_search) {
    std::string text;
    while (text.size() < (std::size_t{6} << 20)) text += "some ordinary line with a match in it\n";
    // 0xC3 opens a two-byte character, but "(" cannot continue one. It comes after many good lines
    // with matches, none of which may be returned.
    text += "\xC3(\n";
    testing::write_bytes(dir / "notes.txt", text);
    EXPECT_EQ(search_text(state, "notes.txt", "match", CaseMode::Insensitive).error(),
              "stream did not contain valid UTF-8");
}

// A page is the reference's matches [offset, offset + limit), counted over the whole file.
TEST_F(SearchText, a_page_holds_its_slice_of_the_matches_and_counts_them_all) {
    std::mt19937 random(11);
    std::string text;
    while (text.size() < (std::size_t{5} << 20)) text += random_text(random, 150) + "\nab AB\n";
    testing::write_bytes(dir / "notes.txt", text);
    // Both the expected slices and the total are taken from this one full list.
    const std::vector<Found> all = reference(text, "ab", CaseMode::Insensitive);
    // Guarantees that the page at 777 lies well inside the list and that subtracting 2 from its
    // size cannot wrap.
    ASSERT_GT(all.size(), 1000u);
    // The edges are a page of no matches, one that runs out after two, offsets at and past the
    // end, and a limit so large that offset plus limit wraps: 10 + UINT64_MAX is 9.
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
    } cases[] = {{0, 50},         {0, 0}, {777, 3}, {all.size() - 2, 50}, {all.size(), 10}, {all.size() + 5, 10},
                 {10, UINT64_MAX}};
    for (const Case& c : cases) {
        SearchOptions options;
        options.page = SearchPage{c.offset, c.limit};
        auto result = search_text(state, "notes.txt", "ab", CaseMode::Insensitive, options);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result.value().total_matches, all.size()) << c.offset;
        // Offset and limit are each cut to the list's size before they are added, so the sum
        // cannot wrap. An offset past the end gives from equal to until, an empty slice.
        const std::size_t from = std::min<std::uint64_t>(c.offset, all.size());
        const std::size_t until =
            std::min<std::uint64_t>(all.size(), from + std::min<std::uint64_t>(c.limit, all.size()));
        std::vector<Found> got;
        for (const SearchMatch& m : result.value().matches)
            got.push_back({m.line_number, m.start_char, m.end_char, m.line_content});
        // Whole lines are expected, which holds only while no line on these pages is long enough
        // for a page to cut it.
        EXPECT_TRUE(got == std::vector<Found>(all.begin() + from, all.begin() + until)) << "offset " << c.offset;
    }
}

TEST_F(SearchText, a_page_cuts_long_lines_to_a_window_but_a_plain_call_keeps_them_whole) {
    const std::string long_line = std::string(3000, 'x') + "needle" + std::string(3000, 'y');
    testing::write_bytes(dir / "notes.txt", "short needle\n" + long_line + "\n");
    SearchOptions options;
    options.page = SearchPage{0, 10};
    auto paged = search_text(state, "notes.txt", "NEEDLE", CaseMode::Insensitive, options);
    ASSERT_TRUE(paged) << paged.error();
    ASSERT_EQ(paged.value().matches.size(), 2u);
    EXPECT_EQ(paged.value().matches[0].line_content, "short needle");
    const std::string& cut = paged.value().matches[1].line_content;
    // The window is 500 characters, 30 before the match, 6 for it and 464 after; the two ellipses
    // come on top.
    EXPECT_EQ(cut, "\u2026" + std::string(30, 'x') + "needle" + std::string(464, 'y') + "\u2026");
    // The offset still refers to the file, not to the cut line: 13 bytes for the first line with
    // its line feed, then 3000 for the x's.
    EXPECT_EQ(paged.value().matches[1].start_char, 13u + 3000u);

    auto plain = search_text(state, "notes.txt", "needle", CaseMode::Insensitive);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain.value().matches[1].line_content, long_line);
}

// Room that one side cannot use goes to the other. With a limit of 10, "ab" in the middle gets 2
// characters before it and 6 after, but at the end of the line it gets 8 before.
TEST(LineWindow, keeps_whole_characters_around_the_match_and_marks_each_cut_end) {
    const std::string m = "\u2026";
    struct Case {
        const char* what;
        std::string line;
        // A byte position, while the limit counts characters. It comes from the lower-cased line,
        // which can be longer than the stored one, so it may lie past the end or inside a
        // character, and the window must still hold whole characters.
        std::size_t position;
        std::size_t length;
        std::size_t limit;
        std::string expected;
    } cases[] = {
        {"short line whole", "abc def", 4, 3, 10, "abc def"},
        {"exactly the limit", "0123456789", 5, 1, 10, "0123456789"},
        {"many bytes, few characters", "ééééé", 2, 2, 5, "ééééé"},
        {"match at the start", "needle" + std::string(20, 'y'), 0, 6, 10, "needleyyyy" + m},
        {"match in the middle", std::string(20, 'x') + "ab" + std::string(20, 'y'), 20, 2, 10,
         m + "xx" + "ab" + "yyyyyy" + m},
        {"match at the end", std::string(20, 'x') + "ab", 20, 2, 10, m + "xxxxxxxx" + "ab"},
        {"cuts between characters, never inside",
         "éééééééééé"
         "ab"
         "éééééééééé",
         20, 2, 6,
         m +
             "é"
             "ab"
             "ééé" +
             m},
        {"four-byte characters", "🙂🙂🙂🙂🙂🙂x🙂🙂🙂🙂🙂🙂", 24, 1, 5,
         m + "🙂x🙂🙂🙂" + m},
        {"a position past the stored line", std::string(20, 'x'), 25, 1, 5, m + "xxxxx"},
        {"a position inside a character", "ééééééééé", 5, 2, 3, m + "ééé" + m},
    };
    for (const Case& c : cases) EXPECT_EQ(line_window(c.line, c.position, c.length, c.limit), c.expected) << c.what;
}

TEST_F(SearchText, a_reply_over_its_budget_fails_with_the_number_of_matches) {
    // One long line with many matches: every match would carry the whole line.
    std::string text = "a few\n" + std::string(100000, 'a') + "\n";
    testing::write_bytes(dir / "notes.txt", text);
    SearchOptions small;
    small.reply_budget = 1 << 20;
    auto plain = search_text(state, "notes.txt", "a", CaseMode::Insensitive, small);
    ASSERT_FALSE(plain);
    // The count is the full one, 1 in "a few" and 100000 in the long line, so counting has to go
    // on after the budget is spent.
    EXPECT_EQ(plain.error(), "search result too large: 100001 matches");

    // Two halves read at once share one budget.
    std::string large;
    while (large.size() < (std::size_t{6} << 20)) large += std::string(1000, 'b') + "\n";
    testing::write_bytes(dir / "large.txt", large);
    auto halves = search_text(state, "large.txt", "bbbbbbbbbb", CaseMode::Sensitive, small);
    ASSERT_FALSE(halves);
    // A line of 1000 b's holds 1000 - 10 + 1 = 991 overlapping matches, and with its line feed
    // takes 1001 bytes. The loop stops at 6286 lines, which makes 6229426 matches.
    EXPECT_EQ(halves.error(), "search result too large: " + std::to_string(large.size() / 1001 * 991) + " matches");

    // A page of cut lines fits where whole lines would not.
    small.page = SearchPage{0, 100};
    // Same file and same budget as the first search; only the page differs. The total still covers
    // all matches, though just 100 are carried.
    auto paged = search_text(state, "notes.txt", "a", CaseMode::Insensitive, small);
    ASSERT_TRUE(paged) << paged.error();
    EXPECT_EQ(paged.value().total_matches, 100001u);
    EXPECT_EQ(paged.value().matches.size(), 100u);
}

TEST_F(SearchText, a_stale_search_stops_with_its_own_error) {
    std::string text;
    while (text.size() < (std::size_t{3} << 20)) text += "a line to search\n";
    testing::write_bytes(dir / "notes.txt", text);
    int asked = 0;
    SearchOptions options;
    options.page = SearchPage{0, 10};
    // Answers false the first time and true from then on, so the search has to begin and then stop
    // midway. The file must be large enough for a second check to come at all.
    options.stale = [&] { return ++asked > 1; };
    auto result = search_text(state, "notes.txt", "line", CaseMode::Insensitive, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), search_cancelled_text);
    // A third question would mean that the search carried on after being told it was stale.
    EXPECT_EQ(asked, 2) << "stops at the first check after going stale";
}

// A save arriving during a long search neither waits for it nor changes what it finds:
// the search goes on over the file it opened.
TEST_F(SearchText, a_save_during_a_search_proceeds_and_the_search_sees_the_file_it_opened) {
    std::string text;
    while (text.size() < (std::size_t{3} << 20)) text += "old line\n";
    testing::write_bytes(dir / "notes.txt", text);
    // Two promises fix the order: the search reports that it is under way, the save runs, and only
    // then is the search let go on.
    std::promise<void> paused;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    bool first = true;
    SearchOptions options;
    options.page = SearchPage{0, 1};
    options.stale = [&] {
        // Only the first call pauses. Setting the promise a second time would throw.
        if (std::exchange(first, false)) {
            paused.set_value();
            resumed.wait();
        }
        return false;
    };
    auto searching = std::async(std::launch::async,
                                [&] { return search_text(state, "notes.txt", "old", CaseMode::Insensitive, options); });
    // Starting the save before this point could let it replace the file before the search has
    // opened it.
    paused.get_future().wait();
    auto saved = std::async(std::launch::async, [&] { return update_file(state, "notes.txt", "new line\n"); });
    // The limit turns a save that is blocked by the search into a failed check instead of a hang.
    // The outcome is only noted here and checked after the search has been released.
    const bool save_waited = saved.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    // Must come before anything that can leave the test: the futures from std::async wait for
    // their threads when destroyed, and the search thread would never finish.
    resume.set_value();
    EXPECT_FALSE(save_waited) << "the save waited for the search";
    EXPECT_TRUE(saved.get());
    auto result = searching.get();
    ASSERT_TRUE(result) << result.error();
    // Each "old line" with its line feed is 9 bytes and holds one match. A search that saw the new
    // text, even in part, would count fewer.
    EXPECT_EQ(result.value().total_matches, text.size() / 9);
    EXPECT_EQ(testing::read_bytes(dir / "notes.txt"), "new line\n");
}

TEST(SearchResultJson, has_the_reply_shape_the_find_box_reads) {
    const SearchResult result = search_in_text("ab\ncab", "ab", CaseMode::Insensitive);
    const nlohmann::ordered_json j = result;
    EXPECT_EQ(j["total_matches"], 2);
    EXPECT_EQ(j["matches"][1], (nlohmann::ordered_json{
                                   {"line_number", 2}, {"start_char", 4}, {"end_char", 6}, {"line_content", "cab"}}));
}

}  // namespace
}  // namespace zent
