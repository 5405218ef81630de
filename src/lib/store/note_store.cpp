/*
 * Carries out the commands on notes in the working directory: set the folder, read, save, append
 * and delete. Saves go through save_locked, apart from append_to_note, which runs its own
 * read-and-save loop. Reads and saves record the version they saw in the shared AppState, while
 * appended text is left unrecorded so that it shows up as an outside change. The state's mutex is
 * held from resolving a name to the end of a save, so two saves in this process cannot interleave;
 * other programs are caught by comparing file identities just before the rename.
 */
#include "lib/store/note_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/store/files.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

// Works on bytes: controls are escaped and other bytes are copied as they are, so multi-byte UTF-8
// text stays readable. The `continue` in each case goes on with the outer loop and skips the
// control handling below.
std::string debug_quote(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            case '\n': out += "\\n"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        // One past the last Unicode code point, so it can never equal a real control value.
        std::uint32_t control = 0x110000;  // none
        if (c < 0x20 || c == 0x7F) control = c;
        // C1 controls U+0080..U+009F arrive as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                control = next;
                ++i;
            }
        }
        if (control != 0x110000) {
            out += "\\u{";
            if (control >= 0x10) out += hex[control >> 4];
            out += hex[control & 0xF];
            out += '}';
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

Result<std::string> ensure_directory_exists(std::string_view path) {
    const std::string text(path);
    if (Status created = create_directories(text); !created)
        return Error{"Failed to create directory " + text + ": " + created.error(), created.code()};
    return "Directory ensured: " + text;
}

Result<MessageReply> set_directory(AppState& state, std::string_view path) {
    std::fprintf(stderr, "[src/lib/note_store.cpp:%d] &path = %s\n", __LINE__, debug_quote(path).c_str());
    {
        std::lock_guard lock(state.mutex());
        // Stored as given, even when empty or holding a NUL; only the cleanup below is skipped for
        // such paths. Nothing here creates the folder.
        state.directory() = std::string(path);
        // The folder is known from here on: what interrupted saves and imports left
        // behind goes now, before a sync tool uploads it.
        if (!path.empty() && !holds_nul(path)) {
            remove_stray_temporaries(state.directory());
            remove_stray_temporaries(join_path(state.directory(), "media"));
        }
    }
    return MessageReply{"Directory path set successfully"};
}

namespace {

// Reads the file and remembers the version read; callers hold the lock.
Status read_and_remember(AppState& state, const std::string& path, std::string& text, FileIdentity& identity) {
    if (Status read = read_whole_file(path, text, &identity); !read) return read;
    if (!is_valid_utf8(text)) {
        // Emptied so the caller is not left with bytes that failed the check. On either failure
        // nothing is remembered, so the state knows only versions whose text was handed out.
        text.clear();
        return utf8_error();
    }
    state.remember_identity(path, identity);
    state.remember_note_file(path);
    return ok_status();
}

// A program appended to the version a save replaced after the save had checked it (a log
// written with >>, between the check and the rename): the appended bytes are written after
// the saved text in a save of their own, which the watch then reports like any outside
// change, so the page takes them in. Nothing is done for a version changed otherwise.
void carry_over_late_append(const std::string& path, int replaced, const FileIdentity& expected,
                            std::span<const std::string_view> parts, const FileIdentity& written) {
    struct stat st;
    // The descriptor still refers to the old file although its name now belongs to the new one, so
    // fstat sees what was written there late.
    if (::fstat(replaced, &st) != 0 || FileIdentity::of(st) == expected) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size <= expected.size) return;
    // Only the tail past the checked size is taken: with 100 bytes expected and 112 found, 12
    // bytes are read from offset 100. A short read gives up rather than carry over a partial tail.
    std::string late(size - expected.size, '\0');
    if (::pread(replaced, late.data(), late.size(), static_cast<off_t>(expected.size)) !=
        static_cast<ssize_t>(late.size()))
        return;
    std::vector<std::string_view> with_late(parts.begin(), parts.end());
    const bool ends_line = parts.empty() || parts.back().empty() || parts.back().back() == '\n';
    // Keeps the late text on a line of its own: saved "abc" and late "x\n" become "abc\nx\n".
    if (!ends_line) with_late.emplace_back("\n");
    with_late.emplace_back(late);
    (void)save_file_atomically(path, with_late, [&](const FileIdentity&) -> Status {
        if (identity_at(path) != written) return Error{"changed"};
        return ok_status();
    });
}

// Every save of the program, checked against `expected` when given. The version written
// is remembered before the rename, so a watcher never mistakes our own save for another's.
Result<MessageReply> save_locked(AppState& state, SaveMode mode, std::string_view filename,
                                 std::span<const std::string_view> parts, const FileIdentity* expected) {
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    if (!path) return path.failure();
    if (mode == SaveMode::Update) {
        // Checked under the same holding of the lock as the save, so nothing comes between.
        struct stat st;
        // c_str() ends at the first NUL, so without this test stat would look at a shorter name
        // than the one given.
        if (holds_nul(path.value()) || ::stat(path.value().c_str(), &st) != 0)
            return Error{"File not found", ErrorCode::NotFound};
    }
    FileIdentity written;
    // The version replaced stays open: a program that appends in place between the check
    // and the rename writes into it, and what it wrote is carried over below.
    Result<Fd> replaced = expected != nullptr ? open_regular_file(path.value()) : Result<Fd>(Fd());
    const auto before_rename = [&](const FileIdentity& identity) -> Status {
        if (expected != nullptr && identity_at(path.value()) != *expected)
            return Error{changed_on_disk_text(filename), ErrorCode::ChangedOnDisk};
        state.remember_identity(path.value(), identity);
        state.remember_note_file(path.value());
        written = identity;
        return ok_status();
    };
    if (Status saved = save_file_atomically(path.value(), parts, before_rename); !saved) return saved.failure();
    MessageReply reply{mode == SaveMode::Update ? "File updated successfully" : "File written successfully", {}};
    if (expected != nullptr) reply.identity = written.to_string();
    // The file is opened only when `expected` is given, so a valid descriptor here also means that
    // `*expected` may be dereferenced.
    if (replaced && replaced.value().get() >= 0)
        carry_over_late_append(path.value(), replaced.value().get(), *expected, parts, written);
    return reply;
}

}  // namespace

