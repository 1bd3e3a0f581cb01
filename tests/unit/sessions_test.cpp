/*
 * Covers sessions at three levels: the store that keeps them and their expiry, the manager that
 * ties them to cookies, and the gate that RequireAuth puts around a handler. A session lasts 30
 * minutes from its last use. Tests about expiry give the store a clock of their own, so time
 * passes only when they add to it and nothing sleeps.
 */
#include "server/sessions.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;

namespace {

// Stores read it through a lambda that captures it by reference, so it is declared before them and
// must outlive them.
struct Clock {
    zv::SessionClock::time_point now = zv::SessionClock::time_point{} + 1000h;
};

// Makes one Cookie header per string, in the given order, so tests can tell two cookies in one
// header from two headers.
zv::Request requestWithCookies(std::vector<std::string> cookieHeaders) {
    zv::Request request;
    request.method = "GET";
    for (auto& header : cookieHeaders) request.headers.push_back({"Cookie", header});
    return request;
}

std::vector<std::string> setCookies(const zv::Response& response) {
    std::vector<std::string> values;
    for (const auto& field : response.headers)
        if (field.name == "Set-Cookie") values.push_back(field.value);
    return values;
}

}  // namespace

// regex_match has to cover the whole string, so the pattern checks the length as well as the
// digits: 64 hex digits stand for 256 bits.
TEST(Sessions, IdentifiersAre64LowerHexDigitsAndDistinct) {
    auto first = zv::generateSessionID();
    auto second = zv::generateSessionID();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(*first, *second);
}

// Both sessions start out expiring at minute 30. The touch at minute 29 moves one of them to 59,
// so at minute 31 it is alive and the other is not. At minute 62 cleanup() removes it too, without
// any request asking for it.
TEST(Sessions, SlidingExpiryAcceptsAt29MinutesAndRemovesAt31) {
    Clock clock;
    zv::SessionStore store([&] { return clock.now; });
    auto fresh = store.Create();
    auto stale = store.Create();
    ASSERT_TRUE(fresh && stale);
    EXPECT_EQ(fresh->ExpiresAt - fresh->CreatedAt, 30min);

    clock.now += 29min;
    ASSERT_TRUE(store.Get(fresh->ID));
    store.Touch(fresh->ID);
    clock.now += 2min;  // 31 minutes after the stale one was last used
    EXPECT_TRUE(store.Get(fresh->ID)) << "touch moved the expiry to 30 minutes after use";
    EXPECT_FALSE(store.Get(stale->ID));
    EXPECT_EQ(store.size(), 1u) << "an expired session found by a request is removed at once";

    clock.now += 31min;
    store.cleanup();
    EXPECT_EQ(store.size(), 0u);
}

TEST(Sessions, ExactExpiryInstantStillCounts) {
    Clock clock;
    zv::SessionStore store([&] { return clock.now; });
    auto session = store.Create();
    clock.now += 30min;
    EXPECT_TRUE(store.Get(session->ID)) << "only strictly after ExpiresAt is a session expired";
    // The sweep has to treat the boundary as Get does, or it would drop a session that a request
    // could still use.
    store.cleanup();
    EXPECT_EQ(store.size(), 1u);
}

TEST(Sessions, CookieHeaderFormsAndFirstCookieWins) {
    zv::SessionStore store;
    zv::SessionManager manager(store);
    zv::Response created;
    auto session = manager.CreateSession(created);
    ASSERT_TRUE(session);
    // Max-Age is the 30-minute lifetime in seconds, 30 * 60 = 1800.
    EXPECT_EQ(setCookies(created),
              std::vector<std::string>{"app_session=" + session->ID + "; Path=/; Max-Age=1800; HttpOnly; SameSite=Strict"});

    EXPECT_TRUE(manager.IsAuthenticated(requestWithCookies({"a=1; app_session=" + session->ID})));
    // The first app_session cookie decides, within one header or across several: a bad one in
    // front hides the valid one behind it.
    EXPECT_FALSE(manager.IsAuthenticated(requestWithCookies({"app_session=bogus; app_session=" + session->ID})));
    EXPECT_FALSE(manager.IsAuthenticated(requestWithCookies({"app_session=bogus", "app_session=" + session->ID})));
    EXPECT_FALSE(manager.IsAuthenticated(requestWithCookies({})));

    zv::Response loggedOut;
    manager.DeleteSession(loggedOut, requestWithCookies({"app_session=" + session->ID}));
    EXPECT_EQ(setCookies(loggedOut), std::vector<std::string>{"app_session=; Path=/; Max-Age=0; HttpOnly"});
    // The client still sends the old cookie here, so logout must have ended the session in the
    // store and not just cleared the browser's copy.
    EXPECT_FALSE(manager.IsAuthenticated(requestWithCookies({"app_session=" + session->ID})));

    zv::Response anonymous;
    manager.DeleteSession(anonymous, requestWithCookies({}));
    EXPECT_EQ(setCookies(anonymous).size(), 1u) << "logout without a cookie still clears it";
}

