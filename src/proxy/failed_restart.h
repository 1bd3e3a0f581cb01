#pragma once
// What the page learns after an Xray change: the background restart's outcome comes after
// the reply, so the page asks for it by the change's revision. When Xray did not come up,
// the newest revision of that area that worked is offered, or, with the panel's automatic
// restore on, put back through the editor's save workflow by the panel itself.
#include "history/store.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zv::proxy {

struct AutomaticRestore {
    history::Revision working;   // what was put back
    bool running = true;         // its save has not ended yet
    bool saved = false;          // tested and written
    std::string message;         // the save's text
    std::uint64_t revision = 0;  // its own revision, which learns the next restart's outcome
};

struct RestartFollowUp {
    bool pending = false;  // the restart (or the automatic restore after it) still runs
    std::optional<history::Revision> lastWorking;
    std::optional<AutomaticRestore> automatic;
};

// From the reply of an editor save, a creation, a deletion or a restore: the page will ask
// about `revision`. `automatic`: a failed restart may put the last working version back by
// itself (never for a restore, so that two broken versions cannot chase each other).
void followRestart(history::Store* store, std::uint64_t revision, bool automatic);

// Called with each revision whose background restart has just ended.
void restartEnded(history::Store& store, std::uint64_t revision, bool alive);

RestartFollowUp restartFollowUp(history::Store& store, std::uint64_t revision);

// A change's reply members: "historyError" when the history could not be written, and
// "restartRevision", the revision to ask about, which is followed from here on.
template <class Reply, class Change>
void addHistoryMembers(Reply& reply, const Change& change, history::Store* store, bool automatic) {
    if (!change.historyWarning.empty()) reply["historyError"] = change.historyWarning;
    if (store == nullptr || change.revision == 0) return;
    reply["restartRevision"] = change.revision;
    followRestart(store, change.revision, automatic);
}

}  // namespace zv::proxy
