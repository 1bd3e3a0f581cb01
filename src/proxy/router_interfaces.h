#pragma once
// The router's "ProxyN" interfaces backed by the panel's Xray documents.
#include "common/async.h"
#include "common/error.h"
#include "proxy/config_store.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::proxy {

struct ProxyInterfaceInfo {
    std::string name;
    std::string description;
    bool enabled = false;
};

// `ip addr show` answers at once; the bound is against a hung one.
inline constexpr std::chrono::milliseconds kIpCommandLimit{10'000};

// Keys "interface", "ip", "host", "port", "username", "password"; absent when unknown.
using InterfaceDetails = std::map<std::string, std::string>;

struct CreateOutcome {
    std::string message;
    std::string mode;  // "simple", "balancer" or empty
    std::optional<Error> error;
};

// Creations are serialised so two never pick the same interface number. The interface
// points at the router's address as the router reports it, else at `bridgeAddress`.
Task<CreateOutcome> createInterfaceMulti(std::string name, std::vector<std::string> links, std::string strategy,
                                         std::string bridgeAddress);
Task<OperationOutcome> deleteInterface(std::string name);
Task<Result<std::string>> getFirstFreeProxyInterface();
// The address of the first "inet" in `ip addr` output: the word, white space, then a dotted
// quad of digit runs (the digits taken as they stand, not checked as octets).
std::optional<std::string> firstInetAddress(std::string_view ipOutput);
Task<Result<std::string>> routerIPv4br0();
Task<Result<nlohmann::json>> getAllInterfaces();
Task<Result<std::vector<ProxyInterfaceInfo>>> getProxyInterfaces();
Task<Result<std::string>> getInterfaceNameByDescription(std::string description);
Task<Result<void>> deleteProxyInterface(std::string name);
Task<Result<InterfaceDetails>> getProxyInterfaceDetails(std::string name);

}  // namespace zv::proxy
