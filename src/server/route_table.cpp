/*
 * Sorts patterns into exact paths and subtrees at registration, then resolves a path in a fixed
 * order: redirect to its cleaned form, exact match, redirect to the form with a slash, longest
 * subtree. Matches point into the route vectors, so a later registration can invalidate them.
 */
#include "server/route_table.h"

#include "server/paths.h"
#include "server/reply.h"

#include <algorithm>

namespace zv {

void RouteTable::handle(std::string pattern, Handler handler, RouteOptions options) {
    Route route{std::move(pattern), std::move(handler), options};
    if (route.pattern.ends_with('/')) {
        subtrees_.push_back(std::move(route));
        // findSubtree takes the first prefix that fits, so "/js/" must stand before "/". Patterns
        // of equal length stay in registration order.
        std::stable_sort(subtrees_.begin(), subtrees_.end(),
                         [](const Route& a, const Route& b) { return a.pattern.size() > b.pattern.size(); });
    } else {
        exact_.push_back(std::move(route));
    }
}

Handler onlyMethod(std::string method, Handler handler, std::string_view refusal) {
    // `refusal` is kept as a view, so its text must outlive the handler.
    return [method = std::move(method), handler = std::move(handler), refusal](Request& request,
                                                                                Response& response) -> Task<void> {
        if (request.method != method) {
            respondError(response, refusal, 405);
            return alreadyAnswered();
        }
        return handler(request, response);
    };
}

Handler byMethod(std::vector<std::pair<std::string, Handler>> handlers) {
    return [handlers = std::move(handlers)](Request& request, Response& response) -> Task<void> {
        for (const auto& [method, handler] : handlers) {
            if (request.method == method) return handler(request, response);
        }
        respondError(response, kMethodNotAllowed, 405);
        return alreadyAnswered();
    };
}

const Route* RouteTable::findExact(std::string_view path) const {
    for (const auto& route : exact_)
        if (route.pattern == path) return &route;
    return nullptr;
}

const Route* RouteTable::findSubtree(std::string_view path) const {
    for (const auto& route : subtrees_)
        if (path.starts_with(route.pattern)) return &route;
    return nullptr;
}

RouteTable::Match RouteTable::match(std::string_view path, std::string_view rawQuery) const {
    auto withQuery = [&](std::string location) {
        if (!rawQuery.empty()) location += "?" + std::string(rawQuery);
        return location;
    };
    std::string cleaned = cleanPath(path);
    // The path is decoded, so it is escaped again before it goes into a Location.
    if (cleaned != path) return {nullptr, withQuery(urlPathEscape(cleaned))};
    if (const Route* exact = findExact(path)) return {exact, {}};

    // "/js" names the subtree "/js/" when nothing is registered for "/js" itself.
    if (!path.ends_with('/')) {
        std::string withSlash = std::string(path) + "/";
        bool subtree = std::any_of(subtrees_.begin(), subtrees_.end(),
                                   [&](const Route& r) { return r.pattern == withSlash; });
        if (subtree) return {nullptr, withQuery(urlPathEscape(withSlash))};
    }
    // If no subtree fits, both the route and the redirect are empty; a null route alone does not
    // mean a redirect.
    return {findSubtree(path), {}};
}

}  // namespace zv
