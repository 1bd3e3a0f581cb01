/*
 * Turns share links into Xray outbound objects. parseShareURL picks a parser by scheme; the VLESS,
 * VMess and Trojan parsers cut out user, host and port, gather the rest in StreamFields and let
 * buildShareStream write the "streamSettings". SOCKS and HTTP links go through parseProxyURL and
 * the smaller buildStreamSettings, and Shadowsocks gets no stream settings. The functions share no
 * state, and the views they cut from a link are copied before they enter the JSON.
 */
#include "proxy/share_links.h"

#include "common/json.h"
#include "common/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zv::proxy {
namespace {

using nlohmann::json;

// The lower-case scheme, then the upper-case one, each removed when it leads; a scheme in
// mixed case stays part of the text. Then the remark from a "#" that is not the first
// character on.
std::string_view stripSchemeAndRemark(std::string_view text, std::string_view lower, std::string_view upper) {
    if (text.starts_with(lower)) text.remove_prefix(lower.size());
    if (text.starts_with(upper)) text.remove_prefix(upper.size());
    const auto hash = text.find('#');
    if (hash != std::string_view::npos && hash > 0) text = text.substr(0, hash);
    return text;
}

// The ":" before a port: the last one, unless it lies inside the brackets of an IPv6
// literal (then there is no port).
std::size_t portSeparator(std::string_view hostPort) {
    const auto colon = hostPort.rfind(':');
    // A leading colon, as in ":443", has no host before it and is not taken as a separator.
    if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
    // In "[::1]" the last colon is at 2 with "]" behind it, so there is no port. In "[::1]:443"
    // the last colon is at 5 with no bracket after it.
    if (hostPort.find(']', colon) != std::string_view::npos) return std::string_view::npos;
    return colon;
}

std::string_view trimTrailingSlashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// An IPv6 literal keeps its brackets in the host.
struct HostPort {
    std::string host;
    std::int64_t port;
};

// `fallback` is the port when none is written or it is not a decimal integer.
HostPort splitHostPort(std::string_view text, std::int64_t fallback) {
    // Removes the slash of "h:443/", which would otherwise spoil the port number.
    text = trimTrailingSlashes(text);
    const auto colon = portSeparator(text);
    if (colon == std::string_view::npos) return {std::string(text), fallback};
    // For "h:abc" the host is "h" and the port is the fallback; the unreadable part is dropped.
    return {std::string(text.substr(0, colon)), parseDecimalInt(text.substr(colon + 1)).value_or(fallback)};
}

// An absent key and an empty value look the same to the callers.
std::string param(const QueryMap& query, const std::string& key) {
    const auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
}

// "h2,http/1.1" becomes ["h2","http/1.1"].
json splitAlpn(std::string_view alpn) {
    json list = json::array();
    for (const auto piece : splitString(alpn, ',')) list.push_back(std::string(piece));
    return list;
}

// Leaves the member out instead of writing an empty text.
void setIfNonEmpty(json& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

// What the security and transport blocks read, from a query (VLESS, Trojan) or from a
// decoded VMess object.
struct StreamFields {
    std::string network, security;
    bool trojan = false;  // empty security counts as tls; peer stands in for sni
    bool realityAllowed = true;
    bool alpnAllowed = false;
    std::string sni, peer, fp, pbk, sid, alpn;
    std::string path, host, serviceName, mode;
};

json buildShareStream(const StreamFields& f) {
    json stream = json::object();
    // The link's network name is compared exactly further down, whereas the security name ignores
    // case.
    const std::string network = f.network.empty() ? "tcp" : f.network;
    stream["network"] = network;

    const std::string security = f.trojan && f.security.empty() ? "tls" : f.security;
    const std::string serverName = f.trojan && f.sni.empty() ? f.peer : f.sni;
    // A format that does not allow REALITY matches neither branch when its link says "reality",
    // and the stream then has no security member.
    if (f.realityAllowed && equalsIgnoreCase(security, "reality")) {
        json reality = json::object();
        setIfNonEmpty(reality, "publicKey", f.pbk);
        setIfNonEmpty(reality, "fingerprint", f.fp);
        setIfNonEmpty(reality, "serverName", serverName);
        setIfNonEmpty(reality, "shortId", f.sid);
        stream["security"] = "reality";
        stream["realitySettings"] = std::move(reality);
    } else if (equalsIgnoreCase(security, "tls")) {
        json tls = json::object();
        // Written even when empty, unlike the other TLS members.
        tls["serverName"] = serverName;
        setIfNonEmpty(tls, "fingerprint", f.fp);
        if (f.alpnAllowed && !f.alpn.empty()) tls["alpn"] = splitAlpn(f.alpn);
        stream["security"] = "tls";
        stream["tlsSettings"] = std::move(tls);
    }

    // Networks without a branch here, "tcp" among them, are passed on by name with no settings
    // object.
    if (network == "ws") {
        json ws = json::object();
        ws["path"] = f.path;
        // For WebSocket the host travels as an HTTP header, while xhttp below has a member of its
        // own for it.
        if (!f.host.empty()) ws["headers"] = json{{"Host", f.host}};
        stream["wsSettings"] = std::move(ws);
    } else if (network == "grpc") {
        stream["grpcSettings"] = json{{"serviceName", f.serviceName}};
    } else if (network == "xhttp") {
        json xhttp = json::object();
        setIfNonEmpty(xhttp, "path", f.path);
        setIfNonEmpty(xhttp, "host", f.host);
        setIfNonEmpty(xhttp, "mode", f.mode);
        stream["xhttpSettings"] = std::move(xhttp);
    }
    return stream;
}

// Leaves out "alpn" and "peer", which only one format each reads: parseVLESS adds the first and
// parseTROJAN the second.
StreamFields queryStreamFields(const QueryMap& query) {
    StreamFields f;
    f.network = param(query, "type");
    f.security = param(query, "security");
    f.sni = param(query, "sni");
    f.fp = param(query, "fp");
    f.pbk = param(query, "pbk");
    f.sid = param(query, "sid");
    f.path = param(query, "path");
    f.host = param(query, "host");
    f.serviceName = param(query, "serviceName");
    f.mode = param(query, "mode");
    return f;
}

json serverUsers(std::string_view user, std::string_view pass) {
    return json::array({json{{"user", std::string(user)}, {"pass", std::string(pass)}}});
}

json proxyServer(const ProxyURLParsed& parsed) {
    json server{{"address", parsed.host}, {"port", parsed.port}};
    // One of the two is enough to write the user entry; the other is then an empty text.
    if (!parsed.username.empty() || !parsed.password.empty()) {
        server["users"] = serverUsers(parsed.username, parsed.password);
    }
    return server;
}

// {"protocol", "tag", "settings": {list: [server]}}; list is "vnext" or "servers".
json outboundOf(const char* protocol, std::string_view tag, const char* list, json server) {
    // nlohmann reads a brace list of pairs that each start with a string as an object. The server
    // list is therefore spelled json::array.
    return json{{"protocol", protocol},
                {"tag", std::string(tag)},
                {"settings", {{list, json::array({std::move(server)})}}}};
}

json withStream(json outbound, json stream) {
    outbound["streamSettings"] = std::move(stream);
    return outbound;
}

// The pointer leads into `object` and is valid only while that stays alive and unchanged. toString
// and toInt both accept the null for a missing key.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Adds one unit in the last place to the magnitude of a "-12.345"-shaped decimal.
void stepAwayFromZero(std::string& decimal) {
    // Works from the last digit and carries over nines: "12.399" becomes "12.400", and "-9.9"
    // becomes "-10.0" by inserting a 1 after the sign.
    for (auto at = decimal.size(); at-- > 0;) {
        char& c = decimal[at];
        if (c == '.') continue;
        if (c == '-') {
            decimal.insert(at + 1, 1, '1');
            return;
        }
        if (c != '9') {
            ++c;
            return;
        }
        c = '0';
    }
    // Reached only when every digit was a nine and there is no sign: "9.99" has become "0.00" and
    // now "10.00".
    decimal.insert(0, 1, '1');
}

// Shortest decimal form without exponent: a whole number exactly, otherwise the fewest
// decimals that read back as the same value, the nearest such when several do.
std::string formatFloat(double value) {
    // nlohmann writes NaN and the infinities as null.
    if (!std::isfinite(value)) return json(value).dump();
    std::array<char, 400> buffer{};  // the 309 digits of the largest double, or a sign, "0." and 340 decimals
    const auto print = [&](int decimals) {
        const int length = std::snprintf(buffer.data(), buffer.size(), "%.*f", decimals, value);
        return std::string(buffer.data(), static_cast<std::size_t>(length));
    };
    // Zero leaves here too, so the logarithm below is not taken of it. 443.0 gives "443", and 1e21
    // is written out in full.
    if (value == std::trunc(value)) return print(0);
    // Fewer decimals than the first significant digit's place cannot read back as the value;
    // start early, as log10 may round across a power of ten.
    const int first = std::max(1, -static_cast<int>(std::floor(std::log10(std::fabs(value)))) - 2);
    // For 0.00012 the logarithm is about -3.9, rounded down to -4, so the search starts at 2
    // decimals and ends at 5 with "0.00012". The smallest double, near 4.9e-324, needs 324
    // decimals, which the limit of 340 covers.
    for (int decimals = first; decimals <= 340; ++decimals) {
        // printf rounds exactly, so this is the nearest candidate with this many decimals.
        auto text = print(decimals);
        const double nearest = std::strtod(text.c_str(), nullptr);
        if (nearest == value) return text;
        // Just above a power of two the doubles lie twice as far apart as just below it, so
        // the candidate on the far side can read back where the nearer one did not.
        if (std::fabs(nearest) < std::fabs(value)) {
            // Only a candidate below the value in magnitude is stepped; one that was rounded up
            // already is the neighbour on the far side.
            stepAwayFromZero(text);
            if (std::strtod(text.c_str(), nullptr) == value) return text;
        }
    }
    return json(value).dump();
}

// Bits 0-5 of a base64 digit, or -1.
int base64Digit(char c) {
    // Accepts the standard alphabet and the URL one together, so "+" and "-" both mean 62. The
    // fill character "=" gives -1 and is left to the decoder.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

// The offset counts from the start of the trimmed text, not of the link.
std::string base64Error(std::size_t offset) {
    return "illegal base64 data at input byte " + std::to_string(offset);
}

}  // namespace

// For example "%2Fws+x%20" becomes "/ws x%20".
std::string urlDecode(std::string_view text) {
    // Links escape only these; other escapes stay as the link wrote them, so it never fails.
    return *percentDecode(text, {.plusIsSpace = true, .onlyOf = "/:="});
}

QueryMap parseQueryString(std::string_view query) {
    QueryMap map;
    if (query.empty()) return map;
    for (const auto piece : splitString(query, '&')) {
        // Only the first "=" separates, so "pbk=abc=" keeps "abc=" as its value. Pieces without
        // one are skipped.
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        // A key that occurs twice keeps its last value. Keys are stored undecoded.
        map[std::string(piece.substr(0, equals))] = urlDecode(piece.substr(equals + 1));
    }
    return map;
}

// Both alphabets read at once; the "=" fill is computed over the whole length, line
// breaks included, which are then skipped while decoding.
Result<std::string> base64Decode(std::string_view text) {
    text = trimSpace(text);
    // Six characters get a fill of 2. Five get 3, which is later refused, because a single digit
    // in the last group cannot make a byte.
    const std::size_t fill = text.size() % 4 == 0 ? 0 : 4 - text.size() % 4;
    const std::size_t total = text.size() + fill;
    // Supplies the missing "=" characters without copying the text.
    const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '='; };
    const auto skipBreaks = [&](std::size_t i) {
        while (i < total && (at(i) == '\r' || at(i) == '\n')) ++i;
        return i;
    };

    std::string out;
    // Three bytes for every four characters is the most the text can give.
    out.reserve(total / 4 * 3);
    std::size_t i = 0;
    // Each pass reads one group of four digits, 24 bits, and either appends three bytes or ends at
    // the fill.
    while (true) {
        std::uint32_t bits = 0;
        int digits = 0;
        while (digits < 4) {
            i = skipBreaks(i);
            if (i == total) {
                // Ending between two groups is the normal way out, also for empty input, which
                // decodes to an empty text.
                if (digits == 0) return out;
                return fail(base64Error(total));  // a quantum cut short needs its "=" fill
            }
            const char c = at(i++);
            const int digit = base64Digit(c);
            if (digit >= 0) {
                bits = bits << 6 | static_cast<std::uint32_t>(digit);
                ++digits;
                continue;
            }
            // Fill is legal only after two or three digits. `i` has already moved on, so the
            // offending character is at i - 1.
            if (c != '=' || digits < 2) return fail(base64Error(i - 1));
            // Two digits need two fill characters, and line breaks may stand between them.
            if (digits == 2) {
                i = skipBreaks(i);
                if (i == total) return fail(base64Error(total));
                if (at(i) != '=') return fail(base64Error(i - 1));
                ++i;
            }
            i = skipBreaks(i);
            if (i < total) return fail(base64Error(i));  // nothing may follow the fill
            // Moves a short group up to the place of a full one. "QQ" is 16 and 16, so bits is
            // 1040; shifted left by 12 and right by 16 it gives 65, the letter "A".
            bits <<= 6 * (4 - digits);
            out += static_cast<char>(bits >> 16);
            // Three digits hold 18 bits, enough for a second byte; with two digits there is only
            // the first.
            if (digits == 3) out += static_cast<char>(bits >> 8 & 0xFF);
            return out;
        }
        out += static_cast<char>(bits >> 16);
        out += static_cast<char>(bits >> 8 & 0xFF);
        out += static_cast<char>(bits & 0xFF);
    }
}

// A missing member, a null and an empty string all come out as empty text, so callers can apply
// one default to them.
std::string toString(const json* value) {
    if (value == nullptr || value->is_null()) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number_integer() || value->is_number_unsigned()) return value->dump();
    // A whole number written as a float loses its fraction: 443.0 gives "443".
    if (value->is_number_float()) return formatFloat(value->get<double>());
    if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
    return compactJson(*value);
}

