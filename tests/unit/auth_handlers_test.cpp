/*
 * Drives the login and logout handlers with requests built in memory, with no network or router
 * behind them. For login, LoginFixture joins the session store, the throttle and a credential
 * check that records what it is asked, so posts to one fixture see the state left by earlier ones.
 * The tests then compare the reply, the recorded attempts and the number of sessions. Logout makes
 * its own store and session, and sends the session's ID back as a cookie.
 */
#include "server/auth_handlers.h"

#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

// Login and password as the handler passed them on, so that tests can see the effect of decoding
// and trimming.
struct Attempt {
    std::string login, password;
};

// The order of members matters: sessions works on store, so store has to be built before it and
// destroyed after it. The check captures this, so a copied fixture would go on recording into the
// first one's attempts; keep a fixture where it was made.
struct LoginFixture {
    zv::SessionStore store;
    zv::SessionManager sessions{store};
    zv::LoginThrottle throttle;
    std::vector<Attempt> attempts;
    bool accept = true;
    // Answers in the router's place. The attempt is recorded before the verdict, so refused ones
    // count too, and accept is read at each call, so a test may change it between posts.
    zv::CredentialCheck check = [this](const std::string& login, const std::string& password) -> zv::Task<zv::Result<void>> {
        attempts.push_back({login, password});
        if (accept) co_return zv::Result<void>{};
        co_return zv::fail("authentication failed: status 401, body: ");
    };

    // Posts that leave the client at its default all count as one address for the throttle.
    zv::Response post(std::string body, std::string query = "",
                      std::string type = "application/x-www-form-urlencoded", bool tooLarge = false,
                      std::string client = "192.168.1.10") {
        zv::Request request;
        request.clientAddress = std::move(client);
        request.method = "POST";
        request.path = "/login";
        request.rawQuery = std::move(query);
        request.headers.push_back({"Content-Type", std::move(type)});
        request.body = std::move(body);
        request.bodyTooLarge = tooLarge;
        zv::Response response;
        // The handler fills response, a local of this method, so it has to be finished before the
        // return.
        zv::testing::runTask(zv::loginHandler(request, response, sessions, throttle, check));
        return response;
    }
};

}  // namespace

TEST(Login, RepliesForEachOutcome) {
    struct Case {
        std::string body, query, type;
        bool tooLarge, accept;
        std::string reply;
        bool asksRouter;
    };
    // Also marks success below: a session cookie is expected in just the rows with this reply.
    const std::string ok = "{\"success\":true}\n";
    // Two encoded blanks trim to an empty login, which counts as missing. "%zz" is no valid escape
    // and spoils the whole form. With an empty body the fields come from the query, and a
    // multipart body yields no fields here, whatever its text says.
    const Case cases[] = {
        {"login=admin&password=secret", "", "application/x-www-form-urlencoded", false, true, ok, true},
        {"login=admin&password=wrong", "", "application/x-www-form-urlencoded", false, false,
         "{\"error\":\"Неверный логин или пароль\"}\n", true},
        {"login=%20%20&password=x", "", "application/x-www-form-urlencoded", false, true,
         "{\"error\":\"Логин и пароль обязательны\"}\n", false},
        {"login=admin", "", "application/x-www-form-urlencoded", false, true,
         "{\"error\":\"Логин и пароль обязательны\"}\n", false},
        {"login=%zz&password=x", "", "application/x-www-form-urlencoded", false, true,
         "{\"error\":\"Неверные данные формы\"}\n", false},
        {"", "", "application/x-www-form-urlencoded", true, true, "{\"error\":\"Неверные данные формы\"}\n", false},
        {"", "login=admin&password=q", "application/x-www-form-urlencoded; charset=UTF-8", false, true, ok, true},
        {"login=admin&password=x", "", "multipart/form-data; boundary=x", false, true,
         "{\"error\":\"Логин и пароль обязательны\"}\n", false},
    };
    for (const auto& c : cases) {
        // A new fixture for each row, so that attempts counts this row alone and failures do not
        // add up in the throttle.
        LoginFixture fixture;
        fixture.accept = c.accept;
        auto response = fixture.post(c.body, c.query, c.type, c.tooLarge);
        // Refusals are sent with status 200 as well; the outcome is told by the JSON body.
        EXPECT_EQ(response.status, 200) << c.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        EXPECT_EQ(response.body, c.reply) << c.body;
        EXPECT_EQ(fixture.attempts.size(), c.asksRouter ? 1u : 0u) << c.body;
        EXPECT_EQ(response.hasHeader("Set-Cookie"), c.reply == ok) << c.body;
    }
}

