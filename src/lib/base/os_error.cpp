#include "lib/os_error.hpp"

#include "lib/os/os.hpp"

namespace zent {

std::string os_error_text(int error_number) {
    return os::error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace zent
