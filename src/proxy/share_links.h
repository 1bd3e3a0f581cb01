#pragma once
// Share links (vless://, vmess://, trojan://, ss://, socks*://, http(s)://) into Xray
// outbound objects. Deliberately lenient: only the few shapes listed fail; Xray's own
// test run judges the final document. Pure functions, callable from any thread.
#include "common/error.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::proxy {

using QueryMap = std::map<std::string, std::string>;

struct ParsedURL {
    std::string scheme;
    std::string username;
    std::string password;
    std::string hostname;   // brackets of an IPv6 literal kept
    std::int64_t port = 0;  // 0 when absent or unreadable
    QueryMap query;
};

struct ProxyURLParsed {
    std::string host;
    std::int64_t port = 0;
    std::string username;
    std::string password;
    std::string security;
    std::string sni;
    std::string fp;
    std::string alpn;
    bool isHTTPS = false;
};

// `tag` is copied into the outbound's "tag"; the remark after "#" is never used.
Result<nlohmann::json> parseShareURL(std::string_view link, std::string_view tag);
Result<nlohmann::json> parseVLESS(std::string_view link, std::string_view tag);
Result<nlohmann::json> parseVMESS(std::string_view link, std::string_view tag);
Result<nlohmann::json> parseTROJAN(std::string_view link, std::string_view tag);
Result<nlohmann::json> parseSS(std::string_view link, std::string_view tag);
nlohmann::json parseSOCKS(std::string_view link, std::string_view tag);
nlohmann::json parseHTTP(std::string_view link, std::string_view tag);

ParsedURL parseURL(std::string_view link);
ProxyURLParsed parseProxyURL(std::string_view link);
QueryMap parseQueryString(std::string_view query);
std::string urlDecode(std::string_view text);
// Standard or URL-safe alphabet, "=" fill optional (line breaks count towards it).
Result<std::string> base64Decode(std::string_view text);
nlohmann::json buildStreamSettings(std::string_view security, std::string_view sni, std::string_view fp,
                                   std::string_view alpn);
// Coercions of decoded VMess members; a null/absent value gives "" and 0.
std::string toString(const nlohmann::json* value);
std::int64_t toInt(const nlohmann::json* value);

}  // namespace zv::proxy
