#pragma once
// The core's calls that POSIX does not name. os/linux.cpp makes them with Linux's own
// system calls; os/posix.cpp gives the same contracts with POSIX alone, so the core
// builds on any POSIX system (cmake -DZENT_POSIX_ONLY=ON forces it here, for the tests).
#include <cstddef>
#include <string>

namespace zent::os {

// The system's description of an error number, e.g. "No such file or directory".
std::string error_description(int error_number);

// Renames from to to unless to exists. 0 when done; else -1 with errno, EEXIST when to
// exists. Where the system cannot refuse atomically it looks first, then renames, so
// callers keep their own writers out with a lock.
int rename_no_replace(const char* from, const char* to);

// Opens relative read-only below the folder dir_fd, never leaving it and following no
// symbolic link, and without waiting on a FIFO. -1 with errno ENOSYS when the system cannot promise that in one call.
int open_beneath(int dir_fd, const char* relative);

// Takes an exclusive lock on the open file fd, without waiting; it lasts until fd is closed.
// 0 when taken; -1 with errno EWOULDBLOCK when another holder has it. Linux locks the open
// file (flock), so a second open of the file in the same process is kept out too; the
// POSIX fallback locks per process (fcntl, fd open for writing), keeping out other
// processes only.
int lock_exclusive(int fd);

// The last byte equal to byte among the size bytes at data, or nullptr.
const void* find_last_byte(const void* data, int byte, std::size_t size);

}  // namespace zent::os
