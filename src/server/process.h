#pragma once
// Values computed once at start-up and read by handlers; the domain-list path alone
// may be replaced while the panel runs.
#include <regex>
#include <string>

namespace zv {

inline constexpr const char* kDefaultDomainListPath = "/opt/etc/Zelvora/domain.conf";
inline constexpr int kPanelPort = 2000;

const std::string& bridgeAddress();
void setBridgeAddress(std::string address);

const std::string& routerBaseURL();
void setRouterBaseURL(std::string url);

// Readers get a copy, so a concurrent replacement is seen whole or not at all.
std::string domainListPath();
void setDomainListPath(std::string path);

// Reads an IPv4 address out of `ip addr` output.
const std::regex& ipv4Pattern();

}  // namespace zv
