#include "lib/media.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "lib/byte_scan.hpp"
#include "lib/note_store.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"

namespace zent {

namespace {

std::string media_folder(const AppState& state) { return join_path(state.directory(), "media"); }

// Names of every entry in listing order (no sorting), hidden ones and folders included;
// entries that cannot be read, or whose name or full path is not UTF-8, are left out.
Result<std::vector<std::string>> list_names(const std::string& folder) {
    if (holds_nul(folder)) return Error{std::string(nul_in_path_text)};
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
        if (Status created = create_directories(folder); !created) return Error{created.error()};
    }
    return folder;
}

}  // namespace

void to_json(nlohmann::json& j, const MediaMatch& match) {
    j = nlohmann::json{{"filename", match.filename}, {"position", match.position}, {"length", match.length}};
}

void to_json(nlohmann::json& j, const ContentRange& range) {
    j = nlohmann::json{{"start", range.start}, {"end", range.end}};
}

void to_json(nlohmann::json& j, const ScanResult& result) {
    j = nlohmann::json{{"matches", result.matches}, {"scanned_range", result.scanned_range}};
}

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
    if (!names) return Error{names.error()};

    ScanResult result;
    result.scanned_range = {0, content.size()};
    thread_local std::string lowered_text;
    thread_local std::string lowered_name;
    unicode_lower(content, lowered_text);
    // Names in a folder tend to share their first and last bytes ("img_0001.jpg"), so each
    // name is filtered on the two of its bytes that are least frequent in this text.
    // Four interleaved tables keep the counting free of store-to-load stalls.
    std::uint32_t counts[4][256] = {};
    const std::size_t size = lowered_text.size();
    const auto* text = reinterpret_cast<const unsigned char*>(lowered_text.data());
    std::size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ++counts[0][text[i]];
        ++counts[1][text[i + 1]];
        ++counts[2][text[i + 2]];
        ++counts[3][text[i + 3]];
    }
    for (; i < size; ++i) ++counts[0][text[i]];
    auto frequency = [&](char c) {
        const auto b = static_cast<unsigned char>(c);
        return counts[0][b] + counts[1][b] + counts[2][b] + counts[3][b];
    };
    for (const std::string& name : names.value()) {
        unicode_lower(name, lowered_name);
        std::size_t rarest = 0;
        for (std::size_t k = 1; k < lowered_name.size(); ++k)
            if (frequency(lowered_name[k]) < frequency(lowered_name[rarest])) rarest = k;
        std::size_t second = rarest == 0 ? lowered_name.size() - 1 : 0;
        for (std::size_t k = 0; k < lowered_name.size(); ++k)
            if (k != rarest && frequency(lowered_name[k]) < frequency(lowered_name[second])) second = k;
        std::string path;
        bytes::for_each_occurrence(
            lowered_text.data(), lowered_text.size(), lowered_name.data(), lowered_name.size(),
            [&](std::size_t position) {
                if (path.empty()) path = join_path(folder, name);
                result.matches.push_back({path, position, lowered_name.size()});
            },
            rarest, second);
    }
    return result;
}

Result<std::vector<std::string>> list_media(AppState& state) {
    std::lock_guard lock(state.mutex());
    Result<std::string> folder = prepare_media_folder(state);
    if (!folder) return Error{folder.error()};
    Result<std::vector<std::string>> names = list_names(folder.value());
    if (!names) return Error{names.error()};
    std::vector<std::string> paths;
    paths.reserve(names.value().size());
    for (const std::string& name : names.value()) paths.push_back(join_path(folder.value(), name));
    return paths;
}

Result<std::string> move_media(AppState& state, std::string_view path) {
    std::lock_guard lock(state.mutex());
    Result<std::string> folder = prepare_media_folder(state);
    if (!folder) return Error{folder.error()};
    const std::string_view name = final_component(path);
    if (name.empty()) return Error{"Invalid source path"};
    std::string destination = join_path(folder.value(), name);
    const std::string source(path);
    if (holds_nul(source) || holds_nul(destination)) return Error{std::string(nul_in_path_text)};

    // Refuse rather than replace a file of the same name that a note may already show.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return destination;
    if (errno != EINVAL) return os_error(errno);
    // A file system without RENAME_NOREPLACE: check, then rename, still under the lock.
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0) return os_error(EEXIST);
    if (::rename(source.c_str(), destination.c_str()) != 0) return os_error(errno);
    return destination;
}

}  // namespace zent
