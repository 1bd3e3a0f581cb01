#pragma once
// Fetches for the page of what browsers cannot fetch themselves (cross-origin): any list
// address ("/fetch-proxy") and the Quarnet rules database ("/quarnet-db").
#include "common/async.h"
#include "common/error.h"
#include "geo/quarnet_db.h"
#include "server/http.h"

#include <chrono>
#include <cstddef>

namespace zv::geo {

inline constexpr std::chrono::seconds kFetchProxyDeadline{25};
inline constexpr std::chrono::seconds kQuarnetDBDeadline{30};
// Both bodies (the database compressed) are read up to this.
inline constexpr std::size_t kRemoteBodyLimit = 10485760;

Task<void> fetchProxyHandler(Request& request, Response& response);
Task<void> quarnetDBHandler(Request& request, Response& response);

}  // namespace zv::geo
