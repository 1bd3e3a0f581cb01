/*
 * Splits form text into decoded key and value pairs in one pass from left to right, and looks up a
 * value by key. The first bad pair fails the whole parse, so no partial list is returned.
 */
#include "server/forms.h"

#include "common/text.h"

namespace zv {

namespace {

constexpr PercentDecoding kFormText{.plusIsSpace = true, .onlyOf = {}};

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> parseUrlEncoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // npos needs its own case: npos + 1 wraps to 0, which would keep the whole text and loop
        // forever.
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.find(';') != std::string_view::npos) return fail("invalid semicolon separator in query");
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        // Decoding comes after splitting, so escaped separators stay data: "a%3Db=c" gives key
        // "a=b" and value "c".
        auto key = percentDecode(pair.substr(0, eq), kFormText);
        if (!key) return std::unexpected(key.error());
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), kFormText);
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
