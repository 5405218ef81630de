#pragma once
// The note's own commands on the working directory, each a typed function.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.hpp"
#include "lib/store/app_state.hpp"
#include "lib/store/file_identity.hpp"

namespace zent {

// The success reply of set_directory, write_file, update_file and delete_file. A save
// that named the version it was made against also learns the version it wrote.
struct MessageReply {
    std::string message;
    std::optional<std::string> identity = std::nullopt;
};

Result<std::string> ensure_directory_exists(std::string_view path);
Result<MessageReply> set_directory(AppState& state, std::string_view path);
Result<std::string> read_file(AppState& state, std::string_view filename);
Result<MessageReply> write_file(AppState& state, std::string_view filename, std::string_view content);
Result<MessageReply> update_file(AppState& state, std::string_view filename, std::string_view content);
// The same, with the text given as parts written one after another: a large note held as a
// base and its changes is saved without being built whole.
Result<MessageReply> update_file(AppState& state, std::string_view filename,
                                 const std::vector<std::string_view>& parts);

// The text of a file and the version it was read from.
struct IdentifiedText {
    std::string content;
    std::string identity;
};
Result<IdentifiedText> read_file_with_identity(AppState& state, std::string_view filename);

// A save that must not replace a version its sender has not seen: the file on disk must
// still be `expected` right before the rename, or nothing is replaced and the reply is
// changed_on_disk_text(filename). A missing file counts as changed.
enum class SaveMode { Write, Update };
Result<MessageReply> save_if_unchanged(AppState& state, SaveMode mode, std::string_view filename,
                                       std::string_view content, const FileIdentity& expected);
Result<MessageReply> save_if_unchanged(AppState& state, SaveMode mode, std::string_view filename,
                                       const std::vector<std::string_view>& parts, const FileIdentity& expected);
std::string changed_on_disk_text(std::string_view filename);
// True when the file is there and is not the version `expected`: a save checked against it
// would be refused.
bool replaced_since(AppState& state, std::string_view filename, const FileIdentity& expected);
Result<MessageReply> delete_file(AppState& state, std::string_view filename);

// A note that got text at its end from outside the page: what it held, what was added and
// the version written.
struct AppendedNote {
    std::shared_ptr<const std::string> before;
    std::string addition;
    std::string identity;
};
// Adds `addition(text)` at the end of the note at `path` (a missing note starts empty) in
// one atomic save that replaces only the version it read: when another program changes
// the note in between, it reads again, a few times. The version written is not
// remembered, so that a page following the note takes it in like any outside change.
// Fails with nothing written when the note is not a regular file, not UTF-8 or unreadable.
Result<AppendedNote> append_to_note(AppState& state, const std::string& path,
                                    const std::function<std::string(std::string_view text)>& addition);

// Rust-Debug-like quoting used by the set_directory diagnostic line.
std::string debug_quote(std::string_view text);

}  // namespace zent
