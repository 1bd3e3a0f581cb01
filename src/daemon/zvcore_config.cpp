/*
 * Converts the daemon's settings record between key=value text, the ZvCoreConfig struct and the
 * page's JSON, and checks a record before it is used. Text from a file or from the history goes
 * through the same line parser and keeps the struct's defaults for absent keys, while JSON is a
 * full replacement in which absent members become zero or empty. Saving does not validate beyond
 * refusing line breaks, so the caller has to run the validation first. A caller that loads,
 * changes and saves must hold the shared mutex over the whole cycle.
 */
#include "daemon/zvcore_config.h"

#include "common/async.h"
#include "common/files.h"
#include "common/text.h"

namespace zv::daemon {

namespace {

std::string boolText(bool value) { return value ? "true" : "false"; }

}  // namespace

namespace {

// Unknown keys and lines that do not parse are skipped without an error. A repeated scalar key
// overwrites the earlier value, so the last line wins, while each GeoIPFile or GeoSiteFile line
// adds one more entry to its list.
void applySettingLine(ZvCoreConfig& c, std::string_view line) {
    // An unreadable number falls back to the value given at the call, not to what the field held:
    // "IpsetTimeout=abc" sets 21600.
    auto integer = [](std::string_view value, std::int64_t parseFallback) {
        return parseDecimalInt(value).value_or(parseFallback);
    };
    auto setting = parseSettingLine(line);
    if (!setting) return;
    auto [key, value] = *setting;
    if (key == "watchlistPath") c.watchlistPath = value;
    else if (key == "clearIPSet") c.clearIPSet = parseSettingBool(value);
    else if (key == "IpsetEnableTimeout") c.ipsetEnableTimeout = parseSettingBool(value);
    else if (key == "IpsetTimeout") c.ipsetTimeout = integer(value, 21600);
    else if (key == "CIDR") c.cidr = parseSettingBool(value);
    else if (key == "CIDRfile") c.cidrFile = value;
    else if (key == "DirectRouteEnabled") c.directRouteEnabled = parseSettingBool(value);
    else if (key == "InterfaceFwMarkStart") c.interfaceFwMarkStart = integer(value, 12289);
    else if (key == "InterfaceTableStart") c.interfaceTableStart = integer(value, 301);
    else if (key == "autoStart") c.autoStart = parseSettingBool(value);
    else if (key == "log") c.log = value;
    else if (key == "logfile") c.logFile = value;
    else if (key == "GlobalRouting") c.globalRouting = parseSettingBool(value);
    else if (key == "ConntrackFlush") c.conntrackFlush = parseSettingBool(value);
    else if (key == "PolicyOrder") c.policyOrder = value;
    else if (key == "keeneticWebPort") c.keeneticWebPort = integer(value, 0);
    else if (key == "GeoIPFile" && !value.empty()) c.geoIPFiles.emplace_back(value);
    else if (key == "GeoSiteFile" && !value.empty()) c.geoSiteFiles.emplace_back(value);
}

}  // namespace

// Lines are applied as they are read, so after a failed read the config may be only partly filled;
// callers look at `error` before using it.
ZvCoreConfigLoad loadZvCoreConfig(const std::string& path) {
    ZvCoreConfigLoad load;
    auto read = forEachFileLine(path, kMaxSettingsLine, [&](std::string_view line) { applySettingLine(load.config, line); });
    if (!read) load.error = read.error();
    return load;
}

ZvCoreConfig parseZvCoreConfig(std::string_view text) {
    ZvCoreConfig config;
    for (std::string_view line : splitString(text, '\n')) applySettingLine(config, line);
    return config;
}

// Builds the whole text in memory and writes it only at the end, so a refused value leaves the
// existing file untouched.
Result<void> saveZvCoreConfig(const ZvCoreConfig& config, const std::string& path) {
    std::string text;
    std::optional<std::string> badKey;
    auto line = [&](std::string_view key, std::string_view value) {
        // A line break inside a value would start a new line that the parser could take for
        // another setting. Only the first offending key is kept, for the message.
        if (value.find('\n') != std::string_view::npos && !badKey) badKey = std::string(key);
        // The separator goes before each line but the first, so the text ends without a newline.
        if (!text.empty()) text += '\n';
        text += key;
        text += '=';
        text += value;
    };

    // Key spellings here must match those in applySettingLine, or a saved setting is silently
    // dropped on the next load. They differ in places from the JSON names, such as "IpsetTimeout"
    // here and "ipsetTimeout" there.
    line("autoStart", boolText(config.autoStart));
    line("watchlistPath", config.watchlistPath);
    line("clearIPSet", boolText(config.clearIPSet));
    line("IpsetEnableTimeout", boolText(config.ipsetEnableTimeout));
    line("IpsetTimeout", std::to_string(config.ipsetTimeout));
    line("CIDR", boolText(config.cidr));
    line("CIDRfile", config.cidrFile);
    line("log", config.log);
    line("logfile", config.logFile);
    line("DirectRouteEnabled", boolText(config.directRouteEnabled));
    line("InterfaceFwMarkStart", std::to_string(config.interfaceFwMarkStart));
    line("InterfaceTableStart", std::to_string(config.interfaceTableStart));
    line("GlobalRouting", boolText(config.globalRouting));
    line("ConntrackFlush", boolText(config.conntrackFlush));
    // One line per entry under the same key, in list order, which the parser appends back in that
    // order. Blank entries are dropped, so they do not survive a save.
    for (const auto& file : config.geoIPFiles) {
        if (!trimSpace(file).empty()) line("GeoIPFile", file);
    }
    for (const auto& file : config.geoSiteFiles) {
        if (!trimSpace(file).empty()) line("GeoSiteFile", file);
    }
    line("PolicyOrder", config.policyOrder);
    // Zero or a negative port leaves the line out, and a later load then keeps the field's
    // default.
    if (config.keeneticWebPort > 0) line("keeneticWebPort", std::to_string(config.keeneticWebPort));

    if (badKey) return fail("invalid " + *badKey + " value: line breaks are not allowed");
    return writeFileContent(path, text);
}

// Looks only at the leading slash; whether the file exists is not checked.
Result<void> validatePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return fail("path must be absolute");
    return {};
}

