// list_pages: the dated pages and entries of a note, by line, over real files.
#include "lib/search/pages.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/bridge/reply.hpp"
#include "test_support.hpp"

namespace zent {

// Found by gtest through the type's own namespace, so not in the unnamed one.
inline std::ostream& operator<<(std::ostream& out, const DatedHeading& h) {
    return out << "{" << (h.kind == HeadingKind::Page ? "page" : "entry") << " line " << h.line_number << " " << h.date
               << " " << h.time << "}";
}

namespace {

const std::string divider(80, '_');

// A page as New Dated Page writes it: ten blank lines, the date line, the divider, a blank line.
std::string page(const std::string& date_and_time, const std::string& end = "\n") {
    return std::string(10, '\n') + "\n" + date_and_time + end + divider + end + end;
}

DatedHeading p(std::uint64_t line, std::string date, std::string time) {
    return {HeadingKind::Page, line, std::move(date), std::move(time)};
}
// An entry line holds a time but no date, so the date stays empty here.
DatedHeading e(std::uint64_t line, std::string time) { return {HeadingKind::Entry, line, "", std::move(time)}; }

using Headings = std::vector<DatedHeading>;

TEST(DatedHeadings, are_found_by_their_form_with_dates_times_and_lines) {
    // This space takes three bytes in UTF-8, so code that expects a single blank byte before PM
    // would miss the heading.
    const std::string nnbsp = "\u202F";
    struct Case {
        const char* what;
        std::string text;
        // In the order of the text, with lines counted from 1 and times in 24 hours: 12:00 AM
        // becomes 00:00, while 12:30 PM stays 12:30. An empty list means that nothing in the text
        // may pass as a heading.
        Headings expected;
    } cases[] = {
        {"empty note", "", {}},
        {"a page as New Dated Page writes it",
         "old\n" + page("Mar 4, 2026          3:07 PM"),
         {p(13, "2026-03-04", "15:07")}},
        {"the platform's narrow space before PM",
         "Mar 4, 2026          3:07" + nnbsp + "PM\n" + divider,
         {p(1, "2026-03-04", "15:07")}},
        {"midnight and noon",
         "Jan 1, 2025  12:00 AM\n" + divider + "\nDec 31, 2025 12:30 PM\n" + divider,
         {p(1, "2025-01-01", "00:00"), p(3, "2025-12-31", "12:30")}},
        {"CRLF line ends",
         "x\r\nFeb 29, 2024          9:05 AM\r\n" + divider + "\r\n\r\n--- 9:06 AM        \r\n",
         {p(2, "2024-02-29", "09:05"), e(5, "09:06")}},
        {"emoji and other text before the heading",
         "🙂 漢字 🙂\n🙂\nApr 30, 2026          11:59 PM\n" + divider,
         {p(3, "2026-04-30", "23:59")}},
        {"entries as New Entry writes them",
         "a\n\n---  3:07 PM        \n\n---12:30 PM        \nb",
         {e(3, "15:07"), e(5, "12:30")}},
        {"an entry on the first line, a page at the very end without a line end",
         "--- 1:00 AM\nMay 5, 2026  1:01 AM\n" + divider,
         {e(1, "01:00"), p(2, "2026-05-05", "01:01")}},
        {"a date line without its divider is no page", "Mar 4, 2026          3:07 PM\ntext\n" + divider, {}},
        {"a divider too short", "Mar 4, 2026  3:07 PM\n" + std::string(min_divider_length - 1, '_'), {}},
        {"text after the time", "Mar 4, 2026  3:07 PM meeting\n" + divider, {}},
        {"a day the month does not have",
         "Feb 29, 2025  3:07 PM\n" + divider + "\nApr 31, 2026  3:07 PM\n" + divider,
         {}},
        {"hour 13 and minute 60", "Mar 4, 2026  13:07 PM\n" + divider + "\n--- 3:60 PM", {}},
        {"no space between date and time", "Mar 4, 2026 3:07 PM\n" + divider, {p(1, "2026-03-04", "15:07")}},
        {"a rule of dashes and a Markdown line are no entries", "---\n- item\n--- note\n-- 3:07 PM", {}},
        {"indented lines are not headings", " Mar 4, 2026  3:07 PM\n" + divider + "\n  --- 3:07 PM", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(dated_headings_in_text(c.text), c.expected) << c.what;
}

class ListPages : public testing::InTempFolder {};

TEST_F(ListPages, a_large_note_read_in_blocks_gives_what_one_scan_of_the_text_gives) {
    // Headings at every offset around the 1 MB read blocks, date lines split from their
    // dividers by a block's end, and lines of many kinds between them.
    std::string text;
    int day = 0;
    // Just over three read blocks, so several block ends fall inside the text.
    while (text.size() < 3'300'000) {
        text += "some text of the day, with a 🙂 and a line end\r\n";
        // Only some rounds add an entry, which makes the mix of pages and entries irregular.
        if (text.size() % 7 == 0) text += "--- 10:1" + std::to_string(day % 10) + " AM        \n";
        // The day stays within 1 to 28, so each date exists and each round adds exactly one page:
        // round 30 writes Jan 3 at 1:00 PM.
        text += "Jan " + std::to_string(day % 28 + 1) + ", 2026          1:0" + std::to_string(day % 10) + " PM\n";
        text += divider + (day % 3 == 0 ? "\r\n" : "\n");
        // 7919 and 3000 share no factor, so the filler lengths run 0, 1919, 838 and on without
        // repeating for 3000 rounds, which keeps shifting the headings against the block ends.
        text += std::string(static_cast<std::size_t>(day * 7919 % 3000), 'x') + "\n";
        ++day;
    }
    testing::write_bytes(dir / "notes.txt", text);
    const Headings all = dated_headings_in_text(text);
    // One page per round is the least there can be. Without this check two empty lists would
    // agree, and the slice below could reach past the end of `all`.
    ASSERT_GE(all.size(), static_cast<std::size_t>(day));

    const auto listed = list_dated_headings(state, "notes.txt", 0, UINT64_MAX);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed.value().total, all.size());
    EXPECT_TRUE(listed.value().headings == all);

    // A page of them: its slice, and the count of all.
    const auto slice = list_dated_headings(state, "notes.txt", 100, 50);
    // Skips 100 headings and takes 50, so indexes 100 to 149 are expected.
    ASSERT_TRUE(slice);
    EXPECT_EQ(slice.value().total, all.size());
    EXPECT_TRUE(slice.value().headings == Headings(all.begin() + 100, all.begin() + 150));
    // Pages only: those of the whole list, counted alone.
    Headings pages;
    for (const DatedHeading& h : all)
        if (h.kind == HeadingKind::Page) pages.push_back(h);
    // The filter has to act before counting, since the total must be that of the pages alone.
    const auto only_pages = list_dated_headings(state, "notes.txt", 0, UINT64_MAX, HeadingFilter::Pages);
    ASSERT_TRUE(only_pages);
    EXPECT_EQ(only_pages.value().total, pages.size());
    EXPECT_TRUE(only_pages.value().headings == pages);
    // Shows that the text held entries too; otherwise a filter that did nothing would pass.
    EXPECT_LT(pages.size(), all.size());

    // A start beyond the last heading is a success with an empty list, and the total still tells
    // the caller how many there are.
    const auto past = list_dated_headings(state, "notes.txt", all.size() + 5, 10);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past.value().headings.empty());
    EXPECT_EQ(past.value().total, all.size());
}

TEST_F(ListPages, a_line_longer_than_a_block_and_failures) {
    const std::string text = std::string(3'000'000, 'y') + "\nMar 4, 2026  3:07 PM\n" + divider + "\n";
    testing::write_bytes(dir / "notes.txt", text);
    const auto listed = list_dated_headings(state, "notes.txt", 0, UINT64_MAX);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed.value().headings, (Headings{p(2, "2026-03-04", "15:07")}));

    const auto missing = list_dated_headings(state, "gone.txt", 0, 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.failure().code, ErrorCode::NotFound);
    // A path that climbs out of the folder must fail; which error it gives is left open.
    EXPECT_FALSE(list_dated_headings(state, "../outside.txt", 0, 10));
}

TEST(HeadingListJson, has_the_reply_shape_the_page_reads) {
    // The total of 7 differs from the two headings held, so a reply that counted its own list
    // would fail.
    const HeadingList list{{p(3, "2026-03-04", "15:07"), e(9, "09:05")}, 7};
    // Comparing the dumped string also fixes the order of the keys, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(nlohmann::ordered_json(list).dump(),
              R"({"headings":[{"kind":"page","line_number":3,"date":"2026-03-04","time":"15:07"},)"
              R"({"kind":"entry","line_number":9,"date":"","time":"09:05"}],"total_headings":7})");
    EXPECT_EQ(nlohmann::ordered_json(HeadingColumns{list}).dump(),
              R"({"line_numbers":[3,9],"dates":["2026-03-04",""],"times":["15:07","09:05"],"total_headings":7})");
}

}  // namespace
}  // namespace zent
