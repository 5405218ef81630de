#pragma once
// Decides, each time the note's folder changed on disk, whether the page must hear of it:
// our own saves and versions already reported stay quiet.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_identity.hpp"

namespace zent {

class AppState;

// The event the page hears when the note changed on disk.
inline constexpr const char* kFileChangedEvent = "file-changed";
// The event the page hears when the sync tools' conflicting copies beside the note change.
inline constexpr const char* kConflictCopiesEvent = "conflict-copies";

class NoteWatch {
public:
    // Follows the file at path (as a command resolved it), starting from the version this
    // program last read or wrote, so a change made before the watch began is reported too.
    void follow(const AppState& state, std::string path, std::string filename);
    // The folder to watch; empty before follow.
    std::string folder() const;
    // After a change in the folder: {filename, identity} for a version this program did
    // not read or write itself and has not reported yet; identity is null when the file
    // is gone.
    std::optional<nlohmann::json> check(const AppState& state);
    // After a change in the folder: {filename, copies} when the conflicting copies beside
    // the note are not the ones last reported (none, at first).
    std::optional<nlohmann::json> check_copies();

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::string filename_;
    std::optional<FileIdentity> reported_;
    std::vector<std::string> reported_copies_;
};

}  // namespace zent
