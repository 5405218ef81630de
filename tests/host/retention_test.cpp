// Which versions the history keeps, as a pure function of the versions, the time and the
// budget: no store is needed to hold it to its rule.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/history/retention.hpp"

namespace zent {
namespace {

constexpr std::int64_t kMinute = 60ll * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// A whole number of days since 1970, so that hours start where the rule counts them.
constexpr std::int64_t kNow = 20000 * kDay;

struct Version {
    std::int64_t note;
    std::int64_t age;  // kNow minus its time
    std::uint64_t bytes;
};

std::vector<bool> kept(const std::vector<Version>& versions, std::uint64_t budget) {
    std::vector<VersionRow> rows;
    std::int64_t id = 0;
    for (const Version& v : versions)
        rows.push_back({++id, v.note, kNow - v.age, VersionKind::Checkpoint, v.bytes, false});
    choose_kept(rows, kNow, budget);
    std::vector<bool> keep;
    for (const VersionRow& row : rows) keep.push_back(row.keep);
    return keep;
}

TEST(Retention, keeps_every_version_of_a_day_then_one_an_hour_then_one_a_day_within_the_budget) {
    constexpr std::uint64_t kAmple = 1u << 30;
    struct Case {
        const char* what;
        std::vector<Version> versions;  // by note, then oldest first
        std::uint64_t budget;
        std::vector<bool> keep;
    };
    const std::vector<Case> cases = {
        {"every version of the last day",
         {{1, 3 * kHour, 10}, {1, 2 * kHour + 30 * kMinute, 10}, {1, kMinute, 10}},
         kAmple,
         {true, true, true}},
        {"within 30 days, the last of each hour",
         {{1, 5 * kDay - 10 * kMinute, 10},
          {1, 5 * kDay - 20 * kMinute, 10},
          {1, 5 * kDay - 70 * kMinute, 10},
          {1, kMinute, 10}},
         kAmple,
         {false, true, true, true}},
        {"older than 30 days, the last of each day",
         {{1, 40 * kDay - 60 * kMinute, 10}, {1, 40 * kDay - 61 * kMinute, 10}, {1, 38 * kDay, 10}, {1, kMinute, 10}},
         kAmple,
         {false, true, true, true}},
        {"over the budget, the oldest go first",
         {{1, 4 * kHour, 100}, {1, 3 * kHour, 100}, {1, 2 * kHour, 100}, {1, kHour, 100}},
         250,
         {false, false, true, true}},
        {"a note's newest version stays even over the budget", {{1, 50 * kDay, 1000}}, 10, {true}},
        {"each note's versions are thinned apart from the others'",
         {{1, 5 * kDay - 10 * kMinute, 10}, {2, 5 * kDay - 20 * kMinute, 10}, {2, kMinute, 10}},
         kAmple,
         {true, true, true}},
        {"the budget spares every note's newest version",
         {{1, 3 * kHour, 100}, {1, kHour, 100}, {2, 2 * kHour, 100}, {2, kMinute, 100}},
         150,
         {false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kept(c.versions, c.budget), c.keep);
    }
}

}  // namespace
}  // namespace zent
