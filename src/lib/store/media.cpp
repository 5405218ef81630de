#include "lib/store/media.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/base/os_error.hpp"
#include "lib/base/paths.hpp"
#include "lib/os/os.hpp"
#include "lib/store/files.hpp"
#include "lib/text/utf8.hpp"

namespace zent {

namespace {

std::string media_folder(const AppState& state) { return join_path(state.directory(), "media"); }

// Names of every entry in listing order (no sorting), hidden ones and folders included;
// entries that cannot be read, or whose name or full path is not UTF-8, are left out.
Result<std::vector<std::string>> list_names(const std::string& folder) {
    if (holds_nul(folder)) return nul_error();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return os_error(errno);
    std::vector<std::string> names;
    // A full path is valid UTF-8 exactly when both the folder and the name are.
    if (is_valid_utf8(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Both commands that write to the media folder create it first; the scanner never does.
Result<std::string> prepare_media_folder(AppState& state) {
    std::string folder = media_folder(state);
    struct stat st;
    if (holds_nul(folder) || ::stat(folder.c_str(), &st) != 0) {
        if (Status created = create_directories(folder); !created) return created.failure();
    }
    return folder;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The note, the media folder and the folders that hold it stay where they are: moving
// them would make every later save or import fail.
Status refuse_own_files(const AppState& state, const std::string& folder, const std::string& source,
                        const struct stat& source_st) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && same_file(st, source_st))
        return Error{"The media folder cannot be moved into itself", ErrorCode::Refused};
    for (const std::string& note : state.note_files()) {
        // The note as the store names it, and the file a symlink of that name points to.
        if ((::lstat(note.c_str(), &st) == 0 && same_file(st, source_st)) ||
            (::stat(note.c_str(), &st) == 0 && same_file(st, source_st)))
            return Error{"The note itself cannot be moved into the media folder", ErrorCode::Refused};
    }
    if (S_ISDIR(source_st.st_mode)) {
        const auto folder_real = real_path(folder);
        const auto source_real = real_path(source);
        if (folder_real && source_real && folder_real->starts_with(*source_real + "/"))
            return Error{"A folder that holds the media folder cannot be moved into it", ErrorCode::Refused};
    }
    return ok_status();
}

// Renames without ever replacing an entry at `to`; 0 or the error number.
Status copy_bytes(int from, int to) {
    constexpr std::size_t chunk = std::size_t{1} << 20;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (got == 0) return ok_status();
        if (Status written = write_all(to, {buffer.get(), static_cast<std::size_t>(got)}); !written) return written;
    }
}

// A file from another disk, where no rename reaches: copied to an exclusive temporary in
// the media folder, made durable, renamed into place without replacing anything, and only
// then is the source removed. On any failure the copy goes and the source stays.
Status copy_across_disks(const std::string& source, const std::string& folder, std::string_view name,
                         const std::string& destination) {
    Result<Fd> opened = open_regular_file(source, FinalLink::Refuse);
    if (!opened) return opened.failure();
    const Fd& in = opened.value();
    struct stat st;
    if (::fstat(in.get(), &st) != 0) return os_error(errno);

    std::string temporary;
    Result<Fd> created = create_temporary(folder, name, st.st_mode & 0777, temporary);
    if (!created) return created.failure();
    Fd out = std::move(created.value());
    bool placed = false;
    auto fail = [&](Status failure) -> Status {
        out.reset();
        ::unlink((placed ? destination : temporary).c_str());
        return failure;
    };

    if (Status copied = copy_bytes(in.get(), out.get()); !copied) return fail(std::move(copied));
    // Kept as a rename would keep them: owner where allowed, mode, and the times a photo
    // library sorts by.
    if (Status owned = keep_owner(out.get(), st.st_uid, st.st_gid); !owned) return fail(std::move(owned));
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(os_error(errno));
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (::fsync(out.get()) != 0) return fail(os_error(errno));
    if (const int error_number = out.close_checked(); error_number != 0) return fail(os_error(error_number));
    if (os::rename_no_replace(temporary.c_str(), destination.c_str()) != 0) return fail(os_error(errno));
    placed = true;
    Fd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) return fail(os_error(errno));
    // The copy is safe on disk. A source that cannot be removed (a read-only stick) leaves
    // two copies, never none.
    ::unlink(source.c_str());
    return ok_status();
}

}  // namespace

std::string_view final_component(std::string_view path) {
    std::string_view last;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") last = part;
        start = end + 1;
    }
    return last == ".." ? std::string_view{} : last;
}

