#include "history/recording.h"

#include "common/log.h"

namespace zv::history {

Recorded recordChange(const Origin& origin, NewRevision change, std::map<std::string, std::string> before) {
    Recorded recorded;
    if (origin.store == nullptr) return recorded;
    change.cause = origin.cause;
    Result<std::uint64_t> id;
    if (!before.empty() && !origin.store->newest(change.area)) {
        id = origin.store->record(NewRevision{change.area, "initial", "исходное состояние", false, std::move(before)});
    }
    if (id) id = origin.store->record(change);
    if (!id) {
        logLine("history: " + change.area + " change not recorded: " + id.error().message);
        recorded.warning = std::string(kHistoryWriteFailed) + id.error().message;
        return recorded;
    }
    recorded.id = *id;
    return recorded;
}

void recordOutcome(const Origin& origin, Recorded& recorded, bool worked, std::string text) {
    if (origin.store == nullptr || recorded.id == 0) return;
    auto noted = origin.store->setOutcome(recorded.id, worked ? Outcome::worked : Outcome::failed, std::move(text));
    if (!noted) {
        logLine("history: outcome of #" + std::to_string(recorded.id) + " not recorded: " + noted.error().message);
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
