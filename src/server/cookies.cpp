#include "server/cookies.h"

#include "common/text.h"

#include <algorithm>

namespace zv {
namespace {

// The cookie-octet set: printable ASCII except blank, '"', ',', ';' and '\\'.
bool isValidValueByte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

// The next well-formed pair of `rest`, which is taken off it; nullopt once nothing is left.
std::optional<std::pair<std::string_view, std::string_view>> takeCookie(std::string_view& rest) {
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view part = trimSpace(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        if (part.empty()) continue;

        const auto eq = part.find('=');
        const std::string_view name = trimSpace(part.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        if (!isHttpToken(name)) continue;
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (std::all_of(value.begin(), value.end(), [](char c) { return isValidValueByte(static_cast<unsigned char>(c)); }))
            return std::pair{name, value};
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view headerValue) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (auto cookie = takeCookie(headerValue)) cookies.emplace_back(cookie->first, cookie->second);
    return cookies;
}

std::optional<std::string_view> findCookie(std::string_view headerValue, std::string_view name) {
    while (auto cookie = takeCookie(headerValue)) {
        if (cookie->first == name) return cookie->second;
    }
    return std::nullopt;
}

}  // namespace zv
