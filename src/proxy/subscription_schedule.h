#pragma once
// Scheduled refreshes of subscription interfaces: off, or every 6, 12 or 24 hours. The
// next run is kept in each record, so a restart of the panel neither loses nor repeats one;
// runs that fell due while the panel was down start soon after it comes up.
#include "common/async.h"
#include "common/error.h"
#include "history/store.h"
#include "proxy/subscription_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::proxy {

// The first run after a schedule is chosen: the interval from now plus up to ten minutes
// that depend on the name, so interfaces scheduled together do not start together.
std::int64_t firstScheduledRun(std::int64_t now, int hours, std::string_view name);

// Stores the choice (0 switches it off) and wakes the scheduler. The record as stored.
Task<Result<SubscriptionRecord>> setSubscriptionSchedule(std::string name, int hours);

// Runs due refreshes one at a time, for the life of the process.
void startSubscriptionScheduler(history::Store* history);

}  // namespace zv::proxy
