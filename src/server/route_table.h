#pragma once
// Maps request paths to handlers: exact paths, and subtrees for patterns ending in "/".
#include "server/http.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Bodies of routes that name no limit of their own: enough for any form or
// settings document of the panel, small enough that a client cannot make the
// router buffer much.
inline constexpr std::size_t kDefaultBodyLimit = 1 << 20;

struct RouteOptions {
    std::size_t bodyLimit = kDefaultBodyLimit;
    // When true the handler is called with Request::bodyTooLarge set and answers
    // itself; otherwise the server refuses such a request with 413.
    bool answersOversizeBody = false;
};

// The texts a route refuses other methods with: the routes of the panel's first
// subsystems spell it capitalised, the proxy routes in lower case.
inline constexpr std::string_view kMethodNotAllowed = "Method not allowed";
inline constexpr std::string_view kMethodNotAllowedLower = "method not allowed";

// Declared where a route is registered: `handler` answers `method`, any other method
// gets 405 with `refusal`.
Handler onlyMethod(std::string method, Handler handler, std::string_view refusal = kMethodNotAllowed);

// One handler per method; any other method gets 405 with kMethodNotAllowed.
Handler byMethod(std::vector<std::pair<std::string, Handler>> handlers);

struct Route {
    std::string pattern;
    Handler handler;
    RouteOptions options;
};

class RouteTable {
public:
    void handle(std::string pattern, Handler handler, RouteOptions options = {});

    struct Match {
        const Route* route = nullptr;  // null when the request must be redirected
        std::string redirectTo;         // Location of a 301 otherwise
    };
    // `path` is the decoded request path, `rawQuery` is kept on redirects.
    Match match(std::string_view path, std::string_view rawQuery) const;

private:
    const Route* findExact(std::string_view path) const;
    const Route* findSubtree(std::string_view path) const;
    std::vector<Route> exact_;
    std::vector<Route> subtrees_;  // kept longest pattern first
};

}  // namespace zv
