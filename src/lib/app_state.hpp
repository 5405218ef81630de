#pragma once
// State shared by every command: the working directory, guarded by one mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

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

private:
    std::mutex mutex_;
    std::string directory_;
    std::set<std::string> note_files_;
    std::atomic<std::uint64_t> search_generation_{0};
};

}  // namespace zent
