// libFuzzer target for what the panel decodes from the router and the network outside
// the HTTP client's own reading. The first byte picks what the rest is:
//   0  the Quarnet rules database as sent (gzip-compressed JSON);
//   1  the router's running-configuration reply (the web port);
//   2  the router's interface listing, read for the panel's proxy interfaces;
//   3  the geo tag index file;
//   4  the router's policy listing and interface listing, as one object {"policies":
//      ..., "interfaces": ...}, read for the policies' interface descriptions;
//   5  the Set-Cookie values of the router's login challenge, one a line.
//
// Besides crashes and sanitizer reports it checks that the database is an object of
// texts no larger than its bound, that a port is a port, that a free interface is one the
// listing does not use, that the index survives its writer and reader, that a policy's
// label is "Null" or an interface's description, and that a cookie taken from the router
// can go into a Cookie header as it is.
#include "common/gzip.h"
#include "common/json.h"
#include "common/text.h"
#include "daemon/interfaces.h"
#include "geo/quarnet_db.h"
#include "geo/tag_index.h"
#include "proxy/interface_listing.h"
#include "router/keenetic_auth.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Small enough that inflating past it is within a fuzzer's reach.
constexpr std::size_t kDecompressedLimit = 1 << 16;

void quarnetDatabase(std::string_view body) {
    if (const auto text = zv::gunzip(body, kDecompressedLimit)) check(text->size() <= kDecompressedLimit);
    const auto database = zv::geo::decodeQuarnetDb(body, std::nullopt, kDecompressedLimit);
    if (!database) {
        const std::string& message = database.error().message;
        check(message.starts_with("Ошибка распаковки: ") || message.starts_with("Ошибка чтения: ") ||
              message.starts_with("Ошибка разбора JSON: "));
        return;
    }
    check(database->is_object());
    for (const auto& [key, value] : database->items()) check(value.is_string());
}

void runningConfig(std::string_view body) {
    const auto port = zv::router::parseRunningConfigPort(body);
    if (port) check(*port >= 0 && *port <= 65535);
}

void interfaceListing(std::string_view body) {
    const auto listing = zv::parseJson(body);
    if (!listing) return;
    if (const auto free = zv::proxy::firstFreeProxyInterface(*listing)) {
        const int number = zv::proxy::proxyInterfaceNumber(*free);
        check(*free == "Proxy" + std::to_string(number));
        check(!listing->is_object() || !listing->contains(*free));
    }
    for (const auto& info : zv::proxy::panelProxyInterfaces(*listing)) {
        check(info.description.starts_with("xRay-"));
        const std::string id = zv::proxy::panelInterfaceByDescription(*listing, info.description);
        check(id.starts_with("Proxy"));
        if (const auto details = zv::proxy::proxyInterfaceDetails(*listing, info.name)) {
            check(details->at("interface").starts_with("Proxy") && !details->at("ip").empty());
        }
    }
}

void geoIndex(std::string_view text) {
    const auto index = zv::geo::geoIndexFromJson(text);
    if (!index) return;
    const auto again = zv::geo::geoIndexFromJson(zv::geo::geoIndexJson(*index));
    check(again && *again == *index);
}

void policyLabels(std::string_view body) {
    const auto both = zv::parseJson(body);
    if (!both || !both->is_object()) return;
    const nlohmann::json policies = both->value("policies", nlohmann::json());
    std::vector<nlohmann::json> interfaces;
    std::vector<std::string> descriptions{"Null"};
    if (const auto listing = both->find("interfaces"); listing != both->end() && listing->is_object()) {
        for (const auto& [id, value] : listing->items()) {
            if (!value.is_object()) continue;
            interfaces.push_back(value);
            if (const auto it = value.find("description"); it != value.end() && it->is_string())
                descriptions.push_back(it->get<std::string>());
        }
    }
    // The names asked about: every policy id and description, and one nobody has.
    std::vector<std::string> names{"Policy9"};
    if (policies.is_object()) {
        for (const auto& [id, value] : policies.items()) {
            names.push_back(id);
            if (value.is_object() && value.contains("description") && value["description"].is_string())
                names.push_back(value["description"].get<std::string>());
        }
    }
    const auto labels = zv::daemon::buildInterfaceResult(names, policies, interfaces);
    check(labels.size() == names.size());
    for (const auto& label : labels)
        check(!label.empty() && std::find(descriptions.begin(), descriptions.end(), label) != descriptions.end());
}

void routerCookie(std::string_view text) {
    std::vector<std::string> lines;
    for (const auto line : zv::splitString(text, '\n')) lines.emplace_back(line);
    const auto cookie = zv::router::firstCookie(lines);
    if (!cookie) return;
    const auto& [name, value] = *cookie;
    check(!name.empty());
    for (const char c : name + value) check(c >= 0x20 && c < 0x7F && c != ';' && c != '"' && c != '\\');
    for (const char c : name) check(c != ' ' && c != '=');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: quarnetDatabase(body); break;
    case 1: runningConfig(body); break;
    case 2: interfaceListing(body); break;
    case 3: geoIndex(body); break;
    case 4: policyLabels(body); break;
    default: routerCookie(body); break;
    }
    return 0;
}
