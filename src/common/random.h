#pragma once
// Secure random values from the operating system.
#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zv {

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);

// `count` bytes from getrandom(2), or from /dev/urandom on kernels without it.
Result<std::string> randomBytes(std::size_t count);

// randomBytes written with toHex.
Result<std::string> randomHex(std::size_t count);

}  // namespace zv
