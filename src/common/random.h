#pragma once
// Secure random values from the operating system.
#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);

// `count` bytes from getrandom(2).
Result<std::string> randomBytes(std::size_t count);

// `count` bytes from getrandom(2), written with toHex.
Result<std::string> randomHex(std::size_t count);

}  // namespace zv
