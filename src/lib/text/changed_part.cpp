#include "lib/text/changed_part.hpp"

#include <algorithm>
#include <cstring>

namespace zent {

namespace {

// How many bytes, up to limit, the texts share at their starts (or, from_end, at their
// ends). Compared a block at a time with memcmp, which is vectorised.
std::size_t shared_length(std::string_view a, std::string_view b, std::size_t limit, bool from_end) {
    constexpr std::size_t kBlock = 4096;
    const auto at = [&](std::string_view text, std::size_t done, std::size_t size) {
        return text.data() + (from_end ? text.size() - done - size : done);
    };
    std::size_t same = 0;
    while (same + kBlock <= limit && std::memcmp(at(a, same, kBlock), at(b, same, kBlock), kBlock) == 0) same += kBlock;
    while (same < limit && *at(a, same, 1) == *at(b, same, 1)) ++same;
    return same;
}

// The start that two texts share, in whole lines: a byte length that ends after a line end
// (or takes all of two equal texts).
std::size_t common_head(std::string_view a, std::string_view b) {
    if (a == b) return a.size();
    const std::size_t same = shared_length(a, b, std::min(a.size(), b.size()), false);
    if (same == 0) return 0;
    const std::size_t newline = a.rfind('\n', same - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// The end that two texts share after their first `head` bytes, in whole lines.
std::size_t common_tail(std::string_view a, std::string_view b, std::size_t head) {
    const std::size_t limit = std::min(a.size(), b.size()) - head;
    const std::size_t same = shared_length(a, b, limit, true);
    if (same == 0) return 0;
    // Whole lines only: the shared end starts where a line starts in both texts.
    const std::size_t start_a = a.size() - same;
    const std::size_t start_b = b.size() - same;
    const auto line_start = [head](std::string_view text, std::size_t at) {
        return at == head || text[at - 1] == '\n';
    };
    if (line_start(a, start_a) && line_start(b, start_b)) return same;
    const std::size_t newline = a.find('\n', start_a);
    return newline == std::string_view::npos ? 0 : a.size() - (newline + 1);
}

}  // namespace

ChangedPart changed_part(std::string_view base, std::string_view side) {
    const std::size_t head = common_head(base, side);
    const std::size_t tail = common_tail(base, side, head);
    return {head, base.size() - tail, side.size() - tail};
}

}  // namespace zent
