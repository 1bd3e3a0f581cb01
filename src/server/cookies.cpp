#include "server/cookies.h"

#include "common/text.h"

namespace zv {
namespace {

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

bool isValidName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        if (!isTokenChar(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The cookie-octet set: printable ASCII except blank, '"', ',', ';' and '\\'.
bool isValidValueByte(unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view headerValue) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (!headerValue.empty()) {
        const auto semi = headerValue.find(';');
        const std::string_view part = trimSpace(headerValue.substr(0, semi));
        headerValue = semi == std::string_view::npos ? std::string_view{} : headerValue.substr(semi + 1);
        if (part.empty()) continue;

        const auto eq = part.find('=');
        const std::string_view name = trimSpace(part.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
        if (!isValidName(name)) continue;
        if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        bool valid = true;
        for (const char c : value) {
            if (!isValidValueByte(static_cast<unsigned char>(c))) {
                valid = false;
                break;
            }
        }
        if (valid) cookies.emplace_back(std::string(name), std::string(value));
    }
    return cookies;
}

}  // namespace zv
