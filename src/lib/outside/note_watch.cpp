/*
 * Remembers what was last reported about one note and its conflict copies, and compares the disk
 * with that when asked. A difference is stored as it is found, so asking again with the disk
 * unchanged yields nothing. follow must come first: without a path the checks return nothing.
 */
#include "lib/outside/note_watch.hpp"

#include "lib/outside/conflict_copies.hpp"

namespace zent {

void NoteWatch::follow(const AppState& state, std::string path, std::string filename) {
    std::lock_guard lock(mutex_);
    // Looked up before path is moved from below.
    reported_ = state.known_identity(path);
    reported_copies_.clear();
    path_ = std::move(path);
    filename_ = std::move(filename);
}

std::string NoteWatch::folder() const {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return {};
    const auto slash = path_.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path_.substr(0, slash);
}

std::optional<FileChange> NoteWatch::check(const AppState& state) {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    const std::optional<FileIdentity> now = identity_at(path_);
    if (now == reported_) return std::nullopt;
    // Stored before the test for our own version, so a save of ours becomes the new starting point
    // without being reported.
    reported_ = now;
    if (now && now == state.known_identity(path_)) return std::nullopt;
    return FileChange{filename_, now ? std::optional(now->to_string()) : std::nullopt};
}

}  // namespace zent

namespace zent {

std::optional<CopiesChange> NoteWatch::check_copies() {
    std::lock_guard lock(mutex_);
    if (path_.empty()) return std::nullopt;
    Result<std::vector<std::string>> copies = conflict_copies_beside(path_);
    // A failed listing leaves the last reported list in place.
    if (!copies || copies.value() == reported_copies_) return std::nullopt;
    reported_copies_ = std::move(copies.value());
    return CopiesChange{filename_, reported_copies_};
}

}  // namespace zent
