/*
 * Changes are written back to back with no count or separator, so decoding reads until the bytes
 * run out, and empty input gives no changes.
 */
#include "lib/text/change_codec.hpp"

#include <utility>

namespace zent {

namespace {

void put_varint(std::string& out, std::uint64_t value) {
    // The low seven bits go first, with the high bit set while more follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

bool get_varint(std::string_view& in, std::uint64_t& value) {
    value = 0;
    // Ten bytes at most; a tenth that still has its high bit set fails.
    for (int shift = 0; shift < 64; shift += 7) {
        if (in.empty()) return false;
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

}  // namespace

std::string encode_changes(const std::vector<TextChange>& changes) {
    std::string out;
    for (const TextChange& change : changes) {
        put_varint(out, change.from);
        put_varint(out, change.to);
        put_varint(out, change.insert.size());
        out += change.insert;
    }
    return out;
}

bool decode_changes(std::string_view in, std::vector<TextChange>& changes) {
    changes.clear();
    while (!in.empty()) {
        TextChange change;
        std::uint64_t length = 0;
        // The || order reads the fields as written; length is then checked against the bytes left,
        // as remove_prefix past the end is undefined.
        if (!get_varint(in, change.from) || !get_varint(in, change.to) || !get_varint(in, length) || length > in.size())
            return false;
        change.insert.assign(in.substr(0, length));
        in.remove_prefix(length);
        changes.push_back(std::move(change));
    }
    return true;
}

}  // namespace zent
