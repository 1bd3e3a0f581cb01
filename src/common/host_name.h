#pragma once
// Host names as the panel compares them.
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// Lower case, no trailing dot. Nothing for a text that is no DNS name (empty, too long,
// bytes other than letters, digits, "-", "_" and ".").
std::optional<std::string> normalizeHostName(std::string_view name);

}  // namespace zv
