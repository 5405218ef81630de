/*
 * Turns an errno value into text for the user and a coarse code, so callers can branch without
 * parsing the words.
 */
#include "lib/base/os_error.hpp"

#include <cerrno>

#include "lib/os/os.hpp"

namespace zent {

std::string os_error_text(int error_number) {
    return os::error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

ErrorCode os_error_code(int error_number) {
    switch (error_number) {
        case ENOENT: return ErrorCode::NotFound;
        case EISDIR: return ErrorCode::NotRegularFile;
        case EEXIST: return ErrorCode::Exists;
        // Other numbers can be told apart only by the text.
        default: return ErrorCode::OsError;
    }
}

}  // namespace zent
