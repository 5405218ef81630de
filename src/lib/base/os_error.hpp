#pragma once
// Failures as the English text the UI shows and tests against.
#include <string>
#include <string_view>

#include "lib/base/result.hpp"

namespace zent {

// "No such file or directory (os error 2)": the system's description, then the number.
std::string os_error_text(int error_number);
// The code callers tell the error number's failure by.
ErrorCode os_error_code(int error_number);
inline Error os_error(int error_number) { return Error{os_error_text(error_number), os_error_code(error_number)}; }

inline constexpr std::string_view nul_in_path_text = "file name contained an unexpected NUL byte";
inline Error nul_error() { return Error{std::string(nul_in_path_text), ErrorCode::InvalidPath}; }

// A FIFO, socket or device in place of a file: reading it could wait forever.
inline constexpr std::string_view not_regular_file_text = " is not a regular file";
inline Error not_regular_file(std::string_view path) {
    return Error{std::string(path) + std::string(not_regular_file_text), ErrorCode::NotRegularFile};
}

inline constexpr std::string_view utf8_error_text = "stream did not contain valid UTF-8";
inline Error utf8_error() { return Error{std::string(utf8_error_text), ErrorCode::InvalidUtf8}; }

// Paths reach the kernel as C strings, so an embedded NUL would silently cut them short.
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace zent
