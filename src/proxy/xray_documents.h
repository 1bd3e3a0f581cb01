#pragma once
// Xray configuration documents for one proxy interface: a SOCKS inbound plus one
// outbound, or a balancer over up to 200 outbounds. Texts come out in the indented
// form every proxy JSON file uses (zv::indentedJson).
#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::proxy {

inline constexpr std::size_t kMaxBalancerOutbounds = 200;

Result<std::string> generateJSONFromLink(std::string_view name, std::string_view link, int socksPort,
                                         std::string_view socksUser, std::string_view socksPassword);
Result<std::string> generateBalancedConfig(const std::vector<std::string>& links, std::string_view name,
                                           int socksPort, std::string_view socksUser,
                                           std::string_view socksPassword, std::string_view strategy);
nlohmann::json createBalancerRouting(const std::vector<nlohmann::json>& outbounds, std::string_view name,
                                     std::string_view strategy);
// Letters and digits from getrandom(2); a length below 1 means 6.
Result<std::string> generateProxyPassword(int length);

}  // namespace zv::proxy
