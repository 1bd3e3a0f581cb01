#pragma once
// Fetches for the page of what browsers cannot fetch themselves (cross-origin): any list
// address ("/fetch-proxy") and the Quarnet rules database ("/quarnet-db"). Their
// handlers are declared with the geo routes.
#include "common/async.h"
#include "common/error.h"
#include "geo/quarnet_db.h"

#include <chrono>
#include <cstddef>

namespace zv::geo {

inline constexpr std::chrono::seconds kFetchProxyDeadline{25};
inline constexpr std::chrono::seconds kQuarnetDbDeadline{30};
// Both bodies (the database compressed) are read up to this.
inline constexpr std::size_t kRemoteBodyLimit = 10485760;

}  // namespace zv::geo