// Lets a port be given as 443, "443" or 443.0. Missing values, unreadable text, booleans, arrays
// and objects give 0.
std::int64_t toInt(const json* value) {
    if (value == nullptr) return 0;
    if (value->is_string()) return parseDecimalInt(value->get_ref<const std::string&>()).value_or(0);
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(n);
    }
    if (value->is_number_float()) {
        // Cuts toward zero, so 443.9 gives 443. The upper bound below is exclusive because 2^63 is
        // one more than the largest int64, and converting a double outside the range is undefined.
        const double n = std::trunc(value->get<double>());
        // Out of range (or NaN) cannot be read as an integer.
        if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) return 0;
        return static_cast<std::int64_t>(n);
    }
    return 0;
}

// Only whether `security` is empty matters, not its text. The network is always tcp, and an empty
// server name is left out here, unlike in buildShareStream.
json buildStreamSettings(std::string_view security, std::string_view sni, std::string_view fp, std::string_view alpn) {
    json stream{{"network", "tcp"}};
    if (security.empty()) return stream;
    json tls = json::object();
    setIfNonEmpty(tls, "serverName", std::string(sni));
    setIfNonEmpty(tls, "fingerprint", std::string(fp));
    if (!alpn.empty()) tls["alpn"] = splitAlpn(alpn);
    stream["security"] = "tls";
    stream["tlsSettings"] = std::move(tls);
    return stream;
}