TEST(Login, FieldsAreTrimmedOrKeptAndBodyWinsOverQuery) {
    LoginFixture fixture;
    // The body's first login decodes to " admin " and is trimmed; it wins over the later "second"
    // and over the query's.
    fixture.post("login=+admin+&password=+++&login=second", "login=fromquery&password=q");
    ASSERT_EQ(fixture.attempts.size(), 1u);
    EXPECT_EQ(fixture.attempts[0].login, "admin");
    EXPECT_EQ(fixture.attempts[0].password, "   ") << "a password of blanks goes to the router unchanged";

    fixture.attempts.clear();
    // With no login in the body the query supplies it. The escaped "&" and "=" are decoded after
    // the form is split, so they stay inside the password.
    fixture.post("password=a%26b%3Dc", "login=q");
    ASSERT_EQ(fixture.attempts.size(), 1u);
    EXPECT_EQ(fixture.attempts[0].password, "a&b=c");
}

TEST(Login, EachSuccessCreatesOneMoreSession) {
    LoginFixture fixture;
    fixture.post("login=a&password=b");
    fixture.post("login=a&password=b");
    // A second login under the same name leaves the first session in place.
    EXPECT_EQ(fixture.store.size(), 2u);
}

TEST(Login, RepeatedFailuresHoldTheAddressBackWithoutAskingTheRouter) {
    LoginFixture fixture;
    fixture.accept = false;
    const std::string form = "login=admin&password=guess";
    // All five failures still reach the check; the next post from this address does not.
    for (int i = 0; i < 5; ++i) fixture.post(form);
    EXPECT_EQ(fixture.attempts.size(), 5u);

    // The check would accept from here on, so the refusal that follows can come from the throttle
    // alone.
    fixture.accept = true;
    auto refused = fixture.post("login=admin&password=right");
    EXPECT_EQ(refused.body,
              "{\"error\":\"Неверный логин или пароль. Слишком много неудачных попыток, повторите через 15 мин.\"}\n");
    EXPECT_FALSE(refused.hasHeader("Set-Cookie"));
    EXPECT_EQ(fixture.attempts.size(), 5u) << "the router was not asked";

    const auto other = "login=admin&password=right";
    // Another address is not held back, even with the same login, and its post brings the attempts
    // from 5 to 6.
    EXPECT_EQ(fixture.post(other, "", "application/x-www-form-urlencoded", false, "192.168.1.11").body,
              "{\"success\":true}\n");
    EXPECT_EQ(fixture.attempts.size(), 6u);
}

TEST(Logout, AnyMethodClearsAndRedirects) {
    for (const char* method : {"GET", "HEAD", "POST"}) {
        zv::SessionStore store;
        zv::SessionManager sessions(store);
        zv::Response created;
        auto session = sessions.CreateSession(created);
        zv::Request request;
        request.method = method;
        request.headers.push_back({"Cookie", "app_session=" + session->ID});
        zv::Response response;
        zv::testing::runTask(zv::logoutHandler(request, response, sessions));
        EXPECT_EQ(response.status, 302) << method;
        EXPECT_EQ(response.header("Location"), "/login");
        // Max-Age=0 makes the browser drop its cookie; the empty store below shows that the server
        // forgot the session too.
        EXPECT_EQ(response.header("Set-Cookie"), "app_session=; Path=/; Max-Age=0; HttpOnly");
        EXPECT_EQ(store.size(), 0u) << method;
    }
}
