#pragma once
// Fetches for the page of what browsers cannot fetch themselves (cross-origin): any list
// address ("/fetch-proxy") and the Quarnet rules database ("/quarnet-db").
#include "common/async.h"
#include "common/error.h"
#include "server/http.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::geo {

inline constexpr std::chrono::seconds kFetchProxyDeadline{25};
inline constexpr std::chrono::seconds kQuarnetDBDeadline{30};
// Both bodies (the database compressed) are read up to this.
inline constexpr std::size_t kRemoteBodyLimit = 10485760;
// The database is a map of category names to list addresses, some hundred KiB; the
// bound keeps a hostile or broken file from inflating past the router's memory.
inline constexpr std::size_t kQuarnetDBDecompressedLimit = 4u << 20;

// The gzip-compressed database, as far as it was received (`bodyError` tells why it
// stops early), decoded into an object of strings. Errors carry the reply texts:
// "Ошибка распаковки: ..." (no gzip header), "Ошибка чтения: ..." (corrupt, cut short or
// larger than `limit` decompressed), "Ошибка разбора JSON: ..." (not an object of strings).
Result<nlohmann::json> decodeQuarnetDB(std::string_view compressed, const std::optional<Error>& bodyError,
                                      std::size_t limit = kQuarnetDBDecompressedLimit);

Task<void> fetchProxyHandler(Request& request, Response& response);
Task<void> quarnetDBHandler(Request& request, Response& response);

}  // namespace zv::geo
