#pragma once
// The two list files between disk and page (/config and /save), and the clean-up of
// router policies that no list routes into any more.
#include "common/async.h"
#include "common/error.h"
#include "daemon/list_files.h"
#include "daemon/save_request.h"
#include "daemon/service.h"
#include "daemon/zvcore_config.h"
#include "history/recording.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::daemon {

// Every target named in the two list files on disk (the CIDR list only while the
// settings enable it), ascending by byte value, without repeats. No domain list
// file means no names at all.
std::vector<std::string> getPolicyNames(const std::string& domainListFile,
                                        const std::string& settingsFile = kZvCoreConfigPath);

// Targets in force in a domain list text.
TargetSet extractActivePolicies(std::string_view domainText);

// A name that may go into a router command: valid UTF-8, non-empty, without white
// space, control characters or double quotes.
bool isSingleWord(std::string_view name);

// Asks the router to remove each of `names` that is not in `inForce` and is a single
// word; every removal the router confirms is followed by a configuration save.
// Router errors are ignored: a router that is down never stops the caller.
Task<void> cleanupUnusedPolicies(TargetSet inForce, std::vector<std::string> names);

// Keeps the comma-separated parts of `order` that, trimmed, are non-empty and among
// `names`, in their order and with repeats.
std::string prunePolicyOrder(std::string_view order, const std::vector<std::string>& names);

struct ListsSaved {
    bool conflict = false;  // the lists changed since the base revision; nothing written
    RestartOutcome restart{};
    history::Recorded revision{};
    std::optional<history::Revision> lastWorking{};  // after a failed restart
    std::uint64_t current = 0;   // the lists revision after the save, the page's next base
    std::uint64_t previous = 0;  // the revision the save replaced (0: none), for an undo
};

// The reply to a lists save: the restart's outcome, the lists revision now ("revision")
// and the one before ("undo", when there is one), "historyError" when the history could
// not be written.
nlohmann::ordered_json listsSavedJson(const ListsSaved& saved);

// The revision the lists on disk are at: the newest recorded one, 0 before any.
std::uint64_t listsRevision(history::Store* store);

// The save workflow: writes the two lists (the CIDR list only while the settings enable
// it and the text is not empty), records the revision, removes the router policies that
// nothing routes into any more, trims the daemon's policy order and restarts the daemon.
// A list that cannot be written ends it with the user-facing text as the error. Saves
// (restores too) run one at a time; with a base revision that is no longer current,
// nothing is written.
Task<Result<ListsSaved>> saveListsAndRestart(std::string domainListFile, std::string domainText, std::string cidrText,
                                             std::optional<std::uint64_t> baseRevision, history::Origin origin);

}  // namespace zv::daemon
