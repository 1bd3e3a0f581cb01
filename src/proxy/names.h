#pragma once
// Configuration names end up in file paths under the Xray directory and in router
// commands, so every route checks them before anything else sees them.
#include <string_view>

namespace zv::proxy {

// A new interface's name: 1 to 12 Latin letters and digits.
inline bool isValidCreationName(std::string_view name) {
    if (name.empty() || name.size() > 12) return false;
    for (char c : name) {
        bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) return false;
    }
    return true;
}

// One plain path component: not empty, not "." or "..", no "/" and no NUL.
inline bool isPlainFileNameComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace zv::proxy
