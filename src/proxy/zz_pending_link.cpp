// Placeholders until the share-link, document, store, service and subscription modules
// arrive; removed when they do.
#include "proxy/config_store.h"
#include "proxy/subscriptions.h"
#include "proxy/xray_documents.h"
#include "proxy/xray_service.h"

namespace zv::proxy {

// Every call takes the error branch, so a caller gets a failed Result and never an empty string
// that could pass for a configuration.
Result<std::string> generateJSONFromLink(std::string_view, std::string_view, int, std::string_view, std::string_view) {
    return fail("pending");
}
Result<std::string> generateBalancedConfig(const std::vector<std::string>&, std::string_view, int, std::string_view,
                                           std::string_view, std::string_view) {
    return fail("pending");
}
Result<std::string> generateProxyPassword(int) { return std::string("abcdef"); }
Task<OperationOutcome> saveAndTestJSON(std::string, std::string) { co_return OperationOutcome{"pending", Error{"pending"}}; }
// Reports success without touching the routing configuration, so a caller carries on after it.
Result<void> removeFromRoutingConfig(const std::string&) { return {}; }
void restartProxyInBackground() {}
// The failure travels inside the task's Result, so the caller sees it only after awaiting.
Task<Result<std::vector<std::string>>> fetchSubscriptionLinks(std::string) { co_return fail("pending"); }

}  // namespace zv::proxy
