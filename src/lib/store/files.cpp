#include "lib/store/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/os/os.hpp"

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
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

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
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return os_error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) return os_error(errno);
        link.resize(static_cast<std::size_t>(length));
        path = (!link.empty() && link.front() == '/') ? link : join_path(parent_of(path), link);
    }
    return os_error(ELOOP);
}

constexpr std::string_view temporary_marker = ".zent-tmp-";
constexpr std::size_t temporary_suffix_length = 6;
constexpr char temporary_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// ".<name>.zent-tmp-XXXXXX", exactly as create_temporary names its files.
bool is_temporary_name(std::string_view entry) {
    const std::size_t fixed = temporary_marker.size() + temporary_suffix_length;
    if (entry.size() < 2 + fixed || entry.front() != '.') return false;
    if (entry.substr(entry.size() - fixed, temporary_marker.size()) != temporary_marker) return false;
    const std::string_view suffix = entry.substr(entry.size() - temporary_suffix_length);
    return suffix.find_first_not_of(temporary_alphabet) == std::string_view::npos;
}

// Removes the temporaries in folder whose names start with prefix (all when it is empty).
// Only regular files that no living writer holds locked go: a killed writer's lock is gone.
void remove_temporaries(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || !is_temporary_name(name)) continue;
        Fd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// A note of hundreds of megabytes is written in steps of this size, each handed to the disk
// as soon as it is written (os::write_behind): measured on a 600 MB note on a loaded
// machine, a save took 3.5 to 4 s written whole and then flushed, 1.7 to 2.3 s in steps.
constexpr std::size_t kWriteStep = 8u << 20;

Status write_parts(int fd, std::span<const std::string_view> parts) {
    std::uint64_t offset = 0;
    std::uint64_t handed = 0;
    for (std::string_view part : parts) {
        while (!part.empty()) {
            const std::size_t room = kWriteStep - static_cast<std::size_t>(offset - handed);
            const std::string_view step = part.substr(0, room);
            if (Status written = write_all(fd, step); !written) return written;
            part.remove_prefix(step.size());
            offset += step.size();
            if (offset - handed == kWriteStep) {
                os::write_behind(fd, handed, kWriteStep);
                handed = offset;
            }
        }
    }
    return ok_status();
}

}  // namespace

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok_status();
}

Result<std::string> resolve_in_directory(const std::string& directory, std::string_view filename) {
    if (!filename.empty() && filename.front() == '/')
        return Error{refusal(filename, "it must be relative to the notes folder"), ErrorCode::InvalidPath};
    std::size_t start = 0;
    while (start <= filename.size()) {
        const auto end = std::min(filename.find('/', start), filename.size());
        if (filename.substr(start, end - start) == "..")
            return Error{refusal(filename, "\"..\" would leave the notes folder"), ErrorCode::InvalidPath};
        start = end + 1;
    }
    return join_path(directory, filename);
}

Result<Fd> open_regular_file(const std::string& path, FinalLink link) {
    if (holds_nul(path)) return nul_error();
    // Looked at first, so that nothing but a regular file is ever opened; checked again on
    // the open descriptor, in case the entry was swapped in between.
    auto refusal = [&](const struct stat& st) -> std::optional<Error> {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);  // what reading a folder reports
        if (!S_ISREG(st.st_mode)) return not_regular_file(path);
        return std::nullopt;
    };
    struct stat st;
    const int looked = link == FinalLink::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (looked != 0) return os_error(errno);
    if (auto refused = refusal(st)) return *refused;
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    Fd fd(::open(path.c_str(), flags));
    if (fd.get() < 0) return errno == ELOOP && link == FinalLink::Refuse ? not_regular_file(path) : os_error(errno);
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (auto refused = refusal(st)) return *refused;
    return fd;
}

Status read_whole_file(const std::string& path, std::string& out, FileIdentity* identity) {
    Result<Fd> opened = open_regular_file(path);
    if (!opened) return opened.failure();
    const Fd& fd = opened.value();
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (identity != nullptr) *identity = FileIdentity::of(st);
    out.clear();
    std::size_t size = 0;
    std::size_t capacity = static_cast<std::size_t>(st.st_size) + 1;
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
    const int first_error = errno;
    if (first_error != ENOENT) {
        if (is_directory(path)) return ok_status();
        return os_error(first_error);
    }
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    if (slash != std::string_view::npos && slash > 0) {
        if (Status parent = create_directories(std::string(trimmed.substr(0, slash))); !parent) return parent;
    }
    if (::mkdir(path.c_str(), 0777) == 0 || is_directory(path)) return ok_status();
    return os_error(errno);
}

