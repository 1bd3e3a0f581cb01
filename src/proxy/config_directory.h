#pragma once
// The Xray configuration directory at a given place, with the program that tests its
// documents and what runs after every change. The store's public operations use the
// router's own directory; tests use scratch directories.
#include "common/async.h"
#include "common/error.h"
#include "proxy/config_store.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::proxy {

inline constexpr const char* kRoutingFileName = "routing_config.json";

class ConfigDirectory {
public:
    ConfigDirectory(std::string path, std::string xrayBinary, std::function<void()> afterChange);

    // The object must outlive the returned task.
    Task<OperationOutcome> saveAndTestJSON(std::string name, std::string text) const;
    // Panel files only ("*_config.json"), or every "*.json" file.
    Result<std::vector<ProxyConfigInfo>> listConfigs(bool extended) const;

    Result<void> updateRoutingConfig(const std::string& inboundTag, const std::string& outboundTag) const;
    Result<void> saveBalancerRoutingConfig(const std::string& inboundTag, const nlohmann::json& routing) const;
    Result<void> removeFromRoutingConfig(const std::string& name) const;

    std::string routingFile() const { return path_ + "/" + kRoutingFileName; }

private:
    std::string path_;
    std::string xrayBinary_;
    std::function<void()> afterChange_;
};

}  // namespace zv::proxy
