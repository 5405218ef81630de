#include "lib/text/entry.hpp"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "lib/text/byte_scan.hpp"

namespace zent {

std::string entry_time(std::chrono::system_clock::time_point when) {
    UErrorCode status = U_ZERO_ERROR;
    // The skeleton of Intl's {hour: 'numeric', minute: '2-digit', hour12: true}.
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("hmm"), icu::Locale("en", "US"), status));
    icu::UnicodeString time;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    if (U_SUCCESS(status) && format) format->format(static_cast<UDate>(ms), time);
    // WebKit's Intl writes the space before AM/PM as a plain space where ICU has a narrow
    // no-break one; the page's entries have it so.
    time.findAndReplace(icu::UnicodeString(u'\u202f'), icu::UnicodeString(u' '));
    // JavaScript's padStart and padEnd count UTF-16 units, as UnicodeString does.
    while (time.length() < 8) time.insert(0, u' ');
    while (time.length() < 16) time.append(u' ');
    std::string out;
    time.toUTF8String(out);
    return out;
}

std::string entry_with_text(std::string_view note, std::string_view time, std::string_view text) {
    const bytes::LineCounts counts = bytes::count_line_ends(note.data(), note.size());
    const bool crlf = counts.crlf > counts.line_feeds - counts.crlf;
    std::string lines = "\n\n---" + std::string(time) + "\n" + std::string(text);
    if (!text.empty() && text.back() != '\n') lines += '\n';
    if (!crlf) return lines;
    std::string out;
    out.reserve(lines.size() + lines.size() / 8);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\n' && (i == 0 || lines[i - 1] != '\r')) out += '\r';
        out += lines[i];
    }
    return out;
}

}  // namespace zent
