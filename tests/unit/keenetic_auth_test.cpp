/*
 * Runs the router login client against a scripted loopback server and checks both what it sends
 * and how it words its failures. The login takes two steps: a GET of /auth answered with 401
 * brings realm, challenge and cookie, then a POST returns a digest built from them together with
 * that cookie. runAgainst drives the client to its end on the process loop and stops the server,
 * after which the recorded requests are inspected. The later tests cover finding the router's HTTP
 * port in its running configuration and building the base address.
 */
#include "common/asio.h"

#include "router/keenetic_auth.h"

#include "http_test_server.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zvtest::HttpTestServer;
using zvtest::rawReply;
using zvtest::ReceivedRequest;
using zvtest::Reply;

// printf 'admin:Keenetic:secret' | md5sum                     -> d3bcc0e272f164e15e886cf4cd3e5498
// printf 'abc123d3bcc0e272f164e15e886cf4cd3e5498' | sha256sum -> the response below
constexpr const char* kResponse = "55d2069854d08a7f82a99f47ee9b3cd8d2b5d5261269ac341b9906aedd97230d";

// The spaces around the realm have to be trimmed before hashing, since the digest in kResponse was
// made from the bare word. Of the cookie only the name and value are used, not the Path attribute.
const std::string kChallengeReply =
    rawReply("401 Unauthorized", "X-NDM-Realm:  Keenetic \r\nX-NDM-Challenge: abc123\r\nSet-Cookie: sid=s3ss10n; Path=/\r\n");

// The second hash takes the challenge followed by the MD5 as lower-case hex text, not as its 16
// raw bytes.
TEST(KeeneticAuth, ResponseIsSha256OfChallengeAndMd5Hex) {
    EXPECT_EQ(zv::router::calculateKeeneticPassword("admin", "Keenetic", "secret", "abc123"), kResponse);
}