ParsedURL parseURL(std::string_view link) {
    ParsedURL parsed;
    std::string_view rest = link;
    // The cuts run from the outside in: scheme, remark, query, user part, host. A text without a
    // scheme is read as if it began at the user part.
    if (const auto sep = rest.find("://"); sep != std::string_view::npos && sep > 0) {
        parsed.scheme = std::string(rest.substr(0, sep));
        rest.remove_prefix(sep + 3);
    }
    // Goes before the query, so that a "?" inside the remark is not taken for its start.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parsed.query = parseQueryString(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // The last "@" counts, so one inside the password stays there: "u:p@q@h" gives the host "h".
    // The query is already cut off and cannot interfere.
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        const auto userInfo = rest.substr(0, at);
        const auto colon = userInfo.find(':');
        // Without a colon the count is npos and the whole user part becomes the name.
        parsed.username = std::string(userInfo.substr(0, colon));
        // Only the first colon separates: "u:a:b" has the password "a:b". Neither part is
        // percent-decoded.
        if (colon != std::string_view::npos) parsed.password = std::string(userInfo.substr(colon + 1));
        rest.remove_prefix(at + 1);
    }
    // Port 0 stands for "none written or unreadable"; parseProxyURL replaces it with a default.
    auto [host, port] = splitHostPort(rest, 0);
    parsed.hostname = std::move(host);
    parsed.port = port;
    return parsed;
}

