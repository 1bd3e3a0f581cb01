/*
 * Keeps a short in-memory list of changes whose restart outcome the page may ask about, keyed by
 * revision. followRestart adds an entry, restartEnded closes it and, after a failure, finds the
 * newest working revision and may start restoreWorking, and restartFollowUp turns the entry into
 * an answer. Old entries are dropped for new ones, so each lookup has to allow for a missing
 * entry.
 */
#include "proxy/failed_restart.h"

#include "common/async.h"
#include "common/log.h"
#include "history/recording.h"
#include "proxy/config_history.h"
#include "proxy/xray_service.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace zv::proxy {

namespace {

// Only the last few changes are asked about; older ones fall off.
constexpr std::size_t kFollowed = 16;

// lastWorking is set only after a failed restart, and restore only if the entry is also automatic
// and the old texts could be obtained.
struct Followed {
    std::uint64_t revision = 0;
    bool automatic = false;
    bool ended = false;
    std::optional<history::Revision> lastWorking;
    std::optional<AutomaticRestore> restore;
};

std::deque<Followed>& followed() {
    static std::deque<Followed> list;
    return list;
}

// The pointer dies when its entry is popped from the front of the list, so it must not be kept
// across a co_await.
Followed* findFollowed(std::uint64_t revision) {
    auto& list = followed();
    auto it = std::find_if(list.begin(), list.end(), [&](const Followed& f) { return f.revision == revision; });
    return it == list.end() ? nullptr : &*it;
}

Task<void> restoreWorking(history::Store* store, std::uint64_t failed, std::string name, std::string text) {
    Followed* entry = findFollowed(failed);
    if (entry == nullptr || !entry->restore) co_return;
    history::Origin origin{store, history::restoreCause(entry->restore->working.id)};
    auto saved = co_await saveDocumentRecorded(std::move(name), std::move(text), std::move(origin));
    // Looked up again: the list may have moved on while the test ran.
    entry = findFollowed(failed);
    if (entry == nullptr || !entry->restore) co_return;
    entry->restore->running = false;
    entry->restore->saved = !saved.outcome.error;
    entry->restore->message = std::move(saved.outcome.message);
    entry->restore->revision = saved.revision;
}

// A revision without an outcome counts as pending only while a restart runs; otherwise the page
// would go on waiting for a result that nothing will deliver.
bool outcomePending(history::Store& store, std::uint64_t revision) {
    auto found = store.find(revision);
    return found && found->outcome == history::Outcome::none && backgroundRestartRunning();
}

}  // namespace

void followRestart(history::Store* store, std::uint64_t revision, bool automatic) {
    if (store == nullptr || revision == 0) return;
    auto& list = followed();
    // Entries are added only here, so testing for equality is enough to hold the limit.
    if (list.size() == kFollowed) list.pop_front();
    list.push_back(Followed{revision, automatic, false, std::nullopt, std::nullopt});
    // A restart that already ended told its outcome before this entry was there.
    auto found = store->find(revision);
    if (found && found->outcome != history::Outcome::none) restartEnded(*store, revision, found->outcome == history::Outcome::worked);
}

void restartEnded(history::Store& store, std::uint64_t revision, bool alive) {
    Followed* entry = findFollowed(revision);
    // The ended flag makes a repeated call harmless: an entry starts at most one restore, even if
    // both the listener and followRestart report its outcome.
    if (entry == nullptr || entry->ended) return;
    entry->ended = true;
    if (alive) return;
    auto failed = store.find(revision);
    if (!failed) return;
    auto working = store.newestWorked(failed->area);
    // Nothing is offered when the working revision's document is no longer stored, as
    // restorableName then gives nullopt.
    if (!working || !restorableName(working->area)) return;
    entry->lastWorking = working;
    if (!entry->automatic) return;
    history::Origin origin{&store, {}};
    auto texts = history::automaticRestore(origin, working);
    if (!texts) return;
    const std::string name = *restorableName(working->area);
    std::string text = std::move((*texts)[name == "routing" ? kRoutingText : kDocumentText]);
    // Set before the task is spawned, because restoreWorking returns at once when the entry has no
    // restore. The revision that save creates is not added to the list, so a failed restart after
    // it starts no further restore.
    entry->restore = AutomaticRestore{*working, true, false, {}, 0};
    spawnDetached(restoreWorking(&store, revision, name, std::move(text)));
}

RestartFollowUp restartFollowUp(history::Store& store, std::uint64_t revision) {
    RestartFollowUp answer;
    const Followed* entry = findFollowed(revision);
    if (entry == nullptr) return answer;
    answer.lastWorking = entry->lastWorking;
    answer.automatic = entry->restore;
    answer.pending = !entry->ended && outcomePending(store, revision);
    if (const auto& restore = entry->restore) {
        // If the restore was saved as revision 12, the answer stays pending until 12 has an
        // outcome or no restart is running.
        answer.pending = answer.pending || restore->running || (restore->revision != 0 && outcomePending(store, restore->revision));
    }
    return answer;
}

}  // namespace zv::proxy
