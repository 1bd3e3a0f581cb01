#pragma once
// Latency of a proxy interface: a web request bound to its Linux interface, and a
// ping of its first server.
#include "common/async.h"
#include "common/error.h"
#include "proxy/router_interfaces.h"

#include <cstdint>
#include <string>

namespace zv::proxy {

Task<Result<std::int64_t>> measureProxyPing(std::string name);
Task<Result<std::int64_t>> pingThroughProxy(InterfaceDetails details, std::string testUrl);
Task<Result<std::string>> getSystemInterfaceByIP(std::string address);
Task<Result<std::int64_t>> measureServerPing(std::string name);

}  // namespace zv::proxy
