#pragma once
// What a save of the two lists changed, for the change history.
#include <map>
#include <string>
#include <string_view>

namespace zv::daemon {

inline constexpr const char* kListsArea = "lists";
inline constexpr const char* kDomainsText = "domains";
inline constexpr const char* kCidrText = "cidr";

// Per target, the domain items and address ranges added and removed, targets in
// ascending order: "VPN: доменов +2 −1, диапазонов +0 −3; Work: ...", or "без изменений".
// Switched-off entries count like the others, so switching one off or on changes nothing here.
std::string listsSummary(std::string_view oldDomains, std::string_view newDomains, std::string_view oldCidr,
                         std::string_view newCidr);

// The same from the texts by role (kDomainsText, kCidrText; a missing one is empty).
std::string summariseLists(const std::map<std::string, std::string>& before,
                           const std::map<std::string, std::string>& after);

}  // namespace zv::daemon
