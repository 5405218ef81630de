#pragma once
// The file service around the working directory: six commands, each a typed function.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "result.hpp"

namespace zent {

// The success reply of set_directory, write_file, update_file and delete_file.
struct MessageReply {
    std::string message;
};
void to_json(nlohmann::json& j, const MessageReply& reply);
void to_json(nlohmann::ordered_json& j, const MessageReply& reply);

Result<std::string> ensure_directory_exists(std::string_view path);
Result<MessageReply> set_directory(AppState& state, std::string_view path);
Result<std::string> read_file(AppState& state, std::string_view filename);
Result<MessageReply> write_file(AppState& state, std::string_view filename, std::string_view content);
Result<MessageReply> update_file(AppState& state, std::string_view filename, std::string_view content);
Result<MessageReply> delete_file(AppState& state, std::string_view filename);

// Helpers shared with search and media; callers hold the AppState lock.

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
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
// The directory joined with one more component the way file-system paths join.
std::string join_path(const std::string& directory, std::string_view name);
// The whole file, or the OS error text ("stream did not contain valid UTF-8" is the caller's).
Status read_whole_file(const std::string& path, std::string& out);
// Creates path and its missing parents; an existing directory is success.
Status create_directories(const std::string& path);

// Replaces the file at path (through symlinks) with content without ever truncating it in
// place: temporary file in the same folder, fsync, rename, fsync of the folder.
Status save_file_atomically(const std::string& path, std::string_view content);
// The prefix of the temporary files a save of `name` creates, recognisable after a crash.
std::string temporary_prefix(std::string_view name);

// Rust-Debug-like quoting used by the set_directory diagnostic line.
std::string debug_quote(std::string_view text);

}  // namespace zent
