#pragma once
// The core's calls that POSIX does not name. os/linux.cpp makes them with Linux's own
// system calls; os/posix.cpp gives the same contracts with POSIX alone, so the core
// builds on any POSIX system (cmake -DZENT_POSIX_ONLY=ON forces it here, for the tests).
#include <cstddef>
#include <cstdint>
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

// Opens path for writing (creating it, mode 0600, never through a symbolic link) and takes
// an exclusive lock on it without waiting; the lock lasts until close_locked. The open
// descriptor, or -1 with errno: EWOULDBLOCK when another holder has it, in this process
// too. Linux locks the open file (flock). The POSIX fallback locks per process (fcntl),
// so it keeps its own holders apart by the file's identity and never opens a held file a
// second time: closing any descriptor of it would drop the process's lock.
int open_locked(const char* path);
void close_locked(int fd);

// Hands the length bytes written at offset of fd to the disk without waiting for them, and
// waits for the same length before offset, if any: a long write then goes to the disk as
// it is made, with little left for the final fsync and never piling up as dirty pages the
// system makes the writer wait for. No guarantee of durability: fsync still gives that.
// Does nothing where the system has no such call.
void write_behind(int fd, std::uint64_t offset, std::uint64_t length);

// The last byte equal to byte among the size bytes at data, or nullptr.
const void* find_last_byte(const void* data, int byte, std::size_t size);

}  // namespace zent::os