ProxyURLParsed parseProxyURL(std::string_view link) {
    ParsedURL url = parseURL(link);
    ProxyURLParsed parsed{
        .host = std::move(url.hostname),
        .port = url.port,
        .username = std::move(url.username),
        .password = std::move(url.password),
        .security = param(url.query, "security"),
        .sni = param(url.query, "sni"),
        .fp = param(url.query, "fp"),
        .alpn = param(url.query, "alpn"),
        .isHTTPS = startsWithIgnoreCase(link, "https://"),
    };
    // With no usable port, "https" gets 443, "http" 80 and everything else the SOCKS port 1080.
    if (parsed.port == 0) parsed.port = parsed.isHTTPS ? 443 : startsWithIgnoreCase(link, "http://") ? 80 : 1080;
    return parsed;
}

Result<json> parseVLESS(std::string_view link, std::string_view tag) {
    const auto text = stripSchemeAndRemark(link, "vless://", "VLESS://");
    // The first "@" ends the user id, while parseURL splits at the last one.
    const auto at = text.find('@');
    if (at == std::string_view::npos) return fail("invalid vless format");
    const auto rest = text.substr(at + 1);
    const auto question = rest.find('?');
    // A query is required here, even though a missing port is not: that falls back to 443.
    if (question == std::string_view::npos) return fail("invalid vless format");

    const auto [host, port] = splitHostPort(rest.substr(0, question), 443);
    const QueryMap query = parseQueryString(rest.substr(question + 1));
    json user{{"id", std::string(text.substr(0, at))}, {"encryption", "none"}};
    // Left out when the link has none, as is the case with every optional value of the user entry.
    setIfNonEmpty(user, "flow", param(query, "flow"));

    StreamFields fields = queryStreamFields(query);
    fields.alpn = param(query, "alpn");
    fields.alpnAllowed = true;
    json server{{"address", host}, {"port", port}, {"users", json::array({std::move(user)})}};
    return withStream(outboundOf("vless", tag, "vnext", std::move(server)), buildShareStream(fields));
}

