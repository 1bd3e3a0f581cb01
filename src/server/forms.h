#pragma once
// application/x-www-form-urlencoded bodies and URL query strings.
#include "common/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Pairs in their order, duplicates kept. Pairs split on '&' (empty ones skipped),
// key and value at the first '='; '+' is a space, %XX a byte. A ';' in a pair
// fails with "invalid semicolon separator in query", a bad escape with
// invalid URL escape "%zz".
Result<std::vector<std::pair<std::string, std::string>>> parseUrlEncoded(std::string_view text);

// The value of the first pair with this exact key.
std::optional<std::string> firstValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                                      std::string_view name);

}  // namespace zv
