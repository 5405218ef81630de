/*
 * Reads, writes, updates and deletes notes under the working directory held in AppState. Commands
 * that take a file name lock the state's mutex, turn the name into a path with
 * resolve_in_directory and then touch the disk. The helpers take no lock themselves, so they can
 * run while a command holds it. Saves go through save_file_atomically, which fills a temporary
 * file beside the target and renames it into place, so a reader opening the note finds the old
 * text or the new one, not a mixture.
 */
#include "lib/note_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace zent {

namespace {

std::string refusal(std::string_view filename, std::string_view reason) {
    std::string text = "Refused file name \"";
    text += filename;
    text += "\": ";
    text += reason;
    return text;
}

std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // After trailing slashes are dropped, "a.md" gives ".", "/a.md" gives "/" and "/n/a.md" gives
    // "/n".
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// Unlike parent_of, this keeps trailing slashes in play: "n/" gives an empty name, which
// save_file_atomically refuses as a directory.
std::string_view base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Follows a chain of symlinks to the path a save must replace; a missing end is fine
// (the save creates it, as writing through a dangling link would).
Result<std::string> final_target(std::string path) {
    // The hop limit ends a loop of links, which would otherwise be followed forever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return os_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        // Some file systems report a size of 0 for a link, hence the fallback length. readlink
        // adds no NUL, so the string is cut to the returned length afterwards.
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return os_error(errno);
        link.resize(static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it, not from the process's working
        // directory: "/n/a.md" linking to "b.md" leads to "/n/b.md".
        path = (!link.empty() && link.front() == '/') ? link : join_path(parent_of(path), link);
    }
    return os_error(ELOOP);
}

// Leftovers of a save that was killed between creating and renaming its temporary file.
void remove_stale_temporaries(const std::string& folder, std::string_view name) {
    DIR* dir = ::opendir(folder.c_str());
    // Cleaning up is best effort: a folder that cannot be opened is left for the save itself to
    // report.
    if (dir == nullptr) return;
    const std::string prefix = temporary_prefix(name);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entry_name(entry->d_name);
        // The 6 must match the suffix length in create_temporary. write_file and update_file hold
        // the state's lock, which keeps one from deleting the other's temporary file while it is
        // in use.
        if (entry_name.size() == prefix.size() + 6 && entry_name.starts_with(prefix))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        // write may take just part of the data: if 4 of 10 bytes go out, the loop goes on with the
        // remaining 6. An interrupted call is repeated.
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

// Creates the temporary file with a fresh random suffix; never follows or reuses an entry.
Result<int> create_temporary(const std::string& folder, const std::string& prefix, mode_t mode,
                             std::string& path_out) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on first use, needs no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // Subtracting 1 keeps the array's terminating NUL out of the choice, leaving 62
        // characters.
        for (int k = 0; k < 6; ++k) name += alphabet[random() % (sizeof alphabet - 1)];
        path_out = join_path(folder, name);
        const int fd = ::open(path_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        // A name already in use is worth another try with a new suffix; other errors would just
        // repeat. On success path_out names the created file, which the caller needs for renaming
        // or removing it.
        if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
}

}  // namespace

void to_json(nlohmann::json& j, const MessageReply& reply) { j = nlohmann::json{{"message", reply.message}}; }
void to_json(nlohmann::ordered_json& j, const MessageReply& reply) {
    j = nlohmann::ordered_json{{"message", reply.message}};
}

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
        // One above the highest Unicode code point, so no real character can equal it.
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

std::string join_path(const std::string& directory, std::string_view name) {
    // An absolute name replaces the directory altogether. An empty name still gets the separator:
    // "/n" and "" give "/n/".
    if (!name.empty() && name.front() == '/') return std::string(name);
    if (directory.empty()) return std::string(name);
    std::string path = directory;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

Result<std::string> resolve_in_directory(const std::string& directory, std::string_view filename) {
    // This has to come before join_path, which would let an absolute name take the directory's
    // place.
    if (!filename.empty() && filename.front() == '/')
        return Error{refusal(filename, "it must be relative to the notes folder")};
    std::size_t start = 0;
    while (start <= filename.size()) {
        const auto end = std::min(filename.find('/', start), filename.size());
        // Whole components are compared, so "a/../b" is refused while "a..b" passes.
        if (filename.substr(start, end - start) == "..")
            return Error{refusal(filename, "\"..\" would leave the notes folder")};
        start = end + 1;
    }
    return join_path(directory, filename);
}

Status read_whole_file(const std::string& path, std::string& out) {
    if (holds_nul(path)) return nul_error();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return os_error(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    out.clear();
    std::size_t size = 0;
    // The extra byte lets the end of the file show without growing the buffer: for 10 bytes the
    // buffer is 11, the first read can fill 10 and the next returns 0. The size is a starting
    // guess, as the loop doubles the buffer when it is full. It also keeps an empty file's buffer
    // above zero, which doubling needs.
    std::size_t capacity = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    out.resize(capacity);
    for (;;) {
        if (size == out.size()) out.resize(out.size() * 2);
        const ssize_t got = ::read(fd.get(), out.data() + size, out.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return os_error(errno);
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    out.resize(size);
    return ok_status();
}

Status create_directories(const std::string& path) {
    if (path.empty()) return ok_status();
    if (holds_nul(path)) return nul_error();
    if (::mkdir(path.c_str(), 0777) == 0) return ok_status();
    // Saved at once, because the stat in is_directory can overwrite errno.
    const int first_error = errno;
    if (first_error != ENOENT) {
        if (is_directory(path)) return ok_status();
        return os_error(first_error);
    }
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    // The recursion ends at the root or at a relative path's first component, neither of which has
    // a parent to create.
    if (slash != std::string_view::npos && slash > 0) {
        if (Status parent = create_directories(std::string(trimmed.substr(0, slash))); !parent) return parent;
    }
    // The second attempt may find that another process has just made the directory, which counts
    // as success.
    if (::mkdir(path.c_str(), 0777) == 0 || is_directory(path)) return ok_status();
    return os_error(errno);
}

std::string temporary_prefix(std::string_view name) {
    // Keep within NAME_MAX (255) with room for the dot, the marker and the suffix.
    std::string prefix = ".";
    // The longest result is 1 + 200 + 10 = 211 bytes, and the six random characters bring a
    // temporary name to 217.
    prefix += name.substr(0, 200);
    prefix += ".zent-tmp-";
    return prefix;
}

Status save_file_atomically(const std::string& path, std::string_view content) {
    if (holds_nul(path)) return nul_error();
    if (path.empty()) return os_error(ENOENT);  // what opening "" for writing reports
    // Renaming onto a symlink would replace the link itself, so the save aims at the path the link
    // leads to.
    Result<std::string> resolved = final_target(path);
    if (!resolved) return Error{resolved.error()};
    const std::string& target = resolved.value();

    // New files: read and write for everyone, less the umask (applied by open).
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        // A rename needs no write permission on the note itself; a note made read-only
        // must still refuse the save, as opening it for writing would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type.
        mode = st.st_mode & 07777;
        keep_mode = true;
    }

    // The temporary file goes in the target's own folder because a rename cannot cross file
    // systems.
    const std::string folder = parent_of(target);
    const std::string_view name = base_name(target);
    if (name.empty()) return os_error(EISDIR);
    remove_stale_temporaries(folder, name);

    std::string temporary;
    // Passing the note's mode here means the temporary file never grants more than the note does,
    // even before fchmod restores bits the umask removed.
    Result<int> created = create_temporary(folder, temporary_prefix(name), mode, temporary);
    if (!created) return Error{created.error()};
    Fd fd(created.value());
    // The argument is built first, so errno is read before cleaning up can change it.
    auto fail = [&](Status failure) -> Status {
        // Does nothing if close_checked has already run, so the descriptor is not closed twice.
        fd.reset();
        ::unlink(temporary.c_str());
        return failure;
    };

    // open() applied the umask; an existing note keeps exactly its own mode.
    if (keep_mode && ::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
    if (Status written = write_all(fd.get(), content); !written) return fail(std::move(written));
    // The data must reach the disk before the rename; otherwise a power loss could leave the
    // note's name on an incomplete file.
    if (::fsync(fd.get()) != 0) return fail(os_error(errno));
    if (const int error_number = fd.close_checked(); error_number != 0) return fail(os_error(error_number));
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));

    // Make the rename itself durable.
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An error from here on means the new text is already in place but its rename may not survive
    // a power loss. The temporary name is gone, so there is nothing to remove.
    if (directory.get() < 0) return os_error(errno);
    if (::fsync(directory.get()) != 0) return os_error(errno);
    return ok_status();
}

// The path is used as given, not joined to the working directory, so no state or lock is involved.
Result<std::string> ensure_directory_exists(std::string_view path) {
    const std::string text(path);
    if (Status created = create_directories(text); !created)
        return Error{"Failed to create directory " + text + ": " + created.error()};
    return "Directory ensured: " + text;
}

Result<MessageReply> set_directory(AppState& state, std::string_view path) {
    // __LINE__ puts this line's number in the message, so adding lines above changes the output.
    // Quoting keeps a path with newlines on one line.
    std::fprintf(stderr, "[src/lib/note_store.cpp:%d] &path = %s\n", __LINE__, debug_quote(path).c_str());
    {
        std::lock_guard lock(state.mutex());
        // Stored without a look at the disk; a folder that does not exist shows up as an error
        // when a later command uses it.
        state.directory() = std::string(path);
    }
    return MessageReply{"Directory path set successfully"};
}

Result<std::string> read_file(AppState& state, std::string_view filename) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    if (!path) return path;
    std::string text;
    if (Status read = read_whole_file(path.value(), text); !read) return Error{read.error()};
    // The reply is text, so a file with invalid UTF-8 is refused whole rather than returned with
    // replaced characters.
    if (!is_valid_utf8(text)) return Error{std::string(utf8_error_text)};
    return text;
}

// Creates the note or replaces it, but does not create missing folders in its name; the save then
// fails when it opens its temporary file.
Result<MessageReply> write_file(AppState& state, std::string_view filename, std::string_view content) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    if (!path) return Error{path.error()};
    if (Status saved = save_file_atomically(path.value(), content); !saved) return Error{saved.error()};
    return MessageReply{"File written successfully"};
}

Result<MessageReply> update_file(AppState& state, std::string_view filename, std::string_view content) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    if (!path) return Error{path.error()};
    // Checked under the same holding of the lock as the save, so nothing comes between.
    struct stat st;
    // stat follows links, so a dangling link is "File not found" here, while write_file would
    // create the file it points to. Other stat failures give the same text.
    if (holds_nul(path.value()) || ::stat(path.value().c_str(), &st) != 0) return Error{"File not found"};
    if (Status saved = save_file_atomically(path.value(), content); !saved) return Error{saved.error()};
    return MessageReply{"File updated successfully"};
}

Result<MessageReply> delete_file(AppState& state, std::string_view filename) {
    std::lock_guard lock(state.mutex());
    Result<std::string> path = resolve_in_directory(state.directory(), filename);
    if (!path) return Error{path.error()};
    // c_str() would end at an embedded NUL, and unlink would then delete a different, shorter
    // name.
    if (holds_nul(path.value())) return nul_error();
    // unlink removes the name itself: for a symlink the link goes and its target stays, whereas a
    // save writes through to the target.
    if (::unlink(path.value().c_str()) != 0) return os_error(errno);
    return MessageReply{"File deleted successfully"};
}

}  // namespace zent
