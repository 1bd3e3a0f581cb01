#include "geo/geo_scheduler.h"

#include "common/log.h"
#include "common/text.h"
#include "daemon/service.h"
#include "geo/geo_files.h"
#include "geo/tag_index.h"
#include "common/files.h"

#include <boost/asio/steady_timer.hpp>

#include <mutex>
#include <vector>

namespace zv::geo {

namespace {

struct SchedulerSlot {
    std::mutex mutex;
    std::shared_ptr<CancelSignal> stop;
};

SchedulerSlot& schedulerSlot() {
    static SchedulerSlot slot;
    return slot;
}

}  // namespace

std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours,
                                                        std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto parts = splitString(time, ':');
    const auto hour = parts.size() == 2 ? parseDecimalInt(parts[0]).value_or(0) : 0;
    const auto minute = parts.size() == 2 ? parseDecimalInt(parts[1]).value_or(0) : 0;
    const seconds offset{offsetHours * 3600};
    // The user zone's wall clock as if it were UTC, its calendar day, then back.
    const auto userDay = floor<days>(now + offset);
    const auto candidate = userDay + hours{hour} + minutes{minute} - offset;
    return candidate > now ? candidate : candidate + hours{24};
}

std::chrono::system_clock::time_point nextScheduledTime(const std::string& time, std::int64_t offsetHours) {
    return nextScheduledTime(time, offsetHours, std::chrono::system_clock::now());
}

void startGeoScheduler(const panel::ZvWebConfig& config) {
    auto& slot = schedulerSlot();
    std::lock_guard lock(slot.mutex);
    if (slot.stop) {
        slot.stop->cancel();
        slot.stop.reset();
    }
    if (!config.geoAutoUpdate || !panel::isValidTime(config.geoUpdateTime)) return;
    slot.stop = std::make_shared<CancelSignal>();
    spawnDetached(runGeoScheduler(config.geoUpdateTime, config.geoUpdateTimezone, slot.stop));
}

Task<void> runGeoScheduler(std::string time, std::int64_t offsetHours, std::shared_ptr<CancelSignal> stop) {
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    const auto registration = CancelSignal::subscribe(stop, [timer] { timer->cancel(); });
    while (!stop->canceled()) {
        // The delay is fixed now: a later change of the clock does not move this run.
        const auto delay = nextScheduledTime(time, offsetHours) - std::chrono::system_clock::now();
        timer->expires_after(delay);
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (stop->canceled()) break;
        logLine("geo scheduler: starting scheduled update");
        co_await performAutoGeoUpdate();
    }
}

Task<void> performAutoGeoUpdate() {
    if (auto made = makeDirectories(kGeoDirectory); !made) {
        logLine("geo scheduler: failed to create dir: " + made.error().message);
        co_return;
    }
    std::vector<std::string> geoipPaths, geositePaths;
    bool allDownloaded = true;
    for (const auto& offer : offeredGeoFiles()) {
        auto downloaded = co_await downloadGeoFile(offer.url, offer.filename);
        if (!downloaded) {
            logLine("geo scheduler: failed to update " + offer.filename + ": " + downloaded.error().message);
            allDownloaded = false;
            continue;
        }
        logLine("geo scheduler: updated " + offer.filename);
        (offer.geoType == "geoip" ? geoipPaths : geositePaths).push_back(kGeoDirectory + offer.filename);
    }
    if (!geoipPaths.empty() || !geositePaths.empty()) {
        auto added = co_await addGeoPathsToConfig(geoipPaths, geositePaths);
        if (!added) logLine("geo scheduler: failed to update geo config: " + added.error().message);
    }
    scheduleGeoIndexRebuild();
    if (!allDownloaded) co_return;
    const auto outcome = co_await daemon::restartServiceProperly();
    if (outcome.success) {
        logLine("geo scheduler: zvcore restarted successfully");
    } else {
        logLine("geo scheduler: zvcore restart failed: " + outcome.message);
    }
}

}  // namespace zv::geo
