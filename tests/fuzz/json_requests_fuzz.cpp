// libFuzzer target for the JSON request bodies. The first byte picks the decoder, the
// rest is the body: 0 the /save body, 1 the daemon settings record, 2 the records the
// proxy routes read, 3 the geo download request, 4 the panel's own settings, 5 the
// fetch-proxy request, 6 a posted configuration document.
//
// The /save decoder is checked against a general JSON parser: it must accept exactly the
// objects whose two members are texts or null, and give the same texts; the geo and
// fetch requests likewise wherever the whole text parses. The settings records must
// survive their JSON writer and reader, the panel's also its file, and the schedule they
// set must be a run within a day. A configuration document must come back from its
// stored form unchanged, and a configuration name the proxy routes accept must name a file
// inside their directory. The generic decoders must agree with the whole-text parser
// wherever that one succeeds.
#include "common/json.h"
#include "common/text.h"
#include "daemon/save_request.h"
#include "daemon/zvcore_config.h"
#include "geo/geo_requests.h"
#include "geo/scheduled_time.h"
#include "panel/zvweb_config.h"
#include "proxy/config_document.h"
#include "proxy/names.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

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

// A name the proxy routes accept names files of the configuration directory only, and a
// new interface's name is also one word of a router command.
void configurationName(const std::string& name) {
    if (!zv::proxy::isPlainFileNameComponent(name)) {
        check(!zv::proxy::isValidCreationName(name));
        return;
    }
    const std::filesystem::path directory = "/opt/etc/xray/configs";
    for (const auto& file : {name + "_config.json", name + ".json", "test_" + name + "_config.json"}) {
        const auto path = (directory / file).lexically_normal();
        check(path.parent_path() == directory && path.filename() == file);
    }
    if (zv::proxy::isValidCreationName(name))
        check(name.find_first_of(" \t\r\n\"\0", 0, 6) == std::string::npos);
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
    std::string name;
    if (zv::readTextMember(*value, "name", name)) configurationName(name);
}

// The whole text's value where it is one JSON text, the parser's limits aside.
std::optional<nlohmann::json> wholeValue(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto value = zv::parseJson(body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A member that a decoder reads as "left out": absent or null.
const nlohmann::json* presentMember(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

void geoFileNames(std::string_view body) {
    const auto names = zv::geo::decodeGeoFileNames(body);
    const auto whole = wholeValue(body);
    if (!whole) return;
    // Null, an object without files, or one whose files are all texts.
    std::optional<std::vector<std::string>> expected;
    if (whole->is_null()) {
        expected.emplace();
    } else if (whole->is_object()) {
        const auto* files = presentMember(*whole, "files");
        if (!files) {
            expected.emplace();
        } else if (files->is_array()) {
            expected.emplace();
            for (const auto& name : *files) {
                if (!name.is_string()) {
                    expected.reset();
                    break;
                }
                expected->push_back(name.get<std::string>());
            }
        }
    }
    check(names.has_value() == expected.has_value());
    if (names) check(*names == *expected);
}

void fetchUrl(std::string_view body) {
    zv::Request request;
    request.body = std::string(body);
    const auto url = zv::geo::decodeFetchUrl(request);
    const auto whole = wholeValue(body);
    if (!whole) return;
    std::optional<std::string> expected;
    if (whole->is_null()) {
        expected.emplace();
    } else if (whole->is_object()) {
        const auto* member = presentMember(*whole, "url");
        if (!member) expected.emplace();
        else if (member->is_string()) expected = member->get<std::string>();
    }
    check(url.has_value() == expected.has_value());
    if (url) check(*url == *expected);
}

const std::string& panelSettingsPath() {
    static const std::string path = [] {
        std::string directory = "/dev/shm/zvweb-json-requests-fuzz-" + std::to_string(getpid());
        mkdir(directory.c_str(), 0700);
        return directory + "/zvweb.conf";
    }();
    return path;
}

// The schedule a posted record starts must be a run within a day, at the time it names
// on the clock of its offset, whatever offset was posted.
void scheduleFrom(const zv::panel::ZvWebConfig& config) {
    using namespace std::chrono;
    if (!config.geoAutoUpdate || !zv::panel::isValidTime(config.geoUpdateTime)) return;
    const auto now = sys_days{year{2025} / 6 / 1} + hours{23} + minutes{30} + seconds{17};
    const auto next = zv::geo::nextScheduledTime(config.geoUpdateTime, config.geoUpdateTimezone, now);
    check(next > now && next - now <= hours{24});
    const auto hour = zv::parseDecimalInt(zv::splitString(config.geoUpdateTime, ':')[0]);
    const auto minute = zv::parseDecimalInt(zv::splitString(config.geoUpdateTime, ':')[1]);
    const auto wall = floor<seconds>(next) + hours{config.geoUpdateTimezone % 24};
    check(wall - floor<days>(wall) == hours{*hour} + minutes{*minute});
}

void panelSettings(std::string_view body) {
    const auto value = zv::decodeJsonValue(body);
    frontValueAgrees(body, value);
    if (!value) return;
    const auto config = zv::panel::zvWebConfigFromJson(*value);
    if (!config) {
        check(!config.error().message.empty());
        return;
    }
    const auto json = nlohmann::json::parse(zv::compactJson(zv::panel::zvWebConfigToJson(*config)));
    const auto again = zv::panel::zvWebConfigFromJson(json);
    check(again && *again == *config);
    scheduleFrom(*config);

    // What the file keeps of a posted record: no posted text can add a line of its own.
    if (!zv::panel::saveZvWebConfig(*config, panelSettingsPath())) return;
    auto kept = *config;
    if (kept.keeneticWebPort < 0) kept.keeneticWebPort = 0;
    if (!zv::panel::isValidTime(kept.geoUpdateTime)) kept.geoUpdateTime.clear();
    if (kept.geoUpdateTimezone < -12 || kept.geoUpdateTimezone > 14) kept.geoUpdateTimezone = 0;
    check(zv::panel::loadZvWebConfig(panelSettingsPath()) == kept);
}

std::size_t depthOf(const nlohmann::json& value) {
    std::size_t deepest = 0;
    if (value.is_structured())
        for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
    return value.is_structured() ? deepest + 1 : 0;
}

void configDocument(std::string_view body) {
    const auto document = zv::proxy::parseObject(std::string(body));
    if (!document) {
        check(!document.error().message.empty());
        return;
    }
    check(document->is_object());
    check(depthOf(*document) <= 64);
    // Stored indented, and read back as the document that was posted.
    const auto stored = zv::parseJson(zv::indentedJson(*document));
    check(stored && *stored == *document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 7) {
    case 0: saveBody(body); break;
    case 1: settingsBody(body); break;
    case 2: recordBody(body); break;
    case 3: geoFileNames(body); break;
    case 4: panelSettings(body); break;
    case 5: fetchUrl(body); break;
    default: configDocument(body); break;
    }
    return 0;
}
