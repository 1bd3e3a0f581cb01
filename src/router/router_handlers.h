#pragma once
#include "server/http.h"

namespace zv::router {

// {"ip":"<bridge address>"}: the page points its router link at it.
Task<void> br0IPHandler(Request& request, Response& response);

}  // namespace zv::router
