#pragma once
// Content addressing and compression of the texts a revision keeps.
#include "common/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace zv::history {

// SHA-256 of the bytes in lower-case hex (64 characters).
std::string contentHash(std::string_view bytes);

// zlib stream of the bytes.
Result<std::string> compressBlob(std::string_view bytes);

// The bytes back from compressBlob's output; `size` is the expected length, and any
// other length, trailing data or a damaged stream is an error.
Result<std::string> decompressBlob(std::string_view stored, std::size_t size);

}  // namespace zv::history
