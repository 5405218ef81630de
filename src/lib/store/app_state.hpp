#pragma once
// State shared by every command: the working directory, guarded by one mutex.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lib/base/result.hpp"
#include "lib/store/file_identity.hpp"

namespace zent {

class AppState {
public:
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Held for the whole file work of any command that resolves paths against the
    // working directory, so such commands never overlap.
    std::mutex& mutex() { return mutex_; }
    // Callers hold mutex(). Empty until the first set_directory; a path as received.
    std::string& directory() { return directory_; }
    const std::string& directory() const { return directory_; }

    // Callers hold mutex(). The files the note store has read or saved, as resolved paths:
    // a media import must never carry one of them off.
    void remember_note_file(const std::string& path) { note_files_.insert(path); }
    const std::set<std::string>& note_files() const { return note_files_; }
    // The version of a file (by the path a command resolved) that this program last read
    // or wrote, so that a change seen on disk can be told apart from our own saves. Under
    // a lock of its own: the watcher asks from the main thread, which must never wait
    // behind file work.
    void remember_identity(const std::string& path, const FileIdentity& identity) {
        std::lock_guard lock(identities_mutex_);
        identities_[path] = identity;
    }
    std::optional<FileIdentity> known_identity(const std::string& path) const {
        std::lock_guard lock(identities_mutex_);
        const auto found = identities_.find(path);
        if (found == identities_.end()) return std::nullopt;
        return found->second;
    }

private:
    std::mutex mutex_;
    std::string directory_;
    std::set<std::string> note_files_;
    mutable std::mutex identities_mutex_;
    std::unordered_map<std::string, FileIdentity> identities_;
};

// A name resolved against the working directory, with the state's lock still held: the
// file work that follows sees the same folder and no other command in between.
struct LockedPath {
    std::unique_lock<std::mutex> lock;
    std::string path;
};
// Takes the lock, then resolves filename as resolve_in_directory does.
Result<LockedPath> lock_and_resolve(AppState& state, std::string_view filename);
// The same, letting the lock go at once: for keys and watches, not for file work.
Result<std::string> resolve_now(AppState& state, std::string_view filename);

}  // namespace zent
