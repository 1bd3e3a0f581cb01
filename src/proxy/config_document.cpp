#include "proxy/config_document.h"

#include "common/json.h"

#include <cstddef>
#include <string_view>

namespace zv::proxy {

namespace {

// Xray documents nest a handful of levels. The indented form grows with the square of
// the depth, so a deeply nested body (a megabyte of "[") would exhaust the router's
// memory when written out; such a text is refused like any unreadable one.
constexpr std::size_t kMaxNesting = 64;

bool nestedDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<nlohmann::json> parseObject(const std::string& text) {
    if (nestedDeeperThan(text, kMaxNesting)) {
        return fail("failed to parse JSON: nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    auto document = parseJson(text);
    if (!document) return wrap("failed to parse JSON: ", document.error());
    if (!document->is_object()) return fail("JSON document is not an object");
    return document;
}

}  // namespace zv::proxy
