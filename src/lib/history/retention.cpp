#include "lib/history/retention.hpp"

#include <time.h>

#include <algorithm>
#include <ctime>

namespace zent {

// Which versions retention keeps: all of the last day, then the last of each hour for
// 30 days, then the last of each local day; then, while the store is over its budget,
// the oldest go, though never a note's newest.
void choose_kept(std::vector<VersionRow>& rows, std::int64_t now, std::uint64_t budget) {
    constexpr std::int64_t hour = 60ll * 60 * 1000;
    auto day_of = [](std::int64_t time) {
        const std::time_t seconds = static_cast<std::time_t>(time / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return (local.tm_year + 1900) * 1000 + local.tm_yday;
    };
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        VersionRow& row = rows[i];
        const VersionRow* next = i + 1 < rows.size() && rows[i + 1].note == row.note ? &rows[i + 1] : nullptr;
        const std::int64_t age = now - row.time;
        if (next == nullptr || age < 24 * hour) {
            row.keep = true;
        } else if (age < 30 * (24 * hour)) {
            row.keep = next->time / hour != row.time / hour;
        } else {
            row.keep = day_of(next->time) != day_of(row.time);
        }
        if (row.keep) total += row.bytes;
    }
    if (total <= budget) return;
    std::vector<VersionRow*> oldest_first;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool newest = i + 1 == rows.size() || rows[i + 1].note != rows[i].note;
        if (rows[i].keep && !newest) oldest_first.push_back(&rows[i]);
    }
    std::stable_sort(oldest_first.begin(), oldest_first.end(),
                     [](const VersionRow* a, const VersionRow* b) { return a->time < b->time; });
    for (VersionRow* row : oldest_first) {
        if (total <= budget) break;
        row->keep = false;
        total -= row->bytes;
    }
}

}  // namespace zent
