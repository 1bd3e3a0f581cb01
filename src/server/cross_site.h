#pragma once
// Requests a browser sends on behalf of another site. SameSite=Strict keeps the session
// cookie off most of them, but not off a login (it needs no cookie), other ports of the
// router itself (the same site) or older browsers, so the server refuses them outright.
#include "server/http.h"

namespace zv {

// True when `request` changes state on behalf of another origin and must be refused
// before any handler runs. GET, HEAD and OPTIONS never are. Otherwise the browser's
// Sec-Fetch-Site decides when sent ("same-origin" and "none" pass); else an Origin must
// name this server as "http://" plus the Host header; a request with neither header
// (command-line clients) passes.
bool isCrossSiteRequest(const Request& request);

}  // namespace zv