Result<json> parseVMESS(std::string_view link, std::string_view tag) {
    const auto text = stripSchemeAndRemark(link, "vmess://", "VMESS://");
    auto decoded = base64Decode(text);
    // The prefix tells which of the two decoding layers failed, base64 here or JSON below.
    if (!decoded) return wrap("vmess base64 decode: ", decoded.error());
    auto parsed = parseJson(toValidUtf8(*decoded));  // a stray byte in a remark must not lose the link
    if (!parsed) return wrap("vmess json: ", parsed.error());
    const json object = std::move(*parsed);
    // Valid JSON may still be a list or a bare number, which has no members to look up.
    if (!object.is_object()) return fail(std::string("vmess json: cannot read ") + object.type_name() + " as an object");

    // Reads numbers and texts alike, so an "aid" of 0 and one of "0" give the same result.
    const auto textOf = [&](const char* key) { return toString(member(object, key)); };
    std::string aidText = textOf("aid");
    if (aidText.empty()) aidText = "0";
    std::string security = textOf("scy");
    if (security.empty()) security = "auto";

    StreamFields fields;
    fields.network = textOf("net");
    fields.security = textOf("tls");
    // With this off, a "tls" member saying "reality" produces no security block.
    fields.realityAllowed = false;
    fields.sni = textOf("sni");
    fields.fp = textOf("fp");
    fields.path = textOf("path");
    fields.host = textOf("host");
    fields.serviceName = fields.path;  // gRPC service name travels in "path"
    fields.mode = textOf("mode");

    json user{{"id", textOf("id")}, {"alterId", parseDecimalInt(aidText).value_or(0)}, {"security", security}};
    json server{{"address", textOf("add")},
                {"port", toInt(member(object, "port"))},
                {"users", json::array({std::move(user)})}};
    return withStream(outboundOf("vmess", tag, "vnext", std::move(server)), buildShareStream(fields));
}

