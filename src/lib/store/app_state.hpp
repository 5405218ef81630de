#pragma once
// State shared by every command: the working directory, guarded by one mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <unordered_map>

#include "file_identity.hpp"
#include "note_watch.hpp"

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
    // Numbers the find box's paged searches as they arrive; a search whose number is no
    // longer the latest is stale and stops. Needs no lock.
    std::atomic<std::uint64_t>& search_generation() { return search_generation_; }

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

    // The note the page follows on disk.
    NoteWatch& note_watch() { return note_watch_; }

private:
    std::mutex mutex_;
    std::string directory_;
    std::set<std::string> note_files_;
    std::atomic<std::uint64_t> search_generation_{0};
    mutable std::mutex identities_mutex_;
    std::unordered_map<std::string, FileIdentity> identities_;
    NoteWatch note_watch_;
};

}  // namespace zent
