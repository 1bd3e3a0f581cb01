#pragma once
// Host names to IPv4 addresses without the C library's name service, which the static
// router binary cannot load: the hosts file first, then A queries over UDP to the name
// servers of resolv.conf.
#include "common/async.h"
#include "common/cancel.h"
#include "common/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct NameServer {
    std::string address;  // IPv4 or IPv6 literal
    std::uint16_t port = 53;
};

// What resolv.conf says, with the C library's defaults for what it leaves out.
struct ResolverConfig {
    std::vector<NameServer> nameServers;     // at most 3, in file order; 127.0.0.1 when none
    std::chrono::milliseconds timeout{5000};  // per query to one server ("options timeout:N")
    int attempts = 2;                         // rounds over all servers ("options attempts:N")
};
ResolverConfig parseResolvConf(std::string_view text);

// The IPv4 addresses the hosts file gives `name` (letter case and a final dot ignored),
// in file order; none when the file is missing. Read line by line: blocking lists make
// some routers' hosts files large.
std::vector<std::string> lookupHostsFile(const std::string& path, std::string_view name);

struct DnsResolverOptions {
    std::string hostsPath = "/etc/hosts";
    std::string resolvConfPath = "/etc/resolv.conf";
    std::optional<ResolverConfig> config{};  // used instead of resolvConfPath when set
};

// A standard query (recursion desired) for the A records of `name`.
Result<std::string> buildDnsQuery(std::uint16_t id, std::string_view name);

struct DnsReply {
    int rcode = 0;  // 0 no error, 2 server failure, 3 no such name, ...
    bool truncated = false;
    std::vector<std::string> addresses;  // A records of `name`, through CNAMEs in the reply
};
// Refuses a packet that is not the reply to this query (other id, other question), so
// the caller can keep waiting for the right one.
Result<DnsReply> parseDnsReply(std::string_view packet, std::uint16_t id, std::string_view name);

// The IPv4 addresses of `host`. An IPv4 literal is returned as it is; "localhost" not
// found in the hosts file is 127.0.0.1. Errors read "lookup HOST: ...". Firing `cancel`
// ends a pending query at once.
Task<Result<std::vector<std::string>>> resolveIpv4(std::string host, DnsResolverOptions options);
Task<Result<std::vector<std::string>>> resolveIpv4(std::string host, DnsResolverOptions options,
                                                  std::shared_ptr<CancelSignal> cancel);

}  // namespace zv
