/*
 * Decides on gzip by reducing the Accept-Encoding list to three weights, for gzip, "*" and
 * identity. They are kept in thousandths so that they compare as integers. One malformed element
 * ends the scan with a refusal; otherwise the weights are compared once the whole list is read.
 */
#include "server/content_coding.h"

#include "common/text.h"

#include <algorithm>
#include <optional>

namespace zv {
namespace {

// Lies below the parsed range of 0 to 1000, so a coding that was not named stays distinct from one
// refused with "q=0".
constexpr int kUnnamed = -1;

// "q=" with "0", "0.", "0.5", "1.000" and the like, in thousandths.
std::optional<int> parseWeight(std::string_view text) {
    if (!startsWithIgnoreCase(text, "q=")) return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
    const bool one = text[0] == '1';
    int thousandths = 0;
    if (text.size() > 1) {
        // Five characters are a digit, the point and three decimals, so "0.1234" is refused.
        if (text[1] != '.' || text.size() > 5) return std::nullopt;
        int scale = 100;
        for (char c : text.substr(2)) {
            if (c < '0' || c > '9' || (one && c != '0')) return std::nullopt;
            // For "0.25" this adds 2 * 100 and then 5 * 10, giving 250.
            thousandths += (c - '0') * scale;
            scale /= 10;
        }
    }
    return one ? 1000 : thousandths;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
    // A coding named twice keeps its lowest weight: a refusal is never overridden.
    int gzip = kUnnamed, any = kUnnamed, identity = kUnnamed;
    for (auto element : splitString(acceptEncoding, ',')) {
        element = trimSpace(element);
        if (element.empty()) continue;  // lists may hold empty elements
        const auto semicolon = element.find(';');
        const auto coding = trimSpace(element.substr(0, semicolon));
        int weight = 1000;
        if (semicolon != std::string_view::npos) {
            auto parsed = parseWeight(trimSpace(element.substr(semicolon + 1)));
            if (!parsed) return false;
            weight = *parsed;
        }
        int* slot = nullptr;
        if (equalsIgnoreCase(coding, "gzip") || equalsIgnoreCase(coding, "x-gzip"))
            slot = &gzip;
        else if (coding == "*")
            slot = &any;
        else if (equalsIgnoreCase(coding, "identity"))
            slot = &identity;
        else if (!isHttpToken(coding))
            return false;
        if (slot) *slot = *slot == kUnnamed ? weight : std::min(*slot, weight);
    }
    // A named gzip beats the wildcard: "gzip;q=0, *" gives 0 here and is refused.
    const int gzipWeight = gzip != kUnnamed ? gzip : any;
    const int identityWeight = identity != kUnnamed ? identity : any;
    // A tie goes to gzip, so "*" alone accepts with 1000 against 1000. "gzip;q=0.5" accepts too,
    // as identity stays at -1, but "gzip;q=0.5, identity" compares 500 with 1000 and refuses.
    return gzipWeight > 0 && gzipWeight >= identityWeight;
}

bool acceptsGzip(const Request& request) {
    std::string joined;
    for (auto value : request.headerValues("Accept-Encoding")) {
        if (!joined.empty()) joined += ',';
        joined += value;
    }
    return acceptsGzip(joined);
}

}  // namespace zv
