#pragma once
// The New Entry as the page writes it, for text added to the note from outside the page
// (`zent-2 --append`): the same divider and time, so both read alike in the note.
#include <chrono>
#include <string>
#include <string_view>

namespace zent {

// The time of an entry, "3:07 PM" in en-US in the local time zone, exactly as the page
// writes it: padded to 8 UTF-16 units on the left and then to 16 on the right.
std::string entry_time(std::chrono::system_clock::time_point when);

// What goes at the end of `note` for a New Entry followed by `text`: the entry's divider
// line, then the text, ending with a line end (added when the text has none). Line ends
// are the ones most of the note's lines use: CRLF only when it outnumbers a bare LF.
std::string entry_with_text(std::string_view note, std::string_view time, std::string_view text);

}  // namespace zent