// A 401 is the good answer in this step and 200 is an error. A challenge of blanks alone counts as
// missing, and a cookie without an equals sign is passed over in favour of the next one.
TEST(KeeneticAuth, ChallengeNeeds401RealmChallengeAndCookie) {
    struct Case {
        const char* name;
        std::string reply;
        std::string error;  // empty: success
        std::string cookie;
    };
    const Case cases[] = {
        {"complete", kChallengeReply, "", "sid=s3ss10n"},
        {"first cookie wins",
         rawReply("401 Unauthorized", "X-NDM-Realm: K\r\nX-NDM-Challenge: c\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), "",
         "a=1"},
        {"malformed cookie skipped",
         rawReply("401 Unauthorized", "X-NDM-Realm: K\r\nX-NDM-Challenge: c\r\nSet-Cookie: junk\r\nSet-Cookie: b=2\r\n"),
         "", "b=2"},
        {"not 401", rawReply("200 OK", "X-NDM-Realm: K\r\nX-NDM-Challenge: c\r\nSet-Cookie: a=1\r\n"),
         "unexpected status code: 200", ""},
        {"no realm", rawReply("401 Unauthorized", "X-NDM-Challenge: c\r\nSet-Cookie: a=1\r\n"),
         "missing realm or challenge in response", ""},
        {"blank challenge", rawReply("401 Unauthorized", "X-NDM-Realm: K\r\nX-NDM-Challenge:   \r\nSet-Cookie: a=1\r\n"),
         "missing realm or challenge in response", ""},
        {"no cookie", rawReply("401 Unauthorized", "X-NDM-Realm: K\r\nX-NDM-Challenge: c\r\n"),
         "no session cookie received from router", ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own server, so the list of requests starts empty and the count below
        // belongs to this case alone.
        HttpTestServer server([&](const ReceivedRequest&) { return Reply{c.reply}; });
        const auto challenge = zvtest::runAgainst(server, [&] { return zv::router::getKeeneticChallenge(server.url()); });
        // ASSERT stops the test before the lines below index a request that never arrived.
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0].method, "GET");
        EXPECT_EQ(server.requests()[0].target, "/auth");
        if (!c.error.empty()) {
            ASSERT_FALSE(challenge) << c.name;
            EXPECT_EQ(challenge.error().message, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(challenge) << c.name << ": " << challenge.error().message;
        // Joining name and value shows that neither carries attributes: "sid=s3ss10n; Path=/" must
        // leave just sid=s3ss10n.
        EXPECT_EQ(challenge->cookieName + "=" + challenge->cookieValue, c.cookie) << c.name;
    }
}

// Realm and challenge both feed the digest, so one leftover space would produce a different
// response and a refused login.
TEST(KeeneticAuth, ChallengeFieldsAreTrimmed) {
    HttpTestServer server([&](const ReceivedRequest&) { return Reply{kChallengeReply}; });
    const auto challenge = zvtest::runAgainst(server, [&] { return zv::router::getKeeneticChallenge(server.url()); });
    ASSERT_TRUE(challenge) << challenge.error().message;
    EXPECT_EQ(challenge->realm, "Keenetic");
    EXPECT_EQ(challenge->challenge, "abc123");
}

// A router that expects exactly the response for admin/secret.
Reply routerLogin(const ReceivedRequest& request) {
    // A GET is taken as the first step and another method as the login attempt, so one handler
    // serves the whole exchange.
    if (request.method == "GET") return Reply{kChallengeReply};
    // header() returns an optional, and an absent cookie compares unequal to the text, so a login
    // without the cookie is refused.
    const bool accepted = request.header("Cookie") == "sid=s3ss10n" &&
                          request.body.find(std::string("\"password\":\"") + kResponse + "\"") != std::string::npos;
    return Reply{accepted ? rawReply("200 OK", "", "{}") : rawReply("401 Unauthorized", "", "denied")};
}

// authenticateWithKeenetic fetches the challenge itself, which is why one call leaves two requests
// behind.
TEST(KeeneticAuth, LoginSendsTheResponseNeverThePassword) {
    HttpTestServer server(routerLogin);
    const auto result =
        zvtest::runAgainst(server, [&] { return zv::router::authenticateWithKeenetic(server.url(), "admin", "secret"); });
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(server.requests().size(), 2u);
    const auto& post = server.requests()[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/auth");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.header("Cookie"), "sid=s3ss10n");
    // The comparison is byte for byte, so it also fixes the field order and the absence of spaces.
    EXPECT_EQ(post.body, std::string(R"({"login":"admin","password":")") + kResponse + "\"}");
    for (const auto& request : server.requests()) {
        // `raw` holds the head as well as the body, so the password must not show up in the target
        // or a header field either.
        EXPECT_EQ(request.raw.find("secret"), std::string::npos) << request.raw;
    }
}

// The login is escaped only in the JSON body. The digest is computed from the unescaped text, as
// the expected value below does, because a JSON reader gets that text back. The server accepts
// whatever is posted, so the check rests on the recorded body.
TEST(KeeneticAuth, LoginBodyEscapesMarkup) {
    HttpTestServer server([](const ReceivedRequest& request) {
        return Reply{request.method == "GET" ? kChallengeReply : rawReply("200 OK")};
    });
    const auto login = R"(<a&"b">)";
    const auto result =
        zvtest::runAgainst(server, [&] { return zv::router::authenticateWithKeenetic(server.url(), login, "pw"); });
    ASSERT_TRUE(result) << result.error().message;
    const auto expected = std::string(R"({"login":"\u003ca\u0026\"b\"\u003e","password":")") +
                          zv::router::calculateKeeneticPassword(login, "Keenetic", "pw", "abc123") + "\"}";
    EXPECT_EQ(server.requests().at(1).body, expected);
}

// A refusal quotes the status and at most 4096 bytes of the reply: 5000 are sent and the rest is
// dropped without a separate error. A failure in the first step carries its own prefix instead.
TEST(KeeneticAuth, LoginFailuresCarryTheirTexts) {
    const std::string longBody(5000, 'e');
    struct Case {
        const char* name;
        std::function<Reply(const ReceivedRequest&)> router;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        {"wrong password", routerLogin, "wrong", "authentication failed: status 401, body: denied"},
        {"long reply body cut at 4096",
         [&](const ReceivedRequest& r) {
             // The GET must still be answered with a proper challenge, otherwise the client would
             // stop there and never see the 403.
             return Reply{r.method == "GET" ? kChallengeReply : rawReply("403 Forbidden", "", longBody)};
         },
         "secret", "authentication failed: status 403, body: " + longBody.substr(0, 4096)},
        {"first step answered 200", [](const ReceivedRequest&) { return Reply{rawReply("200 OK")}; }, "secret",
         "failed to get challenge: unexpected status code: 200"},
    };
    for (const auto& c : cases) {
        HttpTestServer server(c.router);
        const auto result = zvtest::runAgainst(
            server, [&] { return zv::router::authenticateWithKeenetic(server.url(), "admin", c.password); });
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
    }
}

// A connection failure gets the prefix once in getKeeneticChallenge and again in
// authenticateWithKeenetic. A wrong status, as in the test above, is wrapped only once.
TEST(KeeneticAuth, UnreachableRouterIsWrappedTwice) {
    const std::string base = "http://127.0.0.1:" + std::to_string(zvtest::closedPort());
    const auto result = zvtest::runAlone([&] { return zv::router::authenticateWithKeenetic(base, "admin", "x"); });
    ASSERT_FALSE(result);
    // rfind with position 0 tests for a prefix. The end of the message is left open because the
    // port differs from run to run.
    EXPECT_EQ(result.error().message.rfind("failed to get challenge: failed to get challenge: dial tcp ", 0), 0u)
        << result.error().message;
}

// The empty reply with `hold` set leaves the connection open without an answer. Without `hold` the
// server would close it, and the client would fail at once instead of running into its time limit.
TEST(KeeneticAuth, SilentRouterFailsAfterThreeSeconds) {
    HttpTestServer server([](const ReceivedRequest&) { return Reply{"", true}; });
    const auto started = Clock::now();
    const auto result = zvtest::runAgainst(server, [&] { return zv::router::getKeeneticChallenge(server.url()); });
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message.rfind("failed to get challenge: ", 0), 0u) << result.error().message;
    EXPECT_NE(result.error().message.find("timeout"), std::string::npos) << result.error().message;
    // The lower bound shows that the client really waited, with 100 ms of slack for the timer; the
    // upper one leaves room for a slow machine.
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 5s);
}

// Two outcomes must stay apart: a readable document without a usable port line gives 0 as a
// success, while a document of the wrong shape is an error.
TEST(KeeneticAuth, RunningConfigPortLines) {
    struct Case {
        const char* name;
        std::string body;
        int port;
    };
    // Blanks around the line and before the number are tolerated, but the words "ip http port"
    // need single spaces. Both 70000 and the twenty-digit number are skipped, so nothing wraps
    // round into a valid port. The j delimiter is needed because "(config)" contains the
    // characters that would end a plain raw string.
    const Case cases[] = {
        {"first wins", R"({"message":["ip http port 8080","ip http port 81"]})", 8080},
        {"empty, letters and 0 skipped",
         R"j({"prompt":"(config)","message":["ip http port ","ip http port abc","ip http port 0","  ip http port  81 "]})j",
         81},
        {"trailing words make no number", R"({"message":["ip http port 8080 ssl","ip http port 8081"]})", 8081},
        {"80 is a port like any other", R"({"message":["hostname r","ip http port 80"]})", 80},
        {"out of range is no port", R"({"message":["ip http port 70000","ip http port 99999999999999999999"]})", 0},
        {"other spacing is another command", R"({"message":["ip http  port 8080","ip http port"]})", 0},
        {"no lines", R"({"message":[]})", 0},
        {"no message", R"({})", 0},
        {"null message", R"({"message":null})", 0},
    };
    for (const auto& c : cases) {
        const auto port = zv::router::parseRunningConfigPort(c.body);
        ASSERT_TRUE(port) << c.name << ": " << port.error().message;
        EXPECT_EQ(*port, c.port) << c.name;
    }
    // A `message` that is a string, or holds a number, is valid JSON but still reported as a parse
    // failure, like a text that breaks off.
    const char* broken[] = {"", "not json", R"({"message":"ip http port 8080"})", R"({"message":[8080]})",
                            R"(["ip http port 8080"])", R"({"message":["ip http port 8080")"};
    for (const char* body : broken) {
        const auto port = zv::router::parseRunningConfigPort(body);
        ASSERT_FALSE(port) << body;
        EXPECT_EQ(port.error().message.rfind("failed to parse RCI JSON: ", 0), 0u) << port.error().message;
    }
}

// The 500 reply carries a perfectly good configuration, which shows that the status is judged
// before the body is used.
TEST(KeeneticAuth, PortQueryFailures) {
    const std::string config = R"({"message":["ip http port 8080"]})";
    struct Case {
        const char* name;
        std::string reply;
        std::string error;  // a prefix; empty: success with 8080
    };
    // The truncated reply promises 100 bytes and sends 12 before the connection closes, so the
    // read itself fails. The 600 KiB body is cut at 512 KiB without a read error, loses its
    // closing quote and brackets, and so fails in the parser.
    const Case cases[] = {
        {"ok", rawReply("200 OK", "Content-Type: application/json\r\n", config), ""},
        {"status", rawReply("500 Internal Server Error", "", config), "RCI returned status 500"},
        {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"message\":[", "failed to read RCI response: "},
        {"over 512 KiB is cut and then fails to parse",
         rawReply("200 OK", "", R"({"message":[")" + std::string(600 * 1024, 'x') + R"("]})"), "failed to parse RCI JSON: "},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const ReceivedRequest&) { return Reply{c.reply}; });
        const auto port = zvtest::runAgainst(
            server, [&] { return zv::router::getKeeneticHTTPPort(server.url("/rci/show/running-config")); });
        // The function asks for exactly the address it is given and adds no path of its own.
        EXPECT_EQ(server.requests().at(0).target, "/rci/show/running-config");
        if (c.error.empty()) {
            ASSERT_TRUE(port) << port.error().message;
            EXPECT_EQ(*port, 8080);
            continue;
        }
        ASSERT_FALSE(port) << c.name;
        EXPECT_EQ(port.error().message.rfind(c.error, 0), 0u) << c.name << ": " << port.error().message;
    }
    // With no listener the request fails before there is a status or a body, and that gets its own
    // prefix.
    const std::string closed = "http://127.0.0.1:" + std::to_string(zvtest::closedPort()) + "/rci/show/running-config";
    const auto unreachable = zvtest::runAlone([&] { return zv::router::getKeeneticHTTPPort(closed); });
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message.rfind("RCI request failed: ", 0), 0u) << unreachable.error().message;
}

// Port 80 is the default for http and is left out of the address. An empty host gives plain
// localhost, and the port passed with it is ignored.
TEST(KeeneticAuth, BaseUrl) {
    EXPECT_EQ(zv::router::keeneticBaseUrl("192.168.1.1", 80), "http://192.168.1.1");
    EXPECT_EQ(zv::router::keeneticBaseUrl("192.168.1.1", 8080), "http://192.168.1.1:8080");
    EXPECT_EQ(zv::router::keeneticBaseUrl("", 8080), "http://localhost");
    // No bridge address: nothing is asked.
    EXPECT_EQ(zvtest::runAlone([] { return zv::router::initializeKeeneticURL("", {}); }), "http://localhost");
}

}  // namespace
