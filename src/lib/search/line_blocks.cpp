/*
 * Opens a note for scanning and feeds it to a callback in runs of whole lines. Each round fills a
 * per-thread buffer, cuts it after the last line feed, hands on that part and moves the unfinished
 * line to the front for the next round.
 */
#include "lib/search/line_blocks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/base/os_error.hpp"
#include "lib/os/os.hpp"
#include "lib/search/searcher.hpp"

namespace zent::searching {

Result<Fd> open_for_scan(AppState& state, std::string_view filename) {
    const Result<LockedPath> path = lock_and_resolve(state, filename);
    if (!path) return path.failure();
    if (holds_nul(path.value().path)) return nul_error();
    return open_regular_file(path.value().path);
}

Status read_line_blocks(int fd, std::uint64_t begin, std::uint64_t end, const LineBlock& block) {
    // One buffer per thread: a block callback must not call read_line_blocks itself, or it would
    // overwrite the data it was given.
    thread_local BlockBuffer buffer;
    buffer.reserve(block_size, 0);
    // Runs on each way out, failures included, so a buffer grown for one long line does not stay
    // with the thread.
    struct Release {
        ~Release() {
            if (buffer.capacity > kept_capacity) buffer = BlockBuffer{};
        }
    } release;

    std::uint64_t position = begin;
    std::size_t filled = 0;
    bool end_of_range = false;
    for (;;) {
        while (!end_of_range && filled < buffer.capacity) {
            const std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.capacity - filled, end - position));
            if (wanted == 0) {
                end_of_range = true;
                break;
            }
            const ssize_t got = ::pread(fd, buffer.data.get() + filled, wanted, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            // The file may end before end does, as with to_end_of_file.
            if (got == 0) end_of_range = true;
            filled += static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
        if (filled == 0) return ok_status();
        std::size_t usable = filled;
        if (!end_of_range) {
            const void* last_feed = os::find_last_byte(buffer.data.get(), '\n', filled);
            if (last_feed == nullptr) {  // one line longer than the buffer
                buffer.reserve(buffer.capacity * 2, filled);
                continue;
            }
            // With "ab\ncd\nefgh" in the buffer, the last feed is at 5: 6 bytes are handed on and
            // the 4 of "efgh" are moved to the front.
            usable = static_cast<std::size_t>(static_cast<const char*>(last_feed) - buffer.data.get()) + 1;
        }
        if (Status done = block(buffer.data.get(), usable, end_of_range); !done) return done;
        std::memmove(buffer.data.get(), buffer.data.get() + usable, filled - usable);
        filled -= usable;
    }
}

}  // namespace zent::searching