Result<json> parseTROJAN(std::string_view link, std::string_view tag) {
    const auto text = stripSchemeAndRemark(link, "trojan://", "TROJAN://");
    const auto at = text.find('@');
    if (at == std::string_view::npos) return fail("invalid trojan format");
    auto hostPort = text.substr(at + 1);
    std::string_view queryText;
    // Unlike in parseVLESS the query is optional; without it every field is empty and the stream
    // becomes tcp with TLS.
    if (const auto question = hostPort.find('?'); question != std::string_view::npos) {
        queryText = hostPort.substr(question + 1);
        hostPort = hostPort.substr(0, question);
    }
    const auto [host, port] = splitHostPort(hostPort, 443);
    const QueryMap query = parseQueryString(queryText);

    StreamFields fields = queryStreamFields(query);
    fields.trojan = true;
    fields.peer = param(query, "peer");
    // The text before the first "@" is the password, taken over undecoded.
    json server{{"address", host}, {"port", port}, {"password", std::string(text.substr(0, at))}};
    return withStream(outboundOf("trojan", tag, "servers", std::move(server)), buildShareStream(fields));
}

Result<json> parseSS(std::string_view link, std::string_view tag) {
    const auto text = stripSchemeAndRemark(link, "ss://", "SS://");
    const auto at = text.find('@');
    if (at == std::string_view::npos) return fail("invalid ss format");
    // Only the part before "@" is encoded; host and port stand in plain text after it.
    auto credentials = base64Decode(text.substr(0, at));
    if (!credentials) return wrap("ss base64 decode: ", credentials.error());
    // Splits at the first colon: "aes-256-gcm:pa:ss" gives the method "aes-256-gcm" and the
    // password "pa:ss".
    const auto colon = credentials->find(':');
    if (colon == std::string::npos) return fail("invalid ss credentials format");

    auto hostPort = text.substr(at + 1);
    // Without a "?" the search returns npos and the text stays whole.
    hostPort = hostPort.substr(0, hostPort.find('?'));  // plug-in options are not supported
    const auto [host, port] = splitHostPort(hostPort, 443);
    json server{{"address", host},
                {"port", port},
                {"method", credentials->substr(0, colon)},
                {"password", credentials->substr(colon + 1)}};
    return outboundOf("shadowsocks", tag, "servers", std::move(server));
}

// Returns plain JSON rather than a Result, since parseProxyURL has a value or a default for
// whatever the link lacks.
json parseSOCKS(std::string_view link, std::string_view tag) {
    const ProxyURLParsed parsed = parseProxyURL(link);
    json outbound = outboundOf("socks", tag, "servers", proxyServer(parsed));
    // "settings" was written by outboundOf, so the version joins the server list there. Other
    // SOCKS schemes carry no version.
    if (startsWithIgnoreCase(link, "socks4://")) outbound["settings"]["version"] = "4";
    if (parsed.security.empty()) return outbound;
    return withStream(std::move(outbound), buildStreamSettings(parsed.security, parsed.sni, parsed.fp, parsed.alpn));
}

json parseHTTP(std::string_view link, std::string_view tag) {
    const ProxyURLParsed parsed = parseProxyURL(link);
    json outbound = outboundOf("http", tag, "servers", proxyServer(parsed));
    // An "http" link with any `security` value counts as TLS too, which is why the call below
    // passes "tls" itself.
    if (!parsed.isHTTPS && parsed.security.empty()) return outbound;
    return withStream(std::move(outbound), buildStreamSettings("tls", parsed.sni, parsed.fp, parsed.alpn));
}

// Scheme tests ignore case, and none of the prefixes is the start of another, so their order does
// not affect the result.
Result<json> parseShareURL(std::string_view link, std::string_view tag) {
    if (startsWithIgnoreCase(link, "vless://")) return parseVLESS(link, tag);
    if (startsWithIgnoreCase(link, "vmess://")) return parseVMESS(link, tag);
    if (startsWithIgnoreCase(link, "trojan://")) return parseTROJAN(link, tag);
    if (startsWithIgnoreCase(link, "ss://")) return parseSS(link, tag);
    for (const auto prefix : {"socks4://", "socks5://", "socks://"}) {
        if (startsWithIgnoreCase(link, prefix)) return parseSOCKS(link, tag);
    }
    if (startsWithIgnoreCase(link, "http://") || startsWithIgnoreCase(link, "https://")) return parseHTTP(link, tag);
    return fail("unsupported link type: " + std::string(link));
}

}  // namespace zv::proxy
