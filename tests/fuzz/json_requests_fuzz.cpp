// libFuzzer target for the JSON request bodies: the /save body decoder (first byte 0),
// the daemon settings record (1) and the records the proxy routes read (2); the rest is
// the body.
//
// The /save decoder is checked against a general JSON parser: it must accept exactly the
// objects whose two members are texts or null, and give the same texts. The settings
// record must survive its JSON writer and reader; the generic decoders must agree with
// the whole-text parser wherever that one succeeds.
#include "common/json.h"
#include "daemon/save_request.h"
#include "daemon/zvcore_config.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Numbers past the double range, which the general parser refuses and the /save decoder
// need not read (it skips other members' values by their grammar alone).
struct OutOfRange {};

// The texts a strict parser finds, or nothing where the body is not such an object.
std::optional<zv::daemon::SaveRequest> referenceSaveRequest(std::string_view body) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::out_of_range&) {
        throw OutOfRange{};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    zv::daemon::SaveRequest request;
    if (!zv::readTextMember(value, "domainFile", request.domainFile)) return std::nullopt;
    if (!zv::readTextMember(value, "cidrFile", request.cidrFile)) return std::nullopt;
    return request;
}

void saveBody(std::string_view body) {
    // The general parser skips a byte order mark; a page never sends one.
    if (body.starts_with("\xEF\xBB\xBF")) return;
    const auto decoded = zv::daemon::decodeSaveRequest(std::string(body));
    // No JSON text holds a raw NUL; the general parser takes one for the end of its input.
    if (body.find('\0') != std::string_view::npos) {
        check(!decoded);
        return;
    }
    std::optional<zv::daemon::SaveRequest> reference;
    try {
        reference = referenceSaveRequest(body);
    } catch (const OutOfRange&) {
        return;
    }
    check(decoded.has_value() == reference.has_value());
    if (!decoded) return;
    check(decoded->domainFile == reference->domainFile);
    check(decoded->cidrFile == reference->cidrFile);
}

// The front value of a body is the whole text's value when the whole text is one.
void frontValueAgrees(std::string_view body, const zv::Result<nlohmann::json>& front) {
    const auto whole = zv::parseJson(body);
    if (whole) check(front && *front == *whole);
}

void settingsBody(std::string_view body) {
    const auto value = zv::decodeJsonValue(body);
    frontValueAgrees(body, value);
    if (!value) return;
    const auto config = zv::daemon::zvCoreConfigFromJson(*value);
    if (!config) {
        check(!config.error().message.empty());
        return;
    }
    (void)zv::daemon::validateZvCoreConfig(*config);
    const auto json = nlohmann::json::parse(zv::compactJson(zv::daemon::zvCoreConfigToJson(*config)));
    const auto again = zv::daemon::zvCoreConfigFromJson(json);
    check(again && *again == *config);
}

void recordBody(std::string_view body) {
    const auto value = zv::decodeJsonObject(body);
    if (!value) return;
    check(value->is_object());
    for (const char* key : {"name", "json", "url", "link", "strategy"}) {
        std::string text;
        if (!zv::readTextMember(*value, key, text)) continue;
        const auto it = value->find(key);
        check(text == (it == value->end() || it->is_null() ? std::string() : it->get<std::string>()));
    }
    std::vector<std::string> links;
    if (zv::readTextListMember(*value, "links", links)) {
        const auto it = value->find("links");
        check(links.size() == (it == value->end() || it->is_null() ? 0 : it->size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: saveBody(body); break;
    case 1: settingsBody(body); break;
    default: recordBody(body); break;
    }
    return 0;
}
