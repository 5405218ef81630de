#pragma once
// Decides, each time the note's folder changed on disk, whether the page must hear of it:
// our own saves and versions already reported stay quiet.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/store/app_state.hpp"
#include "lib/store/file_identity.hpp"

namespace zent {

// The note on disk is a version this program did not read or write: `identity` as
// FileIdentity::to_string writes it, none when the file is gone.
struct FileChange {
    std::string filename;
    std::optional<std::string> identity;
};

// The sync tools' conflicting copies beside the note are now these, by name.
struct CopiesChange {
    std::string filename;
    std::vector<std::string> copies;
};

class NoteWatch {
public:
    // Follows the file at path (as a command resolved it), starting from the version this
    // program last read or wrote, so a change made before the watch began is reported too.
    void follow(const AppState& state, std::string path, std::string filename);
    // The folder to watch; empty before follow.
    std::string folder() const;
    // After a change in the folder: a version this program did not read or write itself
    // and has not reported yet.
    std::optional<FileChange> check(const AppState& state);
    // After a change in the folder: the conflicting copies beside the note, when they are
    // not the ones last reported (none, at first).
    std::optional<CopiesChange> check_copies();

private:
    mutable std::mutex mutex_;
    std::string path_;
    std::string filename_;
    std::optional<FileIdentity> reported_;
    std::vector<std::string> reported_copies_;
};

}  // namespace zent