// Stops at the first failure. Paths and the timeout that belong to a switched-off feature are not
// checked: a relative logFile passes unless `log` is "file", and a negative ipsetTimeout passes
// while its switch is off.
Result<void> validateZvCoreConfig(const ZvCoreConfig& config) {
    if (auto ok = validatePath(config.watchlistPath); !ok) return wrap("invalid watchlist path: ", ok.error());
    if (config.log == "file") {
        if (auto ok = validatePath(config.logFile); !ok) return wrap("invalid log file path: ", ok.error());
    }
    if (config.cidr) {
        if (auto ok = validatePath(config.cidrFile); !ok) return wrap("invalid CIDR file path: ", ok.error());
    }
    if (config.ipsetEnableTimeout && config.ipsetTimeout < 0) return fail("ipset timeout cannot be negative");

    auto checkList = [](const std::vector<std::string>& files, std::string_view what) -> Result<void> {
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (trimSpace(files[i]).empty()) continue;
            // The untrimmed entry is what gets written, so that is what must be absolute.
            if (auto ok = validatePath(files[i]); !ok) {
                // Positions count from one and include the skipped blanks: for {"", "geo.dat"} the
                // message names entry [2].
                return wrap("invalid " + std::string(what) + " file path [" + std::to_string(i + 1) + "]: ",
                            ok.error());
            }
        }
        return {};
    };
    if (auto ok = checkList(config.geoIPFiles, "GeoIP"); !ok) return ok;
    if (auto ok = checkList(config.geoSiteFiles, "GeoSite"); !ok) return ok;

    // A JSON body that omits either number arrives here with 0 and is refused, rather than getting
    // the parser's fallback.
    if (config.interfaceFwMarkStart <= 0) return fail("InterfaceFwMarkStart must be positive");
    if (config.interfaceTableStart <= 0) return fail("InterfaceTableStart must be positive");
    return {};
}

// Member names must match those zvCoreConfigFromJson looks up, since the page can send this object
// back as a whole record.
nlohmann::ordered_json zvCoreConfigToJson(const ZvCoreConfig& c) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["watchlistPath"] = c.watchlistPath;
    json["clearIPSet"] = c.clearIPSet;
    json["ipsetEnableTimeout"] = c.ipsetEnableTimeout;
    json["ipsetTimeout"] = c.ipsetTimeout;
    json["CIDR"] = c.cidr;
    json["CIDRfile"] = c.cidrFile;
    json["directRouteEnabled"] = c.directRouteEnabled;
    json["interfaceFwMarkStart"] = c.interfaceFwMarkStart;
    json["interfaceTableStart"] = c.interfaceTableStart;
    json["autoStart"] = c.autoStart;
    json["log"] = c.log;
    json["logfile"] = c.logFile;
    json["globalRouting"] = c.globalRouting;
    json["conntrackFlush"] = c.conntrackFlush;
    // Created as an array first so that an empty list is sent as [] and not as null.
    json["geoIPFiles"] = nlohmann::ordered_json::array();
    for (const auto& file : c.geoIPFiles) json["geoIPFiles"].push_back(file);
    json["geoSiteFiles"] = nlohmann::ordered_json::array();
    for (const auto& file : c.geoSiteFiles) json["geoSiteFiles"].push_back(file);
    json["policyOrder"] = c.policyOrder;
    json["keeneticWebPort"] = c.keeneticWebPort;
    return json;
}

