#pragma once
// The Cookie request header.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// (name, value) pairs in header order, duplicates kept. Pairs are separated by
// ';' with blanks around them ignored; "name" alone has an empty value; a value
// wrapped in double quotes loses them. A pair whose name is not a token, or whose
// value holds a control character, blank, '"', ',', ';', '\\' or a non-ASCII
// byte, is dropped without affecting the others.
std::vector<std::pair<std::string, std::string>> parseCookieHeader(std::string_view headerValue);

// The value of the first such pair named `name`; a view into `headerValue`.
std::optional<std::string_view> findCookie(std::string_view headerValue, std::string_view name);

}  // namespace zv
