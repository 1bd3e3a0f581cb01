#pragma once
// The daily geo update: at a time of day in a fixed UTC offset, the offered geo files are
// downloaded again, recorded in the daemon settings, re-indexed and the daemon restarted.
#include "common/async.h"
#include "common/cancel.h"
#include "panel/zvweb_config.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zv::geo {

// The first instant after `now` at which a clock `offsetHours` east of UTC shows `time`
// ("H:M", valid per isValidTime): today's if still ahead (strictly), else tomorrow's.
std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours,
                                                        std::chrono::system_clock::time_point now);
std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours);

// Stops the running scheduler task, if any, and starts one when the settings switch the
// update on with a valid time.
void startGeoScheduler(const panel::ZvWebConfig& config);

// The scheduler task: waits for each next run and performs it inline, until `stop` fires
// (a stop during an update takes effect once the update is done).
Task<void> runGeoScheduler(std::string time, std::int64_t offsetHours, std::shared_ptr<CancelSignal> stop);

// One update run; reports only to the log.
Task<void> performAutoGeoUpdate();

}  // namespace zv::geo