namespace {

// A string sent for ipsetTimeout gives "json: cannot unmarshal string into field ipsetTimeout of
// type int64".
std::string unmarshalError(const nlohmann::json& value, std::string_view key, std::string_view type) {
    std::string text = "json: cannot unmarshal ";
    text += value.type_name();
    text += " into field ";
    text += key;
    text += " of type ";
    text += type;
    return text;
}

}  // namespace

Result<ZvCoreConfig> zvCoreConfigFromJson(const nlohmann::json& json) {
    // Every field is set explicitly to override the struct's own defaults: a member missing from
    // the body means zero or empty, not "keep the default".
    ZvCoreConfig c{
        .watchlistPath = "",
        .clearIPSet = false,
        .ipsetEnableTimeout = false,
        .ipsetTimeout = 0,
        .cidr = false,
        .cidrFile = "",
        .directRouteEnabled = false,
        .interfaceFwMarkStart = 0,
        .interfaceTableStart = 0,
        .autoStart = false,
        .log = "",
        .logFile = "",
        .globalRouting = false,
        .conntrackFlush = false,
        .geoIPFiles = {},
        .geoSiteFiles = {},
        .policyOrder = "",
        .keeneticWebPort = 0,
    };
    // A null body counts as an all-empty record; validation then refuses it for its empty
    // watchlist path.
    if (json.is_null()) return c;
    if (!json.is_object()) {
        return fail(std::string("json: cannot unmarshal ") + json.type_name() + " into zvcore settings");
    }

    std::optional<std::string> error;
    // Once an error is set this returns nullptr for every key, which turns the remaining reads
    // into no-ops and preserves the first error.
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = json.find(key);
        if (it == json.end() || it->is_null() || error) return nullptr;
        return &*it;
    };
    auto text = [&](const char* key, std::string& field) {
        if (auto* v = member(key)) {
            if (v->is_string()) field = v->get<std::string>();
            else error = unmarshalError(*v, key, "string");
        }
    };
    auto boolean = [&](const char* key, bool& field) {
        if (auto* v = member(key)) {
            if (v->is_boolean()) field = v->get<bool>();
            else error = unmarshalError(*v, key, "bool");
        }
    };
    auto integer = [&](const char* key, std::int64_t& field) {
        if (auto* v = member(key)) {
            // Fractions are refused, even 1.0, which the library holds as a float. An unsigned
            // value above INT64_MAX, such as 9223372036854775808, is refused too, as the
            // conversion would turn it negative.
            if (v->is_number_integer() &&
                (v->is_number_unsigned() ? v->get<std::uint64_t>() <= INT64_MAX : true)) {
                field = v->get<std::int64_t>();
            } else {
                error = unmarshalError(*v, key, "int64");
            }
        }
    };
    auto list = [&](const char* key, std::vector<std::string>& field) {
        if (auto* v = member(key)) {
            if (!v->is_array()) {
                error = unmarshalError(*v, key, "[]string");
                return;
            }
            // A null item becomes an empty string and keeps its place in the list; validation and
            // saving both skip it. A bad item is reported under the list's key with the item's own
            // type.
            for (const auto& item : *v) {
                if (item.is_string()) field.push_back(item.get<std::string>());
                else if (item.is_null()) field.emplace_back();
                else {
                    error = unmarshalError(item, key, "string");
                    return;
                }
            }
        }
    };

    // With several bad members, the one reported is the first in this order, not the first in the
    // body.
    text("watchlistPath", c.watchlistPath);
    boolean("clearIPSet", c.clearIPSet);
    boolean("ipsetEnableTimeout", c.ipsetEnableTimeout);
    integer("ipsetTimeout", c.ipsetTimeout);
    boolean("CIDR", c.cidr);
    text("CIDRfile", c.cidrFile);
    boolean("directRouteEnabled", c.directRouteEnabled);
    integer("interfaceFwMarkStart", c.interfaceFwMarkStart);
    integer("interfaceTableStart", c.interfaceTableStart);
    boolean("autoStart", c.autoStart);
    text("log", c.log);
    text("logfile", c.logFile);
    boolean("globalRouting", c.globalRouting);
    boolean("conntrackFlush", c.conntrackFlush);
    list("geoIPFiles", c.geoIPFiles);
    list("geoSiteFiles", c.geoSiteFiles);
    text("policyOrder", c.policyOrder);
    integer("keeneticWebPort", c.keeneticWebPort);

    if (error) return fail(std::move(*error));
    return c;
}

// A failed load falls back to the default path even if some lines were already applied.
std::string domainListPathIn(const ZvCoreConfigLoad& load) {
    if (!load.error && !load.config.watchlistPath.empty()) return load.config.watchlistPath;
    return kDefaultDomainListPath;
}

// The function-local static gives all callers the same mutex, constructed on the first call.
AsyncMutex& zvCoreConfigMutex() {
    static AsyncMutex mutex;
    return mutex;
}

}  // namespace zv::daemon
