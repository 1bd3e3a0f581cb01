// Stand-in for the indented writer until the shared one lands in json.cpp.
#include "common/json.h"

namespace zv {

std::string indentedJson(const nlohmann::json& value) {
    std::string text = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside texts JSON has none of these characters, so every one is inside a text.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace zv
