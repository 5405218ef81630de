#pragma once
// State shared by every command: the working directory, guarded by one mutex.
#include <filesystem>
#include <mutex>

namespace zent {

class AppState {
public:
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Held for the whole of any command that reads or writes through the working directory.
    std::mutex& mutex() { return mutex_; }
    // Callers hold mutex() while touching the directory.
    std::filesystem::path& directory() { return directory_; }

private:
    std::mutex mutex_;
    std::filesystem::path directory_;
};

}  // namespace zent
