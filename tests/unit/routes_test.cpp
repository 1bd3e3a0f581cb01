/*
 * Builds the panel's full route table and calls its handlers directly, with no server or socket.
 * One test pins, for the listed paths, the route that takes them, its body options and whether an
 * anonymous call is turned away with 401. The other shows that handlers read their settings from
 * the shared context at the time of the call.
 */
#include "routes.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The order of the members matters, since they are initialised as declared: sessions needs store,
// context needs sessions and dir, and routes is built from context.
struct Panel {
    zv::SessionStore store;
    zv::SessionManager sessions{store};
    zv::testing::TempDir dir;
    zv::PanelContext context{.sessions = sessions,
                             .bridgeAddress = "192.0.2.7",
                             .routerBaseUrl = "http://192.0.2.7:80",
                             .domainListPath = dir / "domain.conf"};
    zv::RouteTable routes = zv::setupRoutes(context);

    const zv::Route& route(const std::string& path) {
        const auto match = routes.match(path, "");
        EXPECT_TRUE(match.route) << path;
        // A fatal gtest assertion needs a function returning void, so a missing route is reported
        // above and the test is then ended by an exception, before the null pointer is
        // dereferenced.
        if (!match.route) throw std::runtime_error("no route for " + path);
        return *match.route;
    }

    // A script's request: the gate answers 401 rather than redirecting.
    zv::Response call(const std::string& method, const std::string& path, const std::string& cookie = "") {
        zv::Request request;
        // The handler is called without the server in front of it, so path and target are both
        // filled in by hand.
        request.method = method;
        request.path = path;
        request.target = path;
        request.clientAddress = "192.0.2.10";
        request.headers.push_back({"X-Requested-With", "XMLHttpRequest"});
        // An empty cookie argument sends no Cookie header at all, which makes the call anonymous.
        if (!cookie.empty()) request.headers.push_back({"Cookie", std::string(zv::kSessionCookieName) + "=" + cookie});
        zv::Response response;
        zv::testing::runTask(route(path).handler(request, response));
        return response;
    }

    // Creates the session in the store directly, without going through the /login route, and drops
    // the response that carries the cookie. On failure the empty string makes later calls
    // anonymous.
    std::string login() {
        zv::Response response;
        auto session = sessions.CreateSession(response);
        EXPECT_TRUE(session);
        return session ? session->ID : "";
    }
};

}  // namespace

TEST(Routes, EveryRouteWithItsGateAndBodyOptions) {
    Panel panel;
    struct Case {
        std::string path;
        bool gated;                  // an anonymous script call gets 401 before the handler
        bool answersOversizeBody;
        // Just /save and /login differ from the default, with 10 << 20 = 10485760 bytes.
        std::size_t bodyLimit = zv::kDefaultBodyLimit;
    };
    const Case cases[] = {
        {"/", true, false},
        {"/config", true, false},
        {"/save", true, true, 10u << 20},
        {"/interfaces", true, false},
        {"/policies", true, false},
        {"/system-interfaces", true, false},
        {"/refresh-interfaces", true, false},
        {"/zvcore-status", true, false},
        {"/zvcore-toggle", true, false},
        {"/zvcore-config", true, true},
        {"/br0ip", true, false},
        {"/dns-check-add", true, false},
        {"/dns-check-remove", true, false},
        {"/fetch-proxy", true, true},
        {"/quarnet-db", true, false},
        {"/geo-files", true, true},
        {"/geo-tags", true, false},
        {"/zvweb-config", true, true},
        {"/proxy/check", true, false},
        {"/proxy/status", true, false},
        {"/proxy/start", true, false},
        {"/proxy/stop", true, false},
        {"/proxy/restart", true, false},
        {"/proxy/install", true, false},
        {"/proxy/check-requirements", true, false},
        {"/proxy/configs", true, false},
        {"/proxy/all-configs", true, false},
        {"/proxy/save-json", true, false},
        {"/proxy/create-interface", true, false},
        {"/proxy/delete-interface", true, false},
        {"/proxy/interfaces", true, false},
        {"/proxy/fetch-subscription", true, false},
        {"/proxy/ping", true, false},
        {"/proxy/server-ping", true, false},
        {"/ping", true, false},
        {"/js/app.js", true, false},
        {"/login", false, true, 10u << 20},
        {"/logout", false, false},
        {"/dns-verify", false, false},
    };
    for (const auto& c : cases) {
        const auto& route = panel.route(c.path);
        // "/" also catches unknown paths: each listed path must have a route of its own.
        if (c.path != "/" && !c.path.starts_with("/js/")) {
            EXPECT_EQ(route.pattern, c.path);
        }
        // The options are compared as registered; no large body is sent.
        EXPECT_EQ(route.options.answersOversizeBody, c.answersOversizeBody) << c.path;
        EXPECT_EQ(route.options.bodyLimit, c.bodyLimit) << c.path;
        // Public routes here answer without reaching the router.
        const auto response = panel.call(c.path == "/login" ? "POST" : "GET", c.path);
        // The new panel has no sessions, so a gated route must answer exactly 401. Any other
        // status counts as reaching a public handler.
        EXPECT_EQ(response.status == 401, c.gated) << c.path << ": " << response.status;
    }
}

TEST(Routes, HandlersReadTheContextTheyAreGiven) {
    Panel panel;
    // Both routes used below are gated; without the session their bodies would be the refusal and
    // not the data.
    const std::string session = panel.login();

    auto ip = panel.call("GET", "/br0ip", session);
    EXPECT_EQ(nlohmann::json::parse(ip.body)["ip"], "192.0.2.7");

    zv::testing::spit(panel.context.domainListPath, "a.com/Home\n");
    auto lists = panel.call("GET", "/config", session);
    EXPECT_EQ(nlohmann::json::parse(lists.body)["domainFile"], "a.com/Home\n");

    // A settings save may replace the list path: the handlers follow the context.
    panel.context.domainListPath = panel.dir / "other.conf";
    zv::testing::spit(panel.context.domainListPath, "b.com/Work\n");
    lists = panel.call("GET", "/config", session);
    EXPECT_EQ(nlohmann::json::parse(lists.body)["domainFile"], "b.com/Work\n");
}
