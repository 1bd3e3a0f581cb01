#include "server/cookies.h"

#include "common/text.h"

#include <algorithm>
#include <array>

namespace zv {
namespace {

// The cookie-octet set: printable ASCII except blank, '"', ',', ';' and '\\'.
constexpr auto kValueBytes = [] {
    std::array<bool, 256> valid{};
    for (int c = 0x21; c < 0x7F; ++c) valid[static_cast<std::size_t>(c)] = c != '"' && c != ',' && c != ';' && c != '\\';
    return valid;
}();

bool isValidValue(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return kValueBytes[static_cast<unsigned char>(c)]; });
}

// The next pair of `rest` with a valid name, which is taken off it; nullopt once nothing is
// left. The value is as written: quotes on and not yet checked.
std::optional<std::pair<std::string_view, std::string_view>> takeNamedPair(std::string_view& rest) {
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view part = trimSpace(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        if (part.empty()) continue;

        const auto eq = part.find('=');
        const std::string_view name = trimSpace(part.substr(0, eq));
        if (!isHttpToken(name)) continue;
        return std::pair{name, eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1)};
    }
    return std::nullopt;
}

// The value without its quotes, when it is well-formed.
std::optional<std::string_view> checkedValue(std::string_view value) {
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!isValidValue(value)) return std::nullopt;
    return value;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view headerValue) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (auto cookie = takeNamedPair(headerValue)) {
        if (auto value = checkedValue(cookie->second)) cookies.emplace_back(cookie->first, *value);
    }
    return cookies;
}

std::optional<std::string_view> findCookie(std::string_view headerValue, std::string_view name) {
    // A malformed pair never hides a later one, so only the values of pairs with this name are checked.
    while (auto cookie = takeNamedPair(headerValue)) {
        if (cookie->first != name) continue;
        if (auto value = checkedValue(cookie->second)) return value;
    }
    return std::nullopt;
}

}  // namespace zv
