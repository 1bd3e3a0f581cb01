#pragma once
// The shared routing document of the Xray directory: routing rules and balancers of
// every stored configuration plus the two standard outbounds. Pure changes of the
// parsed document; reading and writing the file is the configuration directory's job.
#include "common/error.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::proxy {

// "AsIs" routing with no rules, and the standard outbounds.
nlohmann::json defaultRoutingDocument();

// The document an update starts from: the file's text when it holds a JSON object,
// otherwise (missing, empty, broken) the default document.
nlohmann::json routingDocumentForUpdate(std::string_view text);

// Adds the single-server rule inbound -> outbound unless an equal one is there.
void addSingleServerRule(nlohmann::json& document, const std::string& inboundTag, const std::string& outboundTag);

// Replaces the balancer of the same tag and every rule of the inbound tag with those of
// `routing` (a document's own "routing" member). Fails when `routing` is no object,
// leaving the document as it was.
Result<void> mergeBalancerRouting(nlohmann::json& document, const std::string& inboundTag,
                                  const nlohmann::json& routing);

// Drops the rules of the configuration and its balancer. False when the document has no
// routing object with a rule array, in which case nothing is to be written.
bool removeConfigurationRouting(nlohmann::json& document, const std::string& name);

}  // namespace zv::proxy
