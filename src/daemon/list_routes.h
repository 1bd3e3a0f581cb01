#pragma once
// /config and /save: the two list files between disk and page, and the clean-up of
// router policies that no list routes into any more.
#include "common/async.h"
#include "common/error.h"
#include "daemon/list_files.h"
#include "daemon/zvcore_config.h"
#include "server/http.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zv::daemon {

// /save reads at most this much of a body; /config reads list files up to this size.
inline constexpr std::size_t kSaveBodyLimit = 10u << 20;

// Every target named in the two list files on disk (the CIDR list only while the
// settings enable it), ascending by byte value, without repeats. No domain list
// file means no names at all.
std::vector<std::string> getPolicyNames();
std::vector<std::string> getPolicyNames(const std::string& domainListFile, const std::string& settingsFile);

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

struct SaveRequest {
    std::string domainFile;
    std::string cidrFile;
};

// A JSON object; `domainFile` and `cidrFile` are texts (missing or null: empty),
// other members are ignored. Decodes within the body's own buffer, which the larger
// text then keeps, so a big body is not held twice.
Result<SaveRequest> decodeSaveRequest(std::string body);

Task<void> configHandler(Request& request, Response& response);
Task<void> saveHandler(Request& request, Response& response);

}  // namespace zv::daemon