Result<AppendedNote> append_to_note(AppState& state, const std::string& path,
                                    const std::function<std::string(std::string_view text)>& addition) {
    std::lock_guard lock(state.mutex());
    if (holds_nul(path)) return nul_error();
    constexpr int kAttempts = 5;
    // The lock is held across all attempts, and `addition` runs again on each one with the newly
    // read text, so it must tolerate up to five calls.
    for (int attempt = 1;; ++attempt) {
        auto text = std::make_shared<std::string>();
        // Stays empty when the note does not exist. If another program creates it before the
        // rename, the comparison below sees a version where none was expected and the loop starts
        // over.
        std::optional<FileIdentity> expected;
        if (identity_at(path)) {
            FileIdentity read;
            if (Status status = read_whole_file(path, *text, &read); !status) return status.failure();
            if (!is_valid_utf8(*text)) return utf8_error();
            expected = read;
        }
        AppendedNote note{text, addition(*text), {}};
        // Views into `text` and `note.addition`; both must stay alive and unmodified until the
        // save returns.
        const std::string_view parts[] = {*text, note.addition};
        // A note created meanwhile, or changed since it was read, is read again.
        Status saved = save_file_atomically(path, parts, [&](const FileIdentity& written) -> Status {
            if (identity_at(path) != expected) return Error{"changed", ErrorCode::ChangedOnDisk};
            note.identity = written.to_string();
            return ok_status();
        });
        if (saved) return note;
        // Only a changed note is worth another attempt; other errors return at once. The fifth
        // change in a row is reported with the full message instead of the short internal one.
        if (saved.code() != ErrorCode::ChangedOnDisk || attempt == kAttempts) {
            if (saved.code() == ErrorCode::ChangedOnDisk)
                return Error{changed_on_disk_text(path), ErrorCode::ChangedOnDisk};
            return saved.failure();
        }
    }
}

std::string changed_on_disk_text(std::string_view filename) {
    return std::string(filename) + " changed on disk since it was last read";
}

Result<std::string> read_file(AppState& state, std::string_view filename) {
    Result<IdentifiedText> read = read_file_with_identity(state, filename);
    if (!read) return read.failure();
    return std::move(read.value().content);
}

Result<IdentifiedText> read_file_with_identity(AppState& state, std::string_view filename) {
    Result<LockedPath> path = lock_and_resolve(state, filename);
    if (!path) return path.failure();
    IdentifiedText text;
    FileIdentity identity;
    if (Status read = read_and_remember(state, path.value().path, text.content, identity); !read) return read.failure();
    text.identity = identity.to_string();
    return text;
}

Result<MessageReply> write_file(AppState& state, std::string_view filename, std::string_view content) {
    std::lock_guard lock(state.mutex());
    // The text travels as a span of one part. The null `expected` turns off both the version check
    // and the carrying over of late appends.
    return save_locked(state, SaveMode::Write, filename, {&content, 1}, nullptr);
}

Result<MessageReply> update_file(AppState& state, std::string_view filename, std::string_view content) {
    std::lock_guard lock(state.mutex());
    return save_locked(state, SaveMode::Update, filename, {&content, 1}, nullptr);
}

Result<MessageReply> update_file(AppState& state, std::string_view filename,
                                 const std::vector<std::string_view>& parts) {
    std::lock_guard lock(state.mutex());
    return save_locked(state, SaveMode::Update, filename, parts, nullptr);
}

Result<MessageReply> save_if_unchanged(AppState& state, SaveMode mode, std::string_view filename,
                                       std::string_view content, const FileIdentity& expected) {
    std::lock_guard lock(state.mutex());
    return save_locked(state, mode, filename, {&content, 1}, &expected);
}

Result<MessageReply> save_if_unchanged(AppState& state, SaveMode mode, std::string_view filename,
                                       const std::vector<std::string_view>& parts, const FileIdentity& expected) {
    std::lock_guard lock(state.mutex());
    return save_locked(state, mode, filename, parts, &expected);
}

bool replaced_since(AppState& state, std::string_view filename, const FileIdentity& expected) {
    Result<LockedPath> path = lock_and_resolve(state, filename);
    if (!path) return false;
    // A name that does not resolve or a missing file gives false here, although save_if_unchanged
    // would refuse a missing file as changed.
    const std::optional<FileIdentity> now = identity_at(path.value().path);
    return now && *now != expected;
}

Result<MessageReply> delete_file(AppState& state, std::string_view filename) {
    Result<LockedPath> locked = lock_and_resolve(state, filename);
    if (!locked) return locked.failure();
    const std::string& path = locked.value().path;
    if (holds_nul(path)) return nul_error();
    struct stat st;
    // lstat looks at a link itself, so deleting a symbolic link removes the link and leaves its
    // target. Directories and failed lookups pass on to unlink, whose own error is then reported;
    // sockets, pipes and devices are refused here because unlink would remove them.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
        return not_regular_file(path);
    if (::unlink(path.c_str()) != 0) return os_error(errno);
    return MessageReply{"File deleted successfully"};
}

}  // namespace zent
