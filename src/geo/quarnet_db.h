#pragma once
// The Quarnet rules database as the network sends it: gzip-compressed JSON.
#include "common/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::geo {

// The database is a map of category names to list addresses, some hundred KiB; the
// bound keeps a hostile or broken file from inflating past the router's memory.
inline constexpr std::size_t kQuarnetDbDecompressedLimit = 4u << 20;

// The gzip-compressed database, as far as it was received (`bodyError` tells why it
// stops early), decoded into an object of strings. Errors carry the reply texts:
// "Ошибка распаковки: ..." (no gzip header), "Ошибка чтения: ..." (corrupt, cut short or
// larger than `limit` decompressed), "Ошибка разбора JSON: ..." (not an object of strings).
Result<nlohmann::json> decodeQuarnetDb(std::string_view compressed, const std::optional<Error>& bodyError,
                                      std::size_t limit = kQuarnetDbDecompressedLimit);

}  // namespace zv::geo
