/*
 * Checks what RouteTable::match answers for a path: a route, a redirect or neither. A pattern
 * ending in a slash covers what lies below it, others match exactly, and "/" takes the rest. Paths
 * with doubled slashes or dot segments, and "/js" for "/js/", are redirected with the query kept.
 */
#include "server/route_table.h"

#include <gtest/gtest.h>

namespace {

zv::Handler named(std::string name) {
    // The name lives in the lambda object and not in the coroutine frame, so the handler must
    // outlive its task.
    return [name](zv::Request&, zv::Response& response) -> zv::Task<void> {
        response.body = name;
        co_return;
    };
}

}  // namespace

TEST(RouteTable, MatchingAndCleaningRedirects) {
    zv::RouteTable routes;
    routes.handle("/", named("index"));
    routes.handle("/login", named("login"));
    routes.handle("/js/", named("js"));
    routes.handle("/assets/", named("assets"));
    routes.handle("/style.css", named("style"));

    struct Case {
        std::string path, query, pattern, redirect;
    };
    const Case cases[] = {
        {"/", "", "/", ""},
        {"/login", "", "/login", ""},
        {"/login/", "", "/", ""},  // not the login route: falls to the main page
        {"/some/page", "", "/", ""},
        {"/js/core/app.js", "", "/js/", ""},
        {"/assets/", "", "/assets/", ""},
        {"/assetsx", "", "/", ""},
        {"/js", "", "", "/js/"},
        {"/assets", "a=1", "", "/assets/?a=1"},
        {"//login", "", "", "/login"},
        {"/js/./core/../app.js", "x=%20", "", "/js/app.js?x=%20"},
        {"/a/b/", "", "/", ""},
        {"/..", "", "", "/"},
        {"/js/../login", "", "", "/login"},
    };
    for (const auto& c : cases) {
        auto match = routes.match(c.path, c.query);
        // An empty pattern marks a redirect: "/js/./core/../app.js" loses "." and "core/..",
        // giving "/js/app.js".
        if (c.pattern.empty()) {
            EXPECT_EQ(match.route, nullptr) << c.path;
            EXPECT_EQ(match.redirectTo, c.redirect) << c.path;
        } else {
            ASSERT_NE(match.route, nullptr) << c.path;
            EXPECT_EQ(match.route->pattern, c.pattern) << c.path;
        }
    }
}

TEST(RouteTable, NoRootRouteMeansNoMatch) {
    zv::RouteTable routes;
    routes.handle("/ping", named("ping"));
    EXPECT_EQ(routes.match("/other", "").route, nullptr);
    EXPECT_TRUE(routes.match("/other", "").redirectTo.empty());
}
