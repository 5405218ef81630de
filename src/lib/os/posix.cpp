#include <cerrno>
#include <system_error>

#include "lib/os/os.hpp"

namespace zent::os {

std::string error_description(int error_number) { return std::generic_category().message(error_number); }

int rename_no_replace(const char*, const char*) {
    errno = EINVAL;
    return -1;
}

int open_beneath(int, const char*) {
    errno = ENOSYS;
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
