/*
 * Gives the core its extra system calls with POSIX and standard C++ alone; what cannot be had this
 * way is refused with ENOSYS or does nothing. The two lock functions share one table of held files
 * behind a mutex: open_locked enters a file once fcntl has granted its lock, and close_locked
 * takes the entry out before closing the descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "lib/os/check_then_rename.hpp"
#include "lib/os/os.hpp"

namespace zent::os {

std::string error_description(int error_number) { return std::generic_category().message(error_number); }

int rename_no_replace(const char* from, const char* to) { return check_then_rename(from, to); }

int open_beneath(int, const char*) {
    errno = ENOSYS;
    return -1;
}

namespace {

// The files this process holds, by identity: fcntl would grant a second holder here.
struct Held {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, int> files;
};

Held& held() {
    static Held instance;
    return instance;
}

}  // namespace

int open_locked(const char* path) {
    Held& locks = held();
    const std::lock_guard guard(locks.mutex);
    struct stat st;
    if (::lstat(path, &st) == 0 && locks.files.contains({st.st_dev, st.st_ino})) {
        errno = EWOULDBLOCK;
        return -1;
    }
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fstat(fd, &st) != 0 || ::fcntl(fd, F_SETLK, &whole) != 0) {
        // The error is kept before close, which may change errno. fcntl may report another holder
        // as EACCES or EAGAIN; callers get EWOULDBLOCK for both.
        const int error = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // By now st comes from fstat on fd, so the key is the locked file itself, even one this call
    // created.
    locks.files[{st.st_dev, st.st_ino}] = fd;
    return fd;
}

void close_locked(int fd) {
    if (fd < 0) return;
    Held& locks = held();
    const std::lock_guard guard(locks.mutex);
    std::erase_if(locks.files, [fd](const auto& entry) { return entry.second == fd; });
    ::close(fd);
}

void write_behind(int, std::uint64_t, std::uint64_t) {}

const void* find_last_byte(const void* data, int byte, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (bytes[--size] == static_cast<unsigned char>(byte)) return bytes + size;
    }
    return nullptr;
}

}  // namespace zent::os
