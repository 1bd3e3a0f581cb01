#pragma once
// Maps request paths to handlers: exact paths, and subtrees for patterns ending in "/".
#include "server/http.h"

#include <cstddef>
#include <string>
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
    const Route* find(std::string_view path) const;
    std::vector<Route> exact_;
    std::vector<Route> subtrees_;  // kept longest pattern first
};

}  // namespace zv
