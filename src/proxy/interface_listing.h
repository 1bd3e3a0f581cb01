#pragma once
// The router side of proxy interfaces without the I/O: reading the RCI interface
// listing and building the creation batch, so both can be checked on fixtures.
#include "common/error.h"
#include "proxy/router_interfaces.h"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::proxy {

inline constexpr int kProxyInterfaceSlots = 1000;  // "Proxy0" to "Proxy999"
inline constexpr int kProxyPortBase = 1300;

// "Proxy" followed by the smallest number that no "Proxy<number>" member of the
// listing uses (any "Proxy" interface counts, not only the panel's).
Result<std::string> firstFreeProxyInterface(const nlohmann::json& listing);

// The number after "Proxy"; 0 when the rest does not read as one.
int proxyInterfaceNumber(std::string_view id);

// The panel's interfaces: a "Proxy" id and a description starting with "xRay-".
std::vector<ProxyInterfaceInfo> panelProxyInterfaces(const nlohmann::json& listing);

// Id of the panel interface with exactly this description, or empty.
std::string panelInterfaceByDescription(const nlohmann::json& listing, std::string_view description);

// The details map of one interface object; keys whose source is missing or of another
// type are left out.
InterfaceDetails interfaceDetails(const std::string& id, const nlohmann::json& object);

// Details of the first panel interface of configuration `name` that has an address.
Result<InterfaceDetails> proxyInterfaceDetails(const nlohmann::json& listing, std::string_view name);

struct InterfaceSetup {
    std::string id;           // "ProxyN"
    std::string description;  // "xRay-…" or "xRay-Balancer-…"
    std::string user;         // the configuration name
    std::string password;
    std::string upstreamHost;
    int port = 0;
};

// The ten commands that (re)create the interface, in the order the router needs them.
std::vector<std::string> creationCommands(const InterfaceSetup& setup);

std::string panelDescription(std::string_view name, bool balancer);

// "Балансировщик xray-… создан с N серверами", with the processed share when links were dropped.
std::string balancerCreatedMessage(std::string_view name, std::size_t outbounds, std::size_t links);

// Length of the document's "outbounds" array, or `fallback` when it cannot be read.
std::size_t countOutbounds(std::string_view document, std::size_t fallback);

}  // namespace zv::proxy
