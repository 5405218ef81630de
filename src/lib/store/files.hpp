#pragma once
// The file primitives every part of the store builds on: descriptors that close
// themselves, reads that never wait on a FIFO, and saves that never truncate in place.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/result.hpp"
#include "lib/store/file_identity.hpp"

namespace zent {

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int release() { return std::exchange(fd_, -1); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and reports the error: close can be the first to report a failed write-back.
    int close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// The working directory, a "/" unless it already ends with one, then the file name.
// Refuses absolute names and ".." components.
Result<std::string> resolve_in_directory(const std::string& directory, std::string_view filename);
// Opens path read-only without waiting on anything outside the program (opening a FIFO
// blocks until a writer comes, a device may never end) and refuses everything but a
// regular file. FinalLink::Refuse also refuses a final symlink instead of following it.
enum class FinalLink { Follow, Refuse };
Result<Fd> open_regular_file(const std::string& path, FinalLink link = FinalLink::Follow);
// Writes all of content, going on after short writes and interruptions.
Status write_all(int fd, std::string_view content);
// The whole file, or the OS error text ("stream did not contain valid UTF-8" is the caller's).
// identity, when given, receives the version looked up before reading: a change during
// the read then shows as a newer version later, never as one already seen.
Status read_whole_file(const std::string& path, std::string& out, FileIdentity* identity = nullptr);
// Creates path and its missing parents; an existing directory is success.
Status create_directories(const std::string& path);

// Runs right before the rename with the version about to replace the file; an error
// stops the save, which then replaces nothing.
using BeforeRename = std::function<Status(const FileIdentity& written)>;

// Replaces the file at path (through symlinks) with the parts of a text, one after another,
// without ever truncating it in place: temporary file in the same folder, fsync, rename,
// fsync of the folder.
Status save_file_atomically(const std::string& path, std::span<const std::string_view> parts,
                            const BeforeRename& before_rename = nullptr);
// The prefix of the temporary files a save of `name` creates, recognisable after a crash.
std::string temporary_prefix(std::string_view name);
// A new temporary for `name` in folder (O_EXCL, never following a link), locked while its
// writer lives so that a sweep by another instance leaves it alone.
Result<Fd> create_temporary(const std::string& folder, std::string_view name, mode_t mode, std::string& path_out);
// Removes the leftovers of interrupted saves and imports in folder: regular files named
// exactly as create_temporary names them, and no longer locked by a living writer.
void remove_stray_temporaries(const std::string& folder);
// Gives a new file the owner and group of the file it replaces, where the system allows.
Status keep_owner(int fd, uid_t uid, gid_t gid);

}  // namespace zent
