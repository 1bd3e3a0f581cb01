#pragma once
// The daily geo update: at a time of day in a fixed UTC offset, the offered geo files are
// downloaded again, recorded in the daemon settings, re-indexed and the daemon restarted.
#include "common/async.h"
#include "common/cancel.h"
#include "geo/scheduled_time.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zv::geo {

// Stops the running scheduler task, if any, and starts one for `schedule` when there is one.
void startGeoScheduler(std::optional<GeoSchedule> schedule);

// The scheduler task: waits for each next run and performs it inline, until `stop` fires
// (a stop during an update takes effect once the update is done).
Task<void> runGeoScheduler(std::string time, std::int64_t offsetHours, std::shared_ptr<CancelSignal> stop);

// One update run; reports only to the log.
Task<void> performAutoGeoUpdate();

}  // namespace zv::geo