TEST(Gate, SlidesALiveSessionAndRefusesAnExpiredOne) {
    Clock clock;
    zv::SessionStore store([&] { return clock.now; });
    zv::SessionManager manager(store);
    zv::Response ignored;
    auto session = manager.CreateSession(ignored);
    ASSERT_TRUE(session);
    auto gated = manager.RequireAuth([](zv::Request&, zv::Response&) -> zv::Task<void> { co_return; });
    // Sends the same cookie through the gate in a new request each time and returns the status.
    auto status = [&] {
        auto request = requestWithCookies({"app_session=" + session->ID});
        zv::Response response;
        zv::testing::runTask(gated(request, response));
        return response.status;
    };
    // The expiry moves from minute 30 to 59 with the first request and to 88 with the second, at
    // minute 58. The third comes at minute 89, just too late. It names no script or JSON caller,
    // so the refusal is a redirect.
    clock.now += 29min;
    EXPECT_EQ(status(), 200);
    clock.now += 29min;
    EXPECT_EQ(status(), 200) << "the request before moved the expiry";
    clock.now += 31min;
    EXPECT_EQ(status(), 302);
    EXPECT_EQ(store.size(), 0u) << "the expired session is removed when met";
}

TEST(Gate, AnswersByCallerKindAndRefreshesCookie) {
    zv::SessionStore store;
    zv::SessionManager manager(store);
    zv::Response ignored;
    auto session = manager.CreateSession(ignored);
    // Counts how often the wrapped handler is entered, which shows that a refusal stops before it
    // and does not merely replace its answer.
    int calls = 0;
    auto gated = manager.RequireAuth([&](zv::Request&, zv::Response& response) -> zv::Task<void> {
        ++calls;
        response.write("ok");
        co_return;
    });

    struct Case {
        std::vector<zv::HeaderField> headers;
        int status;
    };
    // A caller gets 401 when Accept contains "application/json", even among other types, or when
    // X-Requested-With is "XMLHttpRequest". Both are compared with case, so other spellings get
    // the login redirect.
    const Case cases[] = {
        {{}, 302},
        {{{"Accept", "*/*"}}, 302},
        {{{"Accept", "application/json, text/plain"}}, 401},
        {{{"Accept", "text/html,application/json;q=0.9"}}, 401},
        {{{"Accept", "Application/JSON"}}, 302},
        {{{"X-Requested-With", "XMLHttpRequest"}}, 401},
        {{{"X-Requested-With", "xmlhttprequest"}}, 302},
    };
    for (const auto& c : cases) {
        zv::Request request;
        request.method = "GET";
        request.headers = c.headers;
        zv::Response response;
        zv::testing::runTask(gated(request, response));
        EXPECT_EQ(response.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(response.body, "{\"error\":\"unauthorized\"}\n");
            EXPECT_FALSE(response.hasHeader("Content-Type"));
        } else {
            EXPECT_EQ(response.header("Location"), "/login");
        }
    }
    // Seven refused requests, and the handler has not run.
    EXPECT_EQ(calls, 0);

    auto request = requestWithCookies({"app_session=" + session->ID});
    zv::Response response;
    zv::testing::runTask(gated(request, response));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(response.body, "ok");
    // The gate itself adds the cookie, as the handler sets none, so the browser's copy is renewed
    // along with the session.
    EXPECT_EQ(setCookies(response).size(), 1u);
}
