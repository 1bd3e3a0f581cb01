/*
 * Answers the page's question for the bridge address with a one-field JSON object.
 */
#include "router/router_handlers.h"

#include "router/router_address.h"
#include "server/reply.h"

namespace zv::router {

Task<void> br0IPHandler(Request&, Response& response) {
    respondJSON(response, nlohmann::json{{"ip", bridgeAddress()}});
    co_return;
}

}  // namespace zv::router
