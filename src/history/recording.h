#pragma once
// How a workflow writes its revision: a history that cannot be written never fails the
// change it belongs to; it is logged and handed back as a warning for the reply.
#include "common/worker.h"
#include "history/store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <string>

namespace zv::history {

// Who asks for a change: the store (none in callers that keep no history) and the cause
// ("/save", "restore of #N", "scheduled").
struct Origin {
    Store* store = nullptr;
    std::string cause;
};

struct Recorded {
    std::uint64_t id = 0;  // 0: nothing recorded
    std::string warning;   // for the page when the history could not be written
};

inline constexpr std::string_view kHistoryWriteFailed = "Не удалось записать историю изменений: ";

// `before`, the texts as they were, is recorded first as the area's starting point when
// the area has no revision yet, so that the first change can be undone too.
Recorded recordChange(const Origin& origin, NewRevision change, std::map<std::string, std::string> before = {});

// For big texts (the lists): the summary, the hashing and the blob writes run on the
// history's worker thread while the caller goes on (the daemon's restart); the index is
// written on the loop as soon as they are done. A kill before then loses this revision
// and nothing else; callers take it before their reply, so a reply never names a
// revision that a kill could still lose.
class BackgroundRecording {
public:
    BackgroundRecording() = default;
    explicit BackgroundRecording(Background<Recorded> work) : work_(std::move(work)) {}
    // Waits for the revision; once only.
    Task<Recorded> recorded();

private:
    std::optional<Background<Recorded>> work_;
};

// Gives the change's summary from the texts before and after, on the worker thread.
using Summarise = std::function<std::string(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after)>;

BackgroundRecording recordInBackground(const Origin& origin, NewRevision change, std::map<std::string, std::string> before,
                                       Summarise summarise);

// The restart that followed: confirmed running or not, with the service's text.
void recordOutcome(const Origin& origin, Recorded& recorded, bool worked, std::string text);

// After a failed restart: the newest revision of the area whose restart worked, which
// the page offers to put back.
std::optional<Revision> lastWorking(const Origin& origin, std::string_view area);

// With the panel's automatic restore on: the texts of that last working revision, to be
// put back through the change's own workflow; nullopt when off, none, or unreadable.
std::optional<std::map<std::string, std::string>> automaticRestore(const Origin& origin,
                                                                   const std::optional<Revision>& lastWorking);

// The cause of a restore of revision `id`, also for the page's history view.
std::string restoreCause(std::uint64_t id);

}  // namespace zv::history
