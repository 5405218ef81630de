#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/os/check_then_rename.hpp"
#include "lib/os/os.hpp"

namespace zent::os {

std::string error_description(int error_number) {
    char buffer[256];
    // GNU strerror_r: returns the message, which may or may not live in buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // A file system without RENAME_NOREPLACE.
    return errno == EINVAL ? check_then_rename(from, to) : -1;
}

int open_beneath(int dir_fd, const char* relative) {
#ifdef SYS_openat2
    open_how how{};
    // Never waits: opening a FIFO for reading would block until a writer comes, and this
    // runs on the window's thread. What is not a regular file is refused after fstat.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how));
    if (fd >= 0 || errno != ENOSYS) return fd;
#endif
    errno = ENOSYS;
    return -1;
}

int open_locked(const char* path) {
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

void close_locked(int fd) {
    if (fd >= 0) ::close(fd);
}

void write_behind(int fd, std::uint64_t offset, std::uint64_t length) {
    // Failures are left to the final fsync, which reports them.
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
    if (offset >= length)
        ::sync_file_range(fd, static_cast<off_t>(offset - length), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

const void* find_last_byte(const void* data, int byte, std::size_t size) { return ::memrchr(data, byte, size); }

}  // namespace zent::os
