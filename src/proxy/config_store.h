#pragma once
// The Xray configuration directory: documents saved only after `xray run -test`
// accepts them, the shared routing file kept in step, listings for the page.
#include "common/async.h"
#include "common/error.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::proxy {

inline constexpr const char* kXrayConfigDirectory = "/opt/etc/xray";
inline constexpr const char* kXrayBinary = "/opt/sbin/xray";

struct ProxyConfigInfo {
    std::string name;
    std::string json;  // the file's content unchanged
};

// A message for the user (Russian) and the error; success is the error's absence.
struct OperationOutcome {
    std::string message;
    std::optional<Error> error;
};

// `name` must already be a plain file-name component (the routes check it).
Task<OperationOutcome> saveAndTestJSON(std::string name, std::string text);
Result<std::vector<ProxyConfigInfo>> loadAllConfigs();
Result<std::vector<ProxyConfigInfo>> loadAllConfigsExtended();

// Read-change-write cycles of the routing file; serialised by one lock inside.
Result<void> updateRoutingConfig(const std::string& inboundTag, const std::string& outboundTag);
Result<void> saveBalancerRoutingConfig(const std::string& inboundTag, const nlohmann::json& routing);
Result<void> removeFromRoutingConfig(const std::string& name);

}  // namespace zv::proxy
