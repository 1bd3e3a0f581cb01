/*
 * Binds the public store operations to a single ConfigDirectory for the router's own paths, with a
 * background Xray restart as the action after a change. Each function only forwards its arguments
 * to that object.
 */
#include "proxy/config_store.h"

#include "proxy/config_directory.h"
#include "proxy/xray_service.h"

namespace zv::proxy {

namespace {

// Built on the first call and kept until the program exits, which meets the rule that the
// directory must outlive the tasks saveAndTestJSON returns.
const ConfigDirectory& routerDirectory() {
    static const ConfigDirectory directory(kXrayConfigDirectory, kXrayBinary, restartProxyInBackground);
    return directory;
}

}  // namespace

Task<OperationOutcome> saveAndTestJSON(std::string name, std::string text) {
    co_return co_await routerDirectory().saveAndTestJSON(std::move(name), std::move(text));
}

Result<std::vector<ProxyConfigInfo>> loadAllConfigs() { return routerDirectory().listConfigs(false); }

Result<std::vector<ProxyConfigInfo>> loadAllConfigsExtended() { return routerDirectory().listConfigs(true); }

Result<void> updateRoutingConfig(const std::string& inboundTag, const std::string& outboundTag) {
    return routerDirectory().updateRoutingConfig(inboundTag, outboundTag);
}

Result<void> saveBalancerRoutingConfig(const std::string& inboundTag, const nlohmann::json& routing) {
    return routerDirectory().saveBalancerRoutingConfig(inboundTag, routing);
}

Result<void> removeFromRoutingConfig(const std::string& name) { return routerDirectory().removeFromRoutingConfig(name); }

}  // namespace zv::proxy
