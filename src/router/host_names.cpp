/*
 * Supplies the host names the panel accepts: a fixed list for start-up, and an endless task that
 * asks the router for its own name and hands it to the shared HostCheck.
 */
#include "router/host_names.h"

#include "common/json.h"
#include "common/log.h"
#include "router/dns_check.h"
#include "router/rci.h"

#include <chrono>

namespace zv::router {

std::vector<std::string> panelHostNames(const std::vector<std::string>& extraNames) {
    std::vector<std::string> names{std::string(kDnsCheckHost), std::string(kKeeneticLocalName)};
    names.insert(names.end(), extraNames.begin(), extraNames.end());
    return names;
}

std::vector<std::string> routerNamesFrom(std::string_view systemReply) {
    auto reply = parseJson(systemReply);
    if (!reply || !reply->is_object()) return {};
    auto name = reply->find("hostname");
    if (name == reply->end() || !name->is_string()) return {};
    return {name->get<std::string>()};
}

Task<void> followRouterHostNames(std::shared_ptr<HostCheck> hosts) {
    constexpr std::size_t kReplyLimit = 64 * 1024;
    bool reported = false;  // one log line per run of failures
    for (;;) {
        auto reply = co_await fetchRci("show/system/", kReplyLimit);
        auto names = reply ? routerNamesFrom(*reply) : std::vector<std::string>{};
        // A failed or nameless reply leaves the names set earlier in place.
        if (!names.empty()) hosts->setRouterNames(names);
        if (!reply && !reported) logLine("host names: the router's own name is not known yet: " + reply.error().message);
        // A reply that arrives clears the flag, so the next outage is logged once again.
        reported = !reply;
        // A reply without a usable hostname also counts as a miss and is retried after 30 seconds,
        // not 600.
        co_await sleepFor(names.empty() ? std::chrono::seconds(30) : std::chrono::seconds(600));
    }
}

}  // namespace zv::router
