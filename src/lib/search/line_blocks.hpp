#pragma once
// The file read in blocks of whole lines: how the scans over the note go through it
// without ever holding it whole.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <string_view>

#include "lib/base/result.hpp"
#include "lib/store/app_state.hpp"
#include "lib/store/files.hpp"

namespace zent::searching {

// Opens a file of the working directory for a scan, under the state lock only while it is
// opened: saves replace the note by renaming, so the scan goes on over the version it opened.
Result<Fd> open_for_scan(AppState& state, std::string_view filename);

inline constexpr std::uint64_t to_end_of_file = UINT64_MAX;

// Hands each block of the file's [begin, end) to `block` while it is still in cache: every
// block ends at a line end but the range's last (`last`). begin is a line start; a line
// longer than the buffer grows it. A failure from `block` stops the read and is returned.
using LineBlock = std::function<Status(const char* data, std::size_t size, bool last)>;
Status read_line_blocks(int fd, std::uint64_t begin, std::uint64_t end, const LineBlock& block);

}  // namespace zent::searching
