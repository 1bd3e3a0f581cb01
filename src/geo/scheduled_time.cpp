#include "geo/scheduled_time.h"

#include "common/text.h"

namespace zv::geo {

std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours,
                                                        std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto parts = splitString(time, ':');
    const auto hour = parts.size() == 2 ? parseDecimalInt(parts[0]).value_or(0) : 0;
    const auto minute = parts.size() == 2 ? parseDecimalInt(parts[1]).value_or(0) : 0;
    // Whole days of offset do not move the clock's time of day; the posted offset is not
    // range-checked, and in hours it could overflow the clock's arithmetic.
    const seconds offset{offsetHours % 24 * 3600};
    // The user zone's wall clock as if it were UTC, its calendar day, then back.
    const auto userDay = floor<days>(now + offset);
    const auto candidate = userDay + hours{hour} + minutes{minute} - offset;
    return candidate > now ? candidate : candidate + hours{24};
}

std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours) {
    return nextScheduledTime(time, offsetHours, std::chrono::system_clock::now());
}

}  // namespace zv::geo
