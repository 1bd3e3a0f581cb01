#pragma once
// DNS rebinding: a page on any site can make its own name resolve to the router and then
// talk to the panel as its own origin. The browser still names that site in Host, so a
// request whose Host is not a name the panel answers to is refused before any route.
#include "server/http.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// The reply text of a refused request; it names the setting that allows more names.
inline constexpr std::string_view kMisdirectedText =
    "421 Misdirected Request: unknown host name; add it to hostNames in /opt/etc/Zelvora/zvweb.conf";

class HostCheck {
public:
    // "localhost" only, besides IP literals.
    HostCheck();

    // Names given once at start-up (setting, fixed names); invalid ones are dropped.
    void allowNames(const std::vector<std::string>& names);
    // The router's own names, replaced whenever they are read again.
    void setRouterNames(const std::vector<std::string>& names);

    // A Host value (port ignored): an IPv4 literal, an IPv6 literal in brackets, or a
    // known name, case-blind, a trailing dot ignored.
    bool allowsHost(std::string_view host) const;
    // Exactly one Host field, allowed; an absolute-form target's authority allowed too.
    bool allows(const Request& request) const;

private:
    bool knownName(std::string_view name) const;

    std::vector<std::string> fixed_;
    std::vector<std::string> router_;
};

}  // namespace zv
