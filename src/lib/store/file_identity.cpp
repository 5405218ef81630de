/*
 * Condenses a stat result into four numbers that tell file versions apart, and turns them into
 * text and back.
 */
#include "lib/store/file_identity.hpp"

#include <charconv>

#include "lib/base/os_error.hpp"

namespace zent {

FileIdentity FileIdentity::of(const struct stat& st) {
    // Widened before multiplying, so a 32-bit time_t cannot overflow; 5 s and 7 ns give
    // 5000000007.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string FileIdentity::to_string() const {
    return std::to_string(device) + '-' + std::to_string(inode) + '-' + std::to_string(size) + '-' +
           std::to_string(mtime_ns);
}

std::optional<FileIdentity> FileIdentity::parse(std::string_view text) {
    FileIdentity identity;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // Reads a number at the cursor, then needs a dash, or the end of the text after the last:
    // "1-2-3" and "1-2-3-4x" both fail.
    auto field = [&](auto& out, bool last) {
        const auto [next, error] = std::from_chars(at, end, out);
        if (error != std::errc{} || next == at) return false;
        at = next;
        if (last) return at == end;
        if (at == end || *at != '-') return false;
        ++at;
        return true;
    };
    // Only the signed time takes a minus: "1-2-3--4" gives mtime_ns -4.
    if (!field(identity.device, false) || !field(identity.inode, false) || !field(identity.size, false) ||
        !field(identity.mtime_ns, true))
        return std::nullopt;
    return identity;
}

std::optional<FileIdentity> identity_at(const std::string& path) {
    struct stat st;
    // stat would stop at an embedded NUL and look up a shorter path.
    if (holds_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity::of(st);
}

}  // namespace zent
