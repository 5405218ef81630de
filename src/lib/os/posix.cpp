#include <fcntl.h>

#include <cerrno>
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

int lock_exclusive(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &whole) == 0) return 0;
    if (errno == EACCES || errno == EAGAIN) errno = EWOULDBLOCK;
    return -1;
}

const void* find_last_byte(const void* data, int byte, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (bytes[--size] == static_cast<unsigned char>(byte)) return bytes + size;
    }
    return nullptr;
}

}  // namespace zent::os
