#pragma once
// Inflating gzip data held in memory.
#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Gzip members one after another, as one stream; at most `limit` bytes of output.
Result<std::string> gunzip(std::string_view compressed, std::size_t limit);

}  // namespace zv
