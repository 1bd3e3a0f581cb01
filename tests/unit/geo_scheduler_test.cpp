/*
 * Checks nextScheduledTime, which turns a wall-clock time, an hour offset from UTC and a current
 * instant into the next UTC instant to run at. One test feeds fixed instants built by utc() and
 * compares exact results, so date lines, year ends and huge offsets are pinned. The other takes
 * the real clock and checks properties that must hold at whatever moment the suite runs.
 */
#include "geo/geo_scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace {

using namespace std::chrono;

// "2025-06-01 23:30:00.000" and the like, read as UTC.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute, int second = 0,
                             int millisecond = 0) {
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour} +
           minutes{minute} + seconds{second} + milliseconds{millisecond};
}

TEST(GeoScheduler, NextRunInTheChosenOffset) {
    struct Case {
        const char* name;
        const char* time;
        std::int64_t offset;
        system_clock::time_point now, next;
    };
    // Expected values follow from local = UTC + offset. In the first row 23:30 UTC is 02:30 on 2
    // June at +3, so 03:00 local is half an hour away, at 00:00 UTC. In the two extreme rows only
    // the remainder by 24 matters: 2^63 - 1 leaves 7, so 03:00 falls at 20:00 UTC.
    const Case cases[] = {
        {"user date already tomorrow", "03:00", 3, utc(2025, 6, 1, 23, 30), utc(2025, 6, 2, 0, 0)},
        {"+14: 00:00 is 10:00 UTC of the day before", "00:00", 14, utc(2025, 6, 1, 9, 0), utc(2025, 6, 1, 10, 0)},
        {"+14, just past", "00:00", 14, utc(2025, 6, 1, 10, 0, 0, 1), utc(2025, 6, 2, 10, 0)},
        {"-12: 23:59 is 11:59 UTC of the next day", "23:59", -12, utc(2025, 6, 1, 12, 0), utc(2025, 6, 2, 11, 59)},
        {"-12 across a year end", "0:0", -12, utc(2025, 12, 31, 13, 0), utc(2026, 1, 1, 12, 0)},
        {"30 seconds ahead runs today", "03:00", 0, utc(2025, 6, 1, 2, 59, 30), utc(2025, 6, 1, 3, 0)},
        {"exactly at the time runs tomorrow", "03:00", 0, utc(2025, 6, 1, 3, 0), utc(2025, 6, 2, 3, 0)},
        {"a millisecond before runs today", "03:00", 0, utc(2025, 6, 1, 2, 59, 59, 999), utc(2025, 6, 1, 3, 0)},
        {"later the same day runs tomorrow", "3:0", 0, utc(2025, 6, 1, 3, 0, 1), utc(2025, 6, 2, 3, 0)},
        {"an offset beyond the file's range is used as posted", "04:00", 20, utc(2025, 6, 1, 0, 0),
         utc(2025, 6, 1, 8, 0)},
        {"leap day", "12:00", 5, utc(2024, 2, 29, 6, 0), utc(2024, 2, 29, 7, 0)},
        // Posted offsets are not range-checked: whole days of it change nothing.
        {"offset 3000000 is whole days", "03:00", 3'000'000, utc(2025, 6, 1, 0, 0), utc(2025, 6, 1, 3, 0)},
        {"largest offset is +7", "03:00", std::numeric_limits<std::int64_t>::max(), utc(2025, 6, 1, 0, 0),
         utc(2025, 6, 1, 20, 0)},
        {"smallest offset is -8", "03:00", std::numeric_limits<std::int64_t>::min(), utc(2025, 6, 1, 0, 0),
         utc(2025, 6, 1, 11, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::geo::nextScheduledTime(c.time, c.offset, c.now), c.next) << c.name;
    }
}

TEST(GeoScheduler, NextRunIsAlwaysWithinADay) {
    const auto now = system_clock::now();
    for (int offset = -12; offset <= 14; ++offset) {
        const auto next = zv::geo::nextScheduledTime("17:45", offset, now);
        // Strictly later: a run falling exactly on now moves to the next day, which is why the
        // bound below allows a full 24 hours.
        EXPECT_GT(next, now) << offset;
        EXPECT_LE(next - now, hours{24}) << offset;
        // The wall clock of the offset shows the time at the run.
        const auto wall = next + hours{offset} - floor<days>(next + hours{offset});
        // floor<days> rounds towards the earlier midnight, so the remainder is the local time of
        // day, 17:45 in all 27 offsets.
        EXPECT_EQ(wall, hours{17} + minutes{45}) << offset;
    }
}

}  // namespace
