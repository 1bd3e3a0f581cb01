/*
 * Tells state-changing requests sent for other origins from the panel's own, using the method,
 * then Sec-Fetch-Site, then Origin against Host; a later step counts only when the earlier ones
 * left the question open.
 */
#include "server/cross_site.h"

namespace zv {

bool isCrossSiteRequest(const Request& request) {
    const std::string& method = request.method;
    if (method == "GET" || method == "HEAD" || method == "OPTIONS") return false;

    const std::string_view fetchSite = request.header("Sec-Fetch-Site");
    // "same-site" is refused as well.
    if (!fetchSite.empty()) return fetchSite != "same-origin" && fetchSite != "none";

    const std::string_view origin = request.header("Origin");
    if (origin.empty()) return false;
    constexpr std::string_view kScheme = "http://";
    const std::string_view host = request.header("Host");
    // "null" (sandboxed frames, file pages) and https origins fall out here too.
    return host.empty() || !origin.starts_with(kScheme) || !equalsIgnoreCase(origin.substr(kScheme.size()), host);
}

}  // namespace zv
