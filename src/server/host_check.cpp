/*
 * Decides whether a request names this server by a host it answers to. `allows` takes the single
 * Host field and, for an absolute-form target, its authority, and puts both through `allowsHost`,
 * which tells IP literals from names by their form. Names are looked up in two lists, one that
 * only grows and one that is replaced whole.
 */
#include "server/host_check.h"

#include "common/host_name.h"
#include "common/text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace zv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// True for empty text as well, which the callers below have to allow for.
bool allDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

// inet_pton wants a terminated string; literals are short.
bool isAddress(int family, std::string_view text) {
    char buffer[64];
    // Overlong text is refused, not cut, since a cut one could turn into a valid address. The
    // comparison also keeps a byte for the terminator.
    if (text.empty() || text.size() >= sizeof buffer) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = '\0';
    unsigned char address[16];
    return inet_pton(family, buffer, address) == 1;
}

// The authority of an absolute-form target ("http://host:port/path"); nothing for the others.
std::optional<std::string_view> targetAuthority(std::string_view target) {
    if (target.starts_with('/')) return std::nullopt;
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos) return std::nullopt;
    auto rest = target.substr(scheme + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

}  // namespace

HostCheck::HostCheck() : fixed_{"localhost"} {}

void HostCheck::allowNames(const std::vector<std::string>& names) {
    for (const auto& name : names)
        if (auto normal = normalizeHostName(name)) fixed_.push_back(std::move(*normal));
}

void HostCheck::setRouterNames(const std::vector<std::string>& names) {
    // Emptied first, so a name the router no longer has stops being accepted.
    router_.clear();
    for (const auto& name : names)
        if (auto normal = normalizeHostName(name)) router_.push_back(std::move(*normal));
}

bool HostCheck::knownName(std::string_view name) const {
    auto same = [name](const std::string& known) { return equalsIgnoreCase(known, name); };
    return std::any_of(fixed_.begin(), fixed_.end(), same) || std::any_of(router_.begin(), router_.end(), same);
}

bool HostCheck::allowsHost(std::string_view host) const {
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        auto after = host.substr(close + 1);
        // Only a port may follow the bracket; an empty one, as in "[::1]:", passes.
        if (!after.empty() && !(after.starts_with(':') && allDigits(after.substr(1)))) return false;
        // In "[::1]" the closing bracket is at index 4, so the three characters after the opening
        // one are checked.
        return isAddress(AF_INET6, host.substr(1, close - 1));
    }
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
        // A second colon: an IPv6 literal without its brackets, which no URL gives.
        if (!allDigits(host.substr(colon + 1))) return false;
        host = host.substr(0, colon);
    }
    // Only one dot is dropped. "name.." keeps the other, so its top label is empty, counts as
    // digits below and fails as an address.
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return false;
    // A top label of digits only is no DNS name: the host is an IPv4 literal or nothing.
    auto dot = host.rfind('.');
    if (allDigits(host.substr(dot == std::string_view::npos ? 0 : dot + 1))) return isAddress(AF_INET, host);
    return knownName(host);
}

bool HostCheck::allows(const Request& request) const {
    std::string_view host;
    int count = 0;
    for (const auto& field : request.headers) {
        if (!equalsIgnoreCase(field.name, "Host")) continue;
        host = field.value;
        ++count;
    }
    // Two Host fields are refused even when they are equal. The loop keeps the last one, which is
    // used only when it is the sole one.
    if (count != 1 || !allowsHost(host)) return false;
    auto authority = targetAuthority(request.target);
    return !authority || allowsHost(*authority);
}

}  // namespace zv