Result<ScanResult> scan_content_for_media(AppState& state, std::string_view content) {
    std::lock_guard lock(state.mutex());
    const std::string folder = media_folder(state);
    Result<std::vector<std::string>> names = list_names(folder);
    if (!names) return names.failure();

    ScanResult result;
    result.scanned_range = {0, content.size()};
    thread_local std::string lowered_text;
    unicode_lower(content, lowered_text);
    const std::size_t size = lowered_text.size();
    const auto* text = reinterpret_cast<const unsigned char*>(lowered_text.data());

    // One pass over the text for all names: each name is keyed on its byte that is least
    // frequent in this text, and a position holding a key byte is checked against the
    // names with that key. Names in a folder often share their first and last bytes
    // ("img_0001.jpg"), which a first-byte key would not tell apart.
    std::uint32_t counts[4][256] = {};  // four tables keep the counting free of stalls
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][text[i]];
        ++counts[1][text[i + 1]];
        ++counts[2][text[i + 2]];
        ++counts[3][text[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][text[i]];
    auto frequency = [&](unsigned char b) { return counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b]; };

    struct Key {
        std::string lowered;
        std::size_t offset = 0;  // of the key byte within the lowered name
        std::int32_t next = -1;  // the next name with the same key byte
    };
    const std::vector<std::string>& listed = names.value();
    thread_local std::vector<Key> keys;  // reused: the names' buffers keep their capacity
    if (keys.size() < listed.size()) keys.resize(listed.size());
    std::int32_t first_with[256];
    std::fill(std::begin(first_with), std::end(first_with), -1);
    for (std::size_t n = listed.size(); n-- > 0;) {  // backwards, so each chain runs in listing order
        Key& key = keys[n];
        unicode_lower(listed[n], key.lowered);
        key.offset = 0;
        const auto* name = reinterpret_cast<const unsigned char*>(key.lowered.data());
        for (std::size_t k = 1; k < key.lowered.size(); ++k)
            if (frequency(name[k]) < frequency(name[key.offset])) key.offset = k;
        key.next = -1;
        if (key.lowered.empty() || key.lowered.size() > size) continue;
        key.next = first_with[name[key.offset]];
        first_with[name[key.offset]] = static_cast<std::int32_t>(n);
    }
    struct Found {
        std::uint32_t name;
        std::uint64_t position;
    };
    std::vector<Found> found;
    for (std::size_t p = 0; p < size; ++p) {
        for (std::int32_t n = first_with[text[p]]; n >= 0; n = keys[static_cast<std::size_t>(n)].next) {
            const Key& key = keys[static_cast<std::size_t>(n)];
            if (p < key.offset) continue;
            const std::size_t start = p - key.offset;
            if (start + key.lowered.size() <= size &&
                std::memcmp(text + start, key.lowered.data(), key.lowered.size()) == 0)
                found.push_back({static_cast<std::uint32_t>(n), start});
        }
    }
    // Grouped by entry in listing order; within one entry the positions already increase.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    std::string path;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const std::uint32_t n = found[k].name;
        if (k == 0 || found[k - 1].name != n) path = join_path(folder, listed[n]);
        result.matches.push_back({path, found[k].position, keys[n].lowered.size()});
    }
    return result;
}

Result<std::vector<std::string>> list_media(AppState& state) {
    std::lock_guard lock(state.mutex());
    Result<std::string> folder = prepare_media_folder(state);
    if (!folder) return folder.failure();
    Result<std::vector<std::string>> names = list_names(folder.value());
    if (!names) return names.failure();
    std::vector<std::string> paths;
    paths.reserve(names.value().size());
    for (const std::string& name : names.value()) paths.push_back(join_path(folder.value(), name));
    return paths;
}

Result<std::string> move_media(AppState& state, std::string_view path) {
    std::lock_guard lock(state.mutex());
    Result<std::string> folder = prepare_media_folder(state);
    if (!folder) return folder.failure();
    const std::string_view name = final_component(path);
    if (name.empty()) return Error{"Invalid source path", ErrorCode::InvalidPath};
    std::string destination = join_path(folder.value(), name);
    const std::string source(path);
    if (holds_nul(source) || holds_nul(destination)) return nul_error();

    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return os_error(errno);
    if (Status refused = refuse_own_files(state, folder.value(), source, st); !refused) return refused.failure();
    // A FIFO, socket or device has no place among pictures; a link moves as itself.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return not_regular_file(source);

    // Refuse rather than replace a file of the same name that a note may already show.
    const int error_number = os::rename_no_replace(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
    if (error_number == 0) return destination;
    if (error_number != EXDEV) return os_error(error_number);
    if (S_ISDIR(st.st_mode))
        return Error{"A folder on another disk cannot be moved; move the files inside it instead", ErrorCode::Refused};
    if (Status copied = copy_across_disks(source, folder.value(), name, destination); !copied) return copied.failure();
    return destination;
}

}  // namespace zent
