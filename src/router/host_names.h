#pragma once
// The names the panel answers to in Host, besides IP literals.
#include "common/async.h"
#include "server/host_check.h"

#include <memory>
#include <string>
#include <vector>

namespace zv::router {

// The name every Keenetic router answers to on its LAN.
inline constexpr std::string_view kKeeneticLocalName = "my.keenetic.net";

// "localhost" comes with the check; these are the DNS check host, the router's fixed LAN
// name and the administrator's extra names.
std::vector<std::string> panelHostNames(const std::vector<std::string>& extraNames);

// The router's own name from show/system ("hostname"); nothing when it reports none.
std::vector<std::string> routerNamesFrom(std::string_view systemReply);

// Keeps the router's own names in `hosts` current: read at start, again after a failure
// (the RCI may come up after the panel) and now and then, so a renamed router is followed.
Task<void> followRouterHostNames(std::shared_ptr<HostCheck> hosts);

}  // namespace zv::router
