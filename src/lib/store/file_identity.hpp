#pragma once
// Which version of a file is on disk. Any save, ours or another program's, changes at
// least one of these: a rename brings a new inode, an edit in place a new size or time.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zent {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;

    bool operator==(const FileIdentity&) const = default;

    static FileIdentity of(const struct stat& st);
    // "device-inode-size-mtime_ns" in decimal: what the page holds and sends back.
    std::string to_string() const;
    // Nothing unless the text is exactly what to_string writes.
    static std::optional<FileIdentity> parse(std::string_view text);
};

// The identity of the file at path, following symlinks; nothing when it is missing or
// cannot be looked up.
std::optional<FileIdentity> identity_at(const std::string& path);

}  // namespace zent
