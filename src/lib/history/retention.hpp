#pragma once
// Which stored versions the history keeps: a pure function of the versions, the time and
// the budget, so that the rule is tested without a store.
#include <cstdint>
#include <vector>

namespace zent {

// How a version's data is stored: a whole text, or the changes since the version before.
enum class VersionKind : int { Checkpoint = 0, Changes = 1 };

// One stored version as retention sees it.
struct VersionRow {
    std::int64_t id = 0;
    std::int64_t note = 0;
    std::int64_t time = 0;  // milliseconds since 1970
    VersionKind kind = VersionKind::Checkpoint;
    std::uint64_t bytes = 0;
    bool keep = true;
};

// Sets `keep` on rows ordered by note, then oldest first: every version of the last day,
// then the last of each hour for 30 days, then the last of each local day; then, while
// the kept rows hold more than `budget` bytes, the oldest go, though never a note's newest.
void choose_kept(std::vector<VersionRow>& rows, std::int64_t now, std::uint64_t budget);

}  // namespace zent