Result<Fd> create_temporary(const std::string& folder, std::string_view name, mode_t mode, std::string& path_out) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string prefix = temporary_prefix(name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string entry = prefix;
        for (std::size_t k = 0; k < temporary_suffix_length; ++k)
            entry += temporary_alphabet[random() % (sizeof temporary_alphabet - 1)];
        path_out = join_path(folder, entry);
        Fd fd(::open(path_out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() >= 0) {
            // Held until the descriptor closes, a kill included. A file system without
            // locks only loses the protection against another instance's sweep.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST) return os_error(errno);
    }
    return os_error(EEXIST);
}

void remove_stray_temporaries(const std::string& folder) { remove_temporaries(folder, {}); }

Status keep_owner(int fd, uid_t uid, gid_t gid) {
    if (uid == ::geteuid() && gid == ::getegid()) return ok_status();
    // Only a privileged process may give a file away; anyone else keeps what it can.
    if (::fchown(fd, uid, gid) != 0 && errno != EPERM) return os_error(errno);
    return ok_status();
}

std::string temporary_prefix(std::string_view name) {
    // Keep within NAME_MAX (255) with room for the dot, the marker and the suffix.
    std::string prefix = ".";
    prefix += name.substr(0, 200);
    prefix += temporary_marker;
    return prefix;
}

Status save_file_atomically(const std::string& path, std::span<const std::string_view> parts,
                            const BeforeRename& before_rename) {
    if (holds_nul(path)) return nul_error();
    if (path.empty()) return os_error(ENOENT);  // what opening "" for writing reports
    Result<std::string> resolved = final_target(path);
    if (!resolved) return resolved.failure();
    const std::string& target = resolved.value();

    // New files: read and write for everyone, less the umask (applied by open).
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
        // Renaming over a FIFO or a device would silently turn it into a plain file.
        if (!S_ISREG(st.st_mode)) return not_regular_file(path);
        // A rename needs no write permission on the note itself; a note made read-only
        // must still refuse the save, as opening it for writing would.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return os_error(errno);
        mode = st.st_mode & 07777;
        keep_mode = true;
    }

    const std::string folder = parent_of(target);
    const std::string_view name = base_name(target);
    if (name.empty()) return os_error(EISDIR);
    remove_temporaries(folder, temporary_prefix(name));

    std::string temporary;
    Result<Fd> created = create_temporary(folder, name, mode, temporary);
    if (!created) return created.failure();
    Fd fd = std::move(created.value());
    // The argument is built first, so errno is read before cleaning up can change it.
    auto fail = [&](Status failure) -> Status {
        fd.reset();
        ::unlink(temporary.c_str());
        return failure;
    };

    // An existing note keeps its owner (a save run as root must not take it over) and
    // exactly its own mode: open() applied the umask, and a change of owner may clear bits.
    if (keep_mode) {
        if (Status owned = keep_owner(fd.get(), st.st_uid, st.st_gid); !owned) return fail(std::move(owned));
        if (::fchmod(fd.get(), mode) != 0) return fail(os_error(errno));
    }
    if (Status written = write_parts(fd.get(), parts); !written) return fail(std::move(written));
    if (::fsync(fd.get()) != 0) return fail(os_error(errno));
    // A rename keeps the device, inode, size and modification time of what it moves.
    struct stat written;
    if (before_rename && ::fstat(fd.get(), &written) != 0) return fail(os_error(errno));
    if (const int error_number = fd.close_checked(); error_number != 0) return fail(os_error(error_number));
    if (before_rename) {
        if (Status go_on = before_rename(FileIdentity::of(written)); !go_on) return fail(std::move(go_on));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(os_error(errno));

    // Make the rename itself durable.
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return os_error(errno);
    if (::fsync(directory.get()) != 0) return os_error(errno);
    return ok_status();
}

}  // namespace zent
