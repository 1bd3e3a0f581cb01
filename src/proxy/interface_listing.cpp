/*
 * Reads the router's JSON interface listing to find free proxy slots and the interfaces that
 * belong to the panel, and builds the descriptions, commands and messages for new ones. Ownership
 * rests on text alone: panelDescription composes the description, creationCommands puts the one it
 * is given on the interface, and isPanelInterface later recognises it by prefix, so a changed
 * prefix would orphan existing interfaces. The functions keep no state between calls.
 */
#include "proxy/interface_listing.h"

#include "common/json.h"
#include "common/text.h"

#include <array>
#include <cstdio>

namespace zv::proxy {

namespace {

using nlohmann::json;

constexpr std::string_view kProxyPrefix = "Proxy";
constexpr std::string_view kPanelPrefix = "xRay-";
constexpr std::string_view kBalancerPrefix = "Balancer-";

// Follows the keys one level at a time and gives nullptr if a step is missing, is not an object,
// or ends in something other than a string. The pointer refers into the given object and is valid
// only while that object lives unchanged.
const std::string* textAt(const json& object, std::initializer_list<const char*> path) {
    const json* node = &object;
    for (const char* key : path) {
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

// Both the id and the description must match, so proxy interfaces set up by other means are left
// alone. A true result also guarantees that the description is a string, which callers rely on
// when they dereference textAt without a check.
bool isPanelInterface(const std::string& id, const json& object) {
    if (!id.starts_with(kProxyPrefix) || !object.is_object()) return false;
    const auto* description = textAt(object, {"description"});
    return description && description->starts_with(kPanelPrefix);
}

std::string portText(const json& port) {
    if (port.is_number_integer()) return port.dump();
    // A fractional port is shown rounded, without decimals.
    std::array<char, 64> buffer{};
    // 1080.0 becomes "1080". Output longer than the buffer is cut, not overrun.
    std::snprintf(buffer.data(), buffer.size(), "%.0f", port.get<double>());
    return buffer.data();
}

}  // namespace

// Counts each "Proxy" id as taken, whether or not the panel made it, and returns the lowest gap:
// with Proxy0 and Proxy2 present the answer is "Proxy1".
Result<std::string> firstFreeProxyInterface(const json& listing) {
    std::array<bool, kProxyInterfaceSlots> used{};
    if (listing.is_object()) {
        for (const auto& [id, value] : listing.items()) {
            if (!std::string_view(id).starts_with(kProxyPrefix)) continue;
            auto number = parseDecimalInt(std::string_view(id).substr(kProxyPrefix.size()));
            // The range test must come before the indexing, as the number is read from the
            // router's text and may lie outside the array.
            if (number && *number >= 0 && *number < kProxyInterfaceSlots) used[*number] = true;
        }
    }
    for (int number = 0; number < kProxyInterfaceSlots; ++number) {
        if (!used[number]) return std::string(kProxyPrefix) + std::to_string(number);
    }
    return fail("no free proxy interfaces");
}

// Zero stands both for Proxy0 and for an id with another prefix, no valid number or a number out
// of range.
int proxyInterfaceNumber(std::string_view id) {
    if (!id.starts_with(kProxyPrefix)) return 0;
    auto number = parseDecimalInt(id.substr(kProxyPrefix.size()));
    return number && *number >= 0 && *number < kProxyInterfaceSlots ? static_cast<int>(*number) : 0;
}

std::vector<ProxyInterfaceInfo> panelProxyInterfaces(const json& listing) {
    std::vector<ProxyInterfaceInfo> result;
    if (!listing.is_object()) return result;
    for (const auto& [id, value] : listing.items()) {
        if (!isPanelInterface(id, value)) continue;
        const std::string& description = *textAt(value, {"description"});
        std::string_view name = std::string_view(description).substr(kPanelPrefix.size());
        // "xRay-home" and "xRay-Balancer-home" both yield the name "home"; the full description is
        // kept beside it to tell them apart.
        if (name.starts_with(kBalancerPrefix)) name.remove_prefix(kBalancerPrefix.size());
        const auto* state = textAt(value, {"summary", "layer", "conf"});
        // An interface without a conf state is listed as not running.
        result.push_back(ProxyInterfaceInfo{std::string(name), description, state && *state == "running"});
    }
    return result;
}

// Compares the whole description, so "xRay-home" does not match "xRay-home2". An empty string
// means no match.
std::string panelInterfaceByDescription(const json& listing, std::string_view description) {
    if (!listing.is_object()) return {};
    for (const auto& [id, value] : listing.items()) {
        if (isPanelInterface(id, value) && *textAt(value, {"description"}) == description) return id;
    }
    return {};
}

InterfaceDetails interfaceDetails(const std::string& id, const json& object) {
    InterfaceDetails details{{"interface", id}};
    // Absent values leave their key out of the details instead of storing an empty text.
    auto put = [&](const char* key, const std::string* value) {
        if (value) details[key] = *value;
    };
    put("ip", textAt(object, {"address"}));
    put("host", textAt(object, {"proxy", "upstream", "host"}));
    put("username", textAt(object, {"proxy", "authentication", "identity"}));
    put("password", textAt(object, {"proxy", "authentication", "password"}));
    // The port is a number in the listing, which textAt would reject, so its path is walked by
    // hand.
    const auto proxy = object.find("proxy");
    if (proxy != object.end() && proxy->is_object()) {
        const auto upstream = proxy->find("upstream");
        if (upstream != proxy->end() && upstream->is_object()) {
            const auto port = upstream->find("port");
            if (port != upstream->end() && port->is_number()) details["port"] = portText(*port);
        }
    }
    return details;
}

Result<InterfaceDetails> proxyInterfaceDetails(const json& listing, std::string_view name) {
    // The caller gives only the bare name, so either form is accepted: "home" matches "xRay-home"
    // and "xRay-Balancer-home".
    const std::string single = panelDescription(name, false);
    const std::string balancer = panelDescription(name, true);
    if (listing.is_object()) {
        for (const auto& [id, value] : listing.items()) {
            if (!isPanelInterface(id, value)) continue;
            const std::string& description = *textAt(value, {"description"});
            if (description != single && description != balancer) continue;
            auto details = interfaceDetails(id, value);
            // A match without an address is passed over and the search goes on; if no other match
            // has one, the result is the same error as for an unknown name.
            if (auto ip = details.find("ip"); ip != details.end() && !ip->second.empty()) return details;
        }
    }
    return fail("proxy interface not found");
}

// The commands are meant to run in this order: the id is cleared first so that old settings do not
// carry over, then created and configured, and brought up only once its credentials and upstream
// are set.
std::vector<std::string> creationCommands(const InterfaceSetup& setup) {
    const std::string interface = "interface " + setup.id;
    return {
        "no " + interface,
        interface,
        interface + " description " + setup.description,
        interface + " proxy protocol socks5",
        interface + " proxy socks5-udp",
        interface + " authentication identity " + setup.user,
        interface + " authentication password " + setup.password,
        interface + " proxy upstream " + setup.upstreamHost + " " + std::to_string(setup.port),
        interface + " up",
        interface + " ip global 1",
    };
}

std::string panelDescription(std::string_view name, bool balancer) {
    return std::string(kPanelPrefix) + (balancer ? std::string(kBalancerPrefix) : std::string()) + std::string(name);
}

// With 3 links and 2 outbounds the message ends in "(обработано 2 из 3 ссылок)"; with equal counts
// that part is left out.
std::string balancerCreatedMessage(std::string_view name, std::size_t outbounds, std::size_t links) {
    std::string message = "Балансировщик xray-" + std::string(name) + " создан с " + std::to_string(outbounds) + " серверами";
    if (outbounds < links) {
        message += " (обработано " + std::to_string(outbounds) + " из " + std::to_string(links) + " ссылок)";
    }
    return message;
}

// The fallback is used when the text does not parse, is not an object or has no outbounds array.
// An empty array counts as 0.
std::size_t countOutbounds(std::string_view document, std::size_t fallback) {
    const auto parsed = parseJson(document);
    if (!parsed || !parsed->is_object()) return fallback;
    const auto outbounds = parsed->find("outbounds");
    return outbounds != parsed->end() && outbounds->is_array() ? outbounds->size() : fallback;
}

}  // namespace zv::proxy
