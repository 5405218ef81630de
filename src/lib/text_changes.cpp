/*
 * Applies edits given in UTF-16 offsets to a UTF-8 string. One forward walk turns the offsets into
 * byte spans and checks them, and the string changes only once all spans are known, so a refusal
 * leaves it as it was. The edits then go in either in place or through a rebuilt copy.
 */
#include "lib/text_changes.hpp"

#include <utility>

#include "lib/utf8.hpp"

namespace zent {

bool apply_changes(std::string& text, const std::vector<TextChange>& changes) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    spans.reserve(changes.size());
    std::size_t byte = 0;
    std::uint64_t unit = 0;
    // Moves byte and unit to the character boundary at UTF-16 offset target.
    auto seek = [&](std::uint64_t target) -> bool {
        constexpr std::size_t block = 64;
        while (byte + block <= text.size()) {
            const std::uint64_t sum = utf16_units_of_block(text.data() + byte);
            if (unit + sum >= target) break;
            unit += sum;
            byte += block;
        }
        while (unit < target) {
            if (byte == text.size()) return false;
            unit += utf16_weight(static_cast<unsigned char>(text[byte++]));
        }
        while (byte < text.size() && (static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) ++byte;
        // A target inside a surrogate pair is overshot: with a lone four-byte character and target
        // 1, unit goes from 0 to 2.
        return unit == target;
    };
    std::uint64_t previous_end = 0;
    for (const TextChange& change : changes) {
        // seek only moves forward, so offsets must not go back; edits that touch are allowed.
        if (change.from < previous_end || change.to < change.from) return false;
        if (!seek(change.from)) return false;
        const std::size_t from = byte;
        if (!seek(change.to)) return false;
        spans.emplace_back(from, byte);
        previous_end = change.to;
    }
    // A few edits (the usual autosave) move the tail in place; many are rebuilt in one pass.
    if (changes.size() <= 8) {
        // Last to first, so that a replacement never shifts the spans still to be done.
        for (std::size_t i = changes.size(); i-- > 0;)
            text.replace(spans[i].first, spans[i].second - spans[i].first, changes[i].insert);
        return true;
    }
    std::size_t size = text.size();
    // The subtraction may wrap, but the unsigned sum still comes out right: 1 byte inserted over 3
    // takes 2 off size.
    for (std::size_t i = 0; i < changes.size(); ++i) size += changes[i].insert.size() - (spans[i].second - spans[i].first);
    std::string out;
    out.reserve(size);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        out.append(text, kept, spans[i].first - kept);
        out += changes[i].insert;
        kept = spans[i].second;
    }
    out.append(text, kept);
    text = std::move(out);
    return true;
}

}  // namespace zent
