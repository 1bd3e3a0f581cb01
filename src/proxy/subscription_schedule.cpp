/*
 * Keeps subscription interfaces fresh from one detached coroutine that loops for the life of the
 * process. Each pass reads the stored records, picks the one due first, and either refreshes it or
 * sleeps on a timer until it is due. Refreshes are awaited inside the loop, so two scheduled ones
 * never overlap. A schedule change writes the record under the document mutex and then cancels the
 * timer, which sends the loop back to the records.
 */
#include "proxy/subscription_schedule.h"

#include "common/log.h"
#include "proxy/subscription_refresh.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

namespace zv::proxy {

namespace {

constexpr std::int64_t kSpreadSeconds = 600;
// The scheduler reads the records again at least this often.
constexpr std::int64_t kLongestNap = 3600;

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The scheduler's timer while it sleeps; cancelled to make it look again.
std::shared_ptr<boost::asio::steady_timer>& schedulerTimer() {
    static std::shared_ptr<boost::asio::steady_timer> timer;
    return timer;
}

void wakeScheduler() {
    // The pointer is empty until the scheduler has started. Cancelling matters only during a
    // sleep; while a refresh runs, the loop will read the records again afterwards anyway.
    if (auto& timer = schedulerTimer()) timer->cancel();
}

Task<void> runScheduled(std::string name, history::Store* history) {
    logLine("proxy: scheduled refresh of " + name);
    history::Origin origin{history, "/proxy/subscription-refresh"};
    const auto outcome = co_await refreshSubscription(name, false, std::move(origin));
    logLine("proxy: scheduled refresh of " + name + ": " + outcome.message);
    // The record is read afresh under the lock, because the refresh suspends and the interface may
    // meanwhile have been deleted or its schedule switched off.
    auto guard = co_await subscriptionDocumentMutex().lock();
    auto record = subscriptionRecords().read(name);
    if (!record || record->scheduleHours == 0) co_return;
    // Counted from the end of the refresh and set whatever its outcome, so a failed run waits a
    // full interval too.
    record->nextRun = now() + std::int64_t{record->scheduleHours} * 3600;
    if (auto written = subscriptionRecords().write(*record); !written) {
        logLine("proxy: failed to write the subscription record of " + name + ": " + written.error().message);
    }
}

Task<void> runScheduler(history::Store* history) {
    auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor);
    schedulerTimer() = timer;
    // When each interface last ran here: a record that could not be written back must not
    // make its run due again at once.
    std::map<std::string, std::int64_t> notBefore;
    while (true) {
        std::optional<std::pair<std::int64_t, std::string>> earliest;
        for (const auto& record : subscriptionRecords().readAll()) {
            if (record.scheduleHours == 0) continue;
            const auto held = notBefore.find(record.name);
            // The later of the two times wins: a stored run at 1000 with a hold until 4600 is due
            // at 4600.
            const std::int64_t due = std::max(record.nextRun, held == notBefore.end() ? 0 : held->second);
            if (!earliest || due < earliest->first) earliest.emplace(due, record.name);
        }
        if (earliest && earliest->first <= now()) {
            co_await runScheduled(earliest->second, history);
            notBefore[earliest->second] = now() + kLongestNap;
            continue;
        }
        // The clock is read again here, so the difference may have dropped to zero; the lower
        // bound keeps the nap positive. A run five hours away still gives a nap of 3600 seconds.
        const std::int64_t nap = earliest ? std::clamp<std::int64_t>(earliest->first - now(), 1, kLongestNap) : kLongestNap;
        timer->expires_after(std::chrono::seconds(nap));
        boost::system::error_code ec;
        // A cancelled wait ends with an error code in ec instead of an exception, so waking early
        // and timing out both lead back to the records.
        co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
}

}  // namespace

std::int64_t firstScheduledRun(std::int64_t from, int hours, std::string_view name) {
    // The remainder is 0 to 599. With 6 hours and a remainder of 125, the run falls 21600 + 125 =
    // 21725 seconds after `from`.
    const auto spread = static_cast<std::int64_t>(std::hash<std::string_view>{}(name) % kSpreadSeconds);
    return from + std::int64_t{hours} * 3600 + spread;
}

Task<Result<SubscriptionRecord>> setSubscriptionSchedule(std::string name, int hours) {
    if (!isScheduleChoice(hours)) co_return fail("schedule must be 0, 6, 12 or 24 hours");
    auto guard = co_await subscriptionDocumentMutex().lock();
    auto record = subscriptionRecords().read(name);
    if (!record) co_return fail("Интерфейс удалён или создан не из подписки");
    // Choosing the current interval again leaves nextRun alone, so repeating the choice does not
    // postpone the run.
    if (record->scheduleHours != hours) {
        record->scheduleHours = hours;
        record->nextRun = hours == 0 ? 0 : firstScheduledRun(now(), hours, name);
        if (auto written = subscriptionRecords().write(*record); !written) co_return std::unexpected(written.error());
    }
    wakeScheduler();
    co_return std::move(*record);
}

void startSubscriptionScheduler(history::Store* history) { spawnDetached(runScheduler(history)); }

}  // namespace zv::proxy
