#pragma once
// The media folder beside the note: which of its files a text names, listing, importing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/store/app_state.hpp"
#include "lib/base/result.hpp"

namespace zent {

struct MediaMatch {
    std::string filename;        // full path of the media entry, stored case
    std::uint64_t position = 0;  // byte offset in the lower-case form of the text
    std::uint64_t length = 0;    // byte length of the lower-case form of the name
};

struct ContentRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct ScanResult {
    std::vector<MediaMatch> matches;
    ContentRange scanned_range;
};

Result<ScanResult> scan_content_for_media(AppState& state, std::string_view content);
Result<std::vector<std::string>> list_media(AppState& state);
// Moves the file at path into the media folder under its own name. Never replaces an
// entry already there: the note would then name a different file than the one dropped.
Result<std::string> move_media(AppState& state, std::string_view path);

// The last name of a path once trailing "/" and "." are dropped; empty for "", "/", "..".
std::string_view final_component(std::string_view path);

}  // namespace zent
