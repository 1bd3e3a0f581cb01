#pragma once
// A configuration document as the page posts it, before it is tested and stored.
#include "common/error.h"

#include <string>

#include <nlohmann/json.hpp>

namespace zv::proxy {

// The text as one JSON object; an error for any other value, a malformed text, or one
// nested deeper than the stored form can afford. Errors start with "failed to parse JSON"
// where the text is unreadable.
Result<nlohmann::json> parseObject(const std::string& text);

}  // namespace zv::proxy
