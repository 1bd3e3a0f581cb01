/*
 * Runs the geo update once a day in a background task that can be replaced or stopped.
 * startGeoScheduler cancels the previous stop signal and spawns a task with a new one; the task
 * sleeps on a timer and awaits performAutoGeoUpdate, which turns the report into log lines.
 * Starter and task each hold a reference to the signal, so dropping one does not take it from the
 * other.
 */
#include "geo/geo_scheduler.h"

#include "common/log.h"
#include "geo/geo_files.h"

#include <vector>

#include <boost/asio/steady_timer.hpp>

namespace zv::geo {

namespace {

// The stop signal of the running scheduler task; only the loop starts and stops it.
std::shared_ptr<CancelSignal>& runningScheduler() {
    static std::shared_ptr<CancelSignal> stop;
    return stop;
}

}  // namespace

void startGeoScheduler(std::optional<GeoSchedule> schedule) {
    auto& running = runningScheduler();
    if (running) {
        running->cancel();
        running.reset();
    }
    if (!schedule) return;
    running = std::make_shared<CancelSignal>();
    spawnDetached(runGeoScheduler(std::move(schedule->time), schedule->offsetHours, running));
}

Task<void> runGeoScheduler(std::string time, std::int64_t offsetHours, std::shared_ptr<CancelSignal> stop) {
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    // Without this a stop would go unnoticed until the timer expired, up to a day later.
    const auto registration = CancelSignal::subscribe(stop, [timer] { timer->cancel(); });
    while (!stop->canceled()) {
        // The delay is fixed now: a later change of the clock does not move this run.
        const auto delay = nextScheduledTime(time, offsetHours) - std::chrono::system_clock::now();
        timer->expires_after(delay);
        boost::system::error_code ec;
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // A cancelled wait resumes here like an expired one, its error kept in ec, so the signal
        // decides whether to update.
        if (stop->canceled()) break;
        logLine("geo scheduler: starting scheduled update");
        co_await performAutoGeoUpdate();
    }
}

Task<void> performAutoGeoUpdate() {
    const auto report = co_await updateGeoFiles(offeredGeoFiles(), GeoUpdateRun::daily);
    if (report.directoryError) {
        logLine("geo scheduler: failed to create dir: " + report.directoryError->message);
        co_return;
    }
    for (const auto& [offer, error] : report.downloads) {
        if (error) {
            logLine("geo scheduler: failed to update " + offer.filename + ": " + error->message);
        } else {
            logLine("geo scheduler: updated " + offer.filename);
        }
    }
    if (report.settingsError) logLine("geo scheduler: failed to update geo config: " + report.settingsError->message);
    // Empty when a download failed, as a daily run then skips the restart.
    if (!report.restart) co_return;
    if (report.restart->success) {
        logLine("geo scheduler: zvcore restarted successfully");
    } else {
        logLine("geo scheduler: zvcore restart failed: " + report.restart->message);
    }
}

}  // namespace zv::geo
