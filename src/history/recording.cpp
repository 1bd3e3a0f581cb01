/*
 * Writes a workflow's change to the history store and turns a failed write into a logged warning,
 * so the workflow carries on. One path does all the work in the calling thread. The other hashes
 * and writes blobs on a single worker thread, then commits to the index on the loop. Both end in a
 * Recorded whose id is later used to note how the restart went, and that outcome decides which
 * revision can be restored. With no store in the Origin, each step that takes one does nothing and
 * returns empty.
 */
#include "history/recording.h"

#include "common/log.h"

#include <boost/asio/thread_pool.hpp>

namespace zv::history {

namespace {

// One thread, so that revisions are prepared in the order they were asked for.
boost::asio::thread_pool& historyWorker() {
    ioContext();  // constructed first, so it outlives the worker at exit
    static boost::asio::thread_pool pool(1);
    return pool;
}

// The area's starting point, recorded before its first change so that it can be undone.
NewRevision startingPoint(const std::string& area, std::map<std::string, std::string> before) {
    return NewRevision{area, "initial", "исходное состояние", false, std::move(before)};
}

// Shared end of both recording paths. On an error the id stays 0, which recordOutcome() takes as
// having nothing to annotate.
Recorded outcomeOf(const std::string& area, const Result<std::uint64_t>& id) {
    Recorded recorded;
    if (!id) {
        logLine("history: " + area + " change not recorded: " + id.error().message);
        recorded.warning = std::string(kHistoryWriteFailed) + id.error().message;
        return recorded;
    }
    recorded.id = *id;
    return recorded;
}

}  // namespace

Recorded recordChange(const Origin& origin, NewRevision change, std::map<std::string, std::string> before) {
    if (origin.store == nullptr) return {};
    change.cause = origin.cause;
    Result<std::uint64_t> id;
    // In an empty store a first change with old texts takes two ids: 1 for the starting point and
    // 2 for the change. With an empty `before` it takes one.
    if (!before.empty() && !origin.store->newest(change.area)) {
        id = origin.store->record(startingPoint(change.area, std::move(before)));
    }
    // Without a starting point, id still holds its default value and tests true. After a failed
    // starting point it holds the error, and the change is not recorded on top of it.
    if (id) id = origin.store->record(change);
    return outcomeOf(change.area, id);
}

BackgroundRecording recordInBackground(const Origin& origin, NewRevision change, std::map<std::string, std::string> before,
                                       Summarise summarise) {
    if (origin.store == nullptr) return {};
    Store* store = origin.store;
    change.cause = origin.cause;
    const std::string area = change.area;
    // Decided here, before the work is handed over, because newest() reads the store's revision
    // list, which belongs to the loop thread. The worker gets the plain bool.
    const bool withStart = !before.empty() && !store->newest(area);
    struct Prepared {
        std::optional<Result<PreparedRevision>> start;
        Result<PreparedRevision> change;
    };
    // The store is captured as a bare pointer, so it has to outlive both the work and the index
    // step.
    auto work = [store, withStart, change = std::move(change), before = std::move(before),
                 summarise = std::move(summarise)]() mutable {
        // The summary has to come first: the starting point below moves `before` away.
        change.summary = summarise(before, change.files);
        std::optional<Result<PreparedRevision>> start;
        if (withStart) start = store->prepare(startingPoint(change.area, std::move(before)));
        return Prepared{std::move(start), store->prepare(change)};
    };
    // The pin lives in the part that runs on the loop, and ends there.
    auto index = [store, area, pin = std::make_shared<Store::BlobPin>(store->pinBlobs())](Prepared prepared) {
        Result<std::uint64_t> id;
        // The starting point is committed before the change so that it gets the lower id and
        // counts as the older revision. If it fails, its error is kept and the change is not
        // committed.
        if (prepared.start) id = *prepared.start ? store->commit(std::move(**prepared.start)) : std::unexpected(prepared.start->error());
        if (id) id = prepared.change ? store->commit(std::move(*prepared.change)) : std::unexpected(prepared.change.error());
        return outcomeOf(area, id);
    };
    return BackgroundRecording(Background<Recorded>(historyWorker(), std::move(work), std::move(index)));
}

Task<Recorded> BackgroundRecording::recorded() {
    if (!work_) co_return Recorded{};
    co_return co_await work_->result();
}

void recordOutcome(const Origin& origin, Recorded& recorded, bool worked, std::string text) {
    if (origin.store == nullptr || recorded.id == 0) return;
    auto noted = origin.store->setOutcome(recorded.id, worked ? Outcome::worked : Outcome::failed, std::move(text));
    if (!noted) {
        logLine("history: outcome of #" + std::to_string(recorded.id) + " not recorded: " + noted.error().message);
        // A warning already set is kept, so the first failure is the one passed on.
        if (recorded.warning.empty()) recorded.warning = std::string(kHistoryWriteFailed) + noted.error().message;
    }
}

std::optional<Revision> lastWorking(const Origin& origin, std::string_view area) {
    if (origin.store == nullptr) return std::nullopt;
    return origin.store->newestWorked(area);
}

std::optional<std::map<std::string, std::string>> automaticRestore(const Origin& origin,
                                                                   const std::optional<Revision>& lastWorking) {
    if (origin.store == nullptr || !lastWorking || !origin.store->restoreLastWorking()) return std::nullopt;
    auto texts = origin.store->contents(lastWorking->id);
    if (!texts) {
        logLine("history: last working #" + std::to_string(lastWorking->id) + " not restored: " + texts.error().message);
        return std::nullopt;
    }
    logLine("history: restart failed after a change to " + lastWorking->area + "; restoring #" +
            std::to_string(lastWorking->id));
    return std::move(*texts);
}

std::string restoreCause(std::uint64_t id) { return "restore of #" + std::to_string(id); }

}  // namespace zv::history
