/*
 * Brings a host name into one comparable form, or rejects it.
 */
#include "common/host_name.h"

#include "common/text.h"

namespace zv {

std::optional<std::string> normalizeHostName(std::string_view name) {
    // Removed before the length check, so "Example.COM." counts 11 bytes, not 12.
    if (name.ends_with('.')) name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return std::nullopt;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return std::nullopt;
    }
    return toLowerAscii(name);
}

}  // namespace zv
