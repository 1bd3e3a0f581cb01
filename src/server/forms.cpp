#include "server/forms.h"

namespace zv {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::string> unescapeComponent(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else {
            const int hi = i + 1 < raw.size() ? hexValue(raw[i + 1]) : -1;
            const int lo = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                return fail("invalid URL escape \"" + std::string(raw.substr(i, 3)) + "\"");
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
    }
    return out;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parseUrlEncoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.find(';') != std::string_view::npos) return fail("invalid semicolon separator in query");
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto key = unescapeComponent(pair.substr(0, eq));
        if (!key) return std::unexpected(key.error());
        auto value = unescapeComponent(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!value) return std::unexpected(value.error());
        pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
}

std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) return value;
    }
    return std::nullopt;
}

}  // namespace zv
