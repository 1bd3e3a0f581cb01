// libFuzzer target for what the proxy subsystem reads back from outside: the outputs of
// curl, ping, `ip addr show`, xray, df and a rejected test run, and a stored
// configuration's server (first byte even), and the shared routing file with the changes
// made to it (odd); the rest is the text.
//
// Besides crashes and sanitizer reports it checks that times are never negative, that a
// server address can never pass for an option, that the texts taken for a reply are one
// trimmed line, that only a free space above the bound is enough, and that the routing
// changes leave a document that the writer and the reader carry over unchanged.
#include "common/json.h"
#include "common/text.h"
#include "proxy/latency_parsing.h"
#include "proxy/routing_document.h"
#include "proxy/xray_outputs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void commandOutputs(std::string_view text) {
    if (const auto ms = zv::proxy::parseCurlTiming(text)) check(*ms >= 0);
    if (const auto ms = zv::proxy::averagePingTime(text)) check(*ms >= 0);
    if (const auto value = zv::proxy::parsePlainDecimal(text)) check(*value >= 0);
    if (const auto name = zv::proxy::interfaceCarryingAddress(text, "10.0.0.1"))
        check(name->find('\n') == std::string::npos);
    if (const auto version = zv::proxy::xrayVersionFromOutput(text))
        check(version->starts_with("Xray") && version->find('\n') == std::string::npos);
    const std::string last = zv::proxy::lastOutputLine(text);
    check(last.find('\n') == std::string::npos && zv::trimSpace(last).size() == last.size());
    const auto space = zv::proxy::freeSpaceFromDf(text);
    check(space.enough == (space.freeMB > zv::proxy::kRequiredFreeMB));

    const auto document = zv::parseJson(text);
    if (!document) return;
    if (const auto address = zv::proxy::firstServerAddress(*document))
        check(!address->empty() && !address->starts_with('-'));
}

// The routing file survives being written and read again.
void survivesWriting(const nlohmann::json& document) {
    const auto reread = zv::parseJson(zv::indentedJson(document));
    check(reread.has_value() && reread->is_object());
    check(zv::compactJson(*reread) == zv::compactJson(document));
}

void routingFile(std::string_view text) {
    auto document = zv::proxy::routingDocumentForUpdate(text);
    check(document.is_object());

    zv::proxy::addSingleServerRule(document, "in-fuzz", "out-fuzz");
    const auto added = document;
    zv::proxy::addSingleServerRule(document, "in-fuzz", "out-fuzz");
    check(document == added);
    check(document.at("routing").at("rules").is_array());

    // The file's own routing object as the update of a configuration.
    const auto routing = document.find("routing");
    if (routing != document.end()) {
        const auto update = *routing;
        check(zv::proxy::mergeBalancerRouting(document, "balancer-fuzz", update).has_value());
    }
    check(!zv::proxy::mergeBalancerRouting(document, "x", nlohmann::json::array()).has_value());
    check(zv::proxy::removeConfigurationRouting(document, "fuzz") || !document.at("routing").is_object());
    check(document.is_object());
    survivesWriting(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        commandOutputs(text);
    } else {
        routingFile(text);
    }
    return 0;
}
