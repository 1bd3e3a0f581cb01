#pragma once
// When the daily geo update runs next: pure clock arithmetic, apart from the scheduler task.
#include <chrono>
#include <cstdint>
#include <string>

namespace zv::geo {

// The daily update's time of day ("H:M", valid per isValidTime) in a clock `offsetHours`
// east of UTC.
struct GeoSchedule {
    std::string time;
    std::int64_t offsetHours = 0;
};

// The first instant after `now` at which a clock `offsetHours` east of UTC shows `time`
// ("H:M", valid per isValidTime): today's if still ahead (strictly), else tomorrow's.
std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours,
                                                        std::chrono::system_clock::time_point now);
std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours);

}  // namespace zv::geo
