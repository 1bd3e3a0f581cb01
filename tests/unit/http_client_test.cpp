/*
 * Exercises the HTTP client end to end against small servers on loopback: plain requests, body
 * limits, deadlines, https, redirects, streamed downloads and cancellation. A test gives its
 * server a function from request to reply, runs the client coroutine with runAgainst,
 * runWithServers or runAlone, then checks both the result and what the server received. options()
 * sets the limits for plain tests, while TestNames adds a hosts file, a test CA and a dead name
 * server, so lookups stay on the machine. The last test is different: it is steered by environment
 * variables and skips itself without them.
 */
#include "common/asio.h"

#include "common/http_client.h"

#include "http_test_server.h"
#include "support/run_servers.h"
#include "support/temp_dir.h"
#include "tls_test_server.h"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zvtest::HttpTestServer;
using zvtest::rawReply;
using zvtest::Reply;

zv::HttpClientOptions options(std::size_t bodyLimit, std::chrono::milliseconds limit = 2000ms) {
    // The overall limit defaults to two seconds, so a hanging exchange ends in an error instead of
    // blocking the suite. Fields not named here keep the client's defaults.
    return {.overallLimit = limit, .bodyLimit = bodyLimit};
}

TEST(HttpClient, SendsTheRequestAndReadsTheReply) {
    HttpTestServer server([](const zvtest::ReceivedRequest&) {
        // The two cookie fields differ in letter case, so reading both back shows that header
        // names are matched without regard to case and that repeats are kept in order.
        return Reply{rawReply("201 Created", "X-One: a\r\nset-cookie: s=1\r\nSet-Cookie: t=2\r\n", "hello")};
    });
    zv::HttpRequest request{.method = "POST",
                            .url = server.url("/auth?x=1#fragment"),
                            .headers = {{"Content-Type", "application/json"}, {"Cookie", "sid=abc"}},
                            .body = R"({"a":1})"};
    const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest(request, options(1024)); });

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, "hello");
    EXPECT_EQ(response->header("x-one"), "a");
    EXPECT_EQ(response->header("X-Missing"), "");
    EXPECT_EQ(response->headerValues("SET-COOKIE"), (std::vector<std::string>{"s=1", "t=2"}));

    ASSERT_EQ(server.requests().size(), 1u);
    const auto& received = server.requests()[0];
    EXPECT_EQ(received.method, "POST");
    // The fragment after # is for the client alone and is not sent, while the query is.
    EXPECT_EQ(received.target, "/auth?x=1");
    EXPECT_EQ(received.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.header("Cookie"), "sid=abc");
    // The caller gave no length: the client adds it from the body, and {"a":1} is 7 bytes.
    EXPECT_EQ(received.header("Content-Length"), "7");
    EXPECT_EQ(received.body, R"({"a":1})");
}

// These options name no hosts file and no name server, so localhost has to be turned into a
// loopback address by the client itself. The Host field still carries the name as written.
TEST(HttpClient, LocalhostNeedsNoNameLookup) {
    HttpTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK", "", "ok")}; });
    const std::string url = "http://localhost:" + std::to_string(server.port()) + "/rci/";
    const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = url}, options(16)); });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "ok");
    EXPECT_EQ(server.requests().at(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST(HttpClient, BodyIsCutAtTheLimitWhateverItsFraming) {
    const std::string body(20000, 'x');
    // The chunk size is hexadecimal: 4e20 is 20000, the length of the body.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4e20\r\n" + body + "\r\n0\r\n\r\n";
    const std::string untilClose = "HTTP/1.1 200 OK\r\n\r\n" + body;
    struct Case {
        const char* name;
        std::string reply;
        std::size_t limit;
        std::size_t expected;
    };
    // For httpRequest the limit shortens the body and is not an error, unlike in httpDownload
    // further down. The limit of 17000 inside one chunk of 20000 shows that the cut need not fall
    // on a chunk's edge.
    const Case cases[] = {
        {"length, cut", rawReply("200 OK", "", body), 100, 100},
        {"length, whole", rawReply("200 OK", "", body), 20000, 20000},
        {"length, room to spare", rawReply("200 OK", "", body), 1 << 20, 20000},
        {"chunked, cut", chunked, 17000, 17000},
        {"chunked, whole", chunked, 1 << 20, 20000},
        {"until close, cut", untilClose, 5, 5},
        {"until close, whole", untilClose, 1 << 20, 20000},
        {"empty", rawReply("204 No Content"), 100, 0},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return Reply{c.reply}; });
        const auto response =
            zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = server.url("/")}, options(c.limit)); });
        ASSERT_TRUE(response) << c.name << ": " << response.error().message;
        // substr with the expected length compares the content as well as the size, so the part
        // kept must be the beginning.
        EXPECT_EQ(response->body, body.substr(0, c.expected)) << c.name;
    }
}

TEST(HttpClient, HeaderOnlyReadDoesNotWaitForTheBody) {
    // The body never comes; only the header is asked for.
    HttpTestServer server([](const zvtest::ReceivedRequest&) {
        // The true keeps the connection open after the reply, so a client that waited for the 1000
        // announced bytes would run into its deadline.
        return Reply{"HTTP/1.1 401 Unauthorized\r\nX-NDM-Realm: r\r\nContent-Length: 1000\r\n\r\nabc", true};
    });
    auto headerOnly = options(1000);
    headerOnly.readBody = false;
    const auto started = Clock::now();
    const auto response =
        zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = server.url("/auth")}, headerOnly); });
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 401);
    EXPECT_EQ(response->header("X-NDM-Realm"), "r");
    // Well below the two-second limit set by options(), so the reply cannot have come from running
    // out of time.
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST(HttpClient, OneDeadlineCoversTheWholeExchange) {
    struct Case {
        const char* name;
        Reply reply;
        bool readBody;
    };
    // Both replies leave the connection open. The second shows that receiving a header does not
    // start the clock anew.
    const Case cases[] = {
        {"no answer", Reply{"", true}, true},
        {"header, then the body stalls", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true}, true},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return c.reply; });
        const auto started = Clock::now();
        const auto response = zvtest::runAgainst(
            server, [&] { return zv::httpRequest({.url = server.url("/")}, options(100, 300ms)); });
        const auto elapsed = Clock::now() - started;
        ASSERT_FALSE(response) << c.name;
        EXPECT_NE(response.error().message.find("timeout"), std::string::npos) << response.error().message;
        // The lower bound sits a little under the 300 ms limit to allow for timer rounding, and
        // shows that the client did wait. The upper one leaves room for a slow machine.
        EXPECT_GE(elapsed, 250ms) << c.name;
        EXPECT_LT(elapsed, 1500ms) << c.name;
    }
}

TEST(HttpClient, BrokenBodyIsAnErrorButTheExchangeKeepsTheHeader) {
    // Announces 100 bytes, sends 7 and closes, so the body ends too early.
    const std::string truncated = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial";
    HttpTestServer first([&](const zvtest::ReceivedRequest&) { return Reply{truncated}; });
    const auto request = zvtest::runAgainst(first, [&] { return zv::httpRequest({.url = first.url()}, options(1000)); });
    ASSERT_FALSE(request);
    EXPECT_NE(request.error().message.find("read response body"), std::string::npos) << request.error().message;

    HttpTestServer second([&](const zvtest::ReceivedRequest&) { return Reply{truncated}; });
    const auto exchange =
        zvtest::runAgainst(second, [&] { return zv::httpExchange({.url = second.url()}, options(1000)); });
    // httpExchange reports the same broken body beside the response instead of in its place, so a
    // caller can still use the status and the 7 bytes that came.
    ASSERT_TRUE(exchange) << exchange.error().message;
    EXPECT_EQ(exchange->response.status, 200);
    EXPECT_EQ(exchange->response.body, "partial");
    EXPECT_TRUE(exchange->bodyError);
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
    const auto port = zvtest::closedPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const auto response = zvtest::runAlone([&] { return zv::httpRequest({.url = url}, options(10)); });
    ASSERT_FALSE(response);
    // rfind with position 0 matches at the start alone, so this is a prefix test. What follows the
    // prefix is the system's own wording and is left unchecked.
    EXPECT_EQ(response.error().message.rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
        << response.error().message;
    // Callers can tell a refused connection from a slow one by this word, so it must be absent
    // here.
    EXPECT_EQ(response.error().message.find("timeout"), std::string::npos);
}

TEST(HttpClient, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
    // Line breaks in the URL, a header value or the method would let one request smuggle in extra
    // header lines, so each place is tried. The scheme case checks that ftp is not treated as
    // http.
    const zv::HttpRequest requests[] = {
        {.url = "ftp://127.0.0.1/"},
        {.url = "http://127.0.0.1/a\r\nX-Injected: 1"},
        {.url = "http://127.0.0.1/", .headers = {{"Cookie", "a=b\r\nX-Injected: 1"}}},
        {.method = "GET /x HTTP/1.1\r\n", .url = "http://127.0.0.1/"},
    };
    for (const auto& request : requests) {
        const auto response = zvtest::runAlone([&] { return zv::httpRequest(request, options(10, 100ms)); });
        ASSERT_FALSE(response) << request.url;
        // With a limit of 100 ms, an error without the word timeout means that the request was
        // turned down before waiting on a peer.
        EXPECT_EQ(response.error().message.find("timeout"), std::string::npos) << response.error().message;
    }
}

// --- https, redirects, downloads, cancellation ------------------------------------------

using zv::testing::runWithServers;
using zv::testing::TempDir;
using zvtest::TlsTestServer;

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

unsigned short closedUdpPort() {
    // Port 0 lets the system choose a free port. The socket closes when the function returns, so
    // nothing listens on the number handed out.
    boost::asio::ip::udp::socket probe(
        zv::ioContext(), boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

// Names the tests use, mapped to loopback by a hosts file of their own; any other name
// goes to a name server that is not there, so no query ever leaves the machine.
struct TestNames {
    // Must stay above hosts, which is built from it: members are initialised in the order they are
    // declared. It also keeps the file in place for as long as the names are in use.
    TempDir dir;
    std::string hosts = dir / "hosts";
    TestNames() { zv::testing::spit(hosts, "# test names\n127.0.0.1\ta.test b.test\n"); }

    zv::HttpClientOptions options(std::chrono::milliseconds limit = 2000ms) const {
        // The leading :: is needed because this member hides the free function of the same name.
        // The body limit is 1 MiB, more than the replies in these tests need.
        auto result = ::options(1 << 20, limit);
        result.caBundle = zvtest::testPki().caFile;
        result.resolver.hostsPath = hosts;
        // One attempt of at most 500 ms at a closed port, so an unknown name fails soon and inside
        // the two-second default.
        result.resolver.config = zv::ResolverConfig{.nameServers = {{"127.0.0.1", closedUdpPort()}},
                                                    .timeout = 500ms,
                                                    .attempts = 1};
        return result;
    }
};

TEST(HttpClient, HttpsChecksTheCertificateAndTheHostName) {
    const TestNames names;
    const auto& pki = zvtest::testPki();
    struct Case {
        const char* name;
        const char* host;
        std::string caBundle;
        const char* error;       // nullptr: the request succeeds
        // SNI carries host names and not addresses, so the server sees an empty string when the
        // URL holds 127.0.0.1. Refused cases leave this null, as the loop moves on before
        // comparing it.
        const char* serverName;  // SNI the server saw
    };
    const Case cases[] = {
        {"name in the certificate", "a.test", pki.caFile, nullptr, "a.test"},
        {"address in the certificate", "127.0.0.1", pki.caFile, nullptr, ""},
        {"name not in the certificate", "b.test", pki.caFile, "hostname mismatch", nullptr},
        {"certificate from an untrusted CA", "a.test", pki.otherCaFile, "unable to get local issuer certificate",
         nullptr},
    };
    for (const auto& c : cases) {
        TlsTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK", "", "secret")}; });
        // A fresh set of options for each case, so replacing the CA bundle does not carry over to
        // the next one.
        auto tls = names.options();
        tls.caBundle = c.caBundle;
        const std::string url = server.url(c.host, "/file?x=1");
        const auto response = runWithServers([&] { return zv::httpRequest({.url = url}, tls); }, server);
        if (c.error) {
            ASSERT_FALSE(response) << c.name;
            EXPECT_TRUE(contains(response.error().message, "tls: certificate of " + std::string(c.host) + " not trusted"))
                << c.name << ": " << response.error().message;
            EXPECT_TRUE(contains(response.error().message, c.error)) << c.name << ": " << response.error().message;
            // The server has the connection by then, so this shows that the certificate is judged
            // before the request, and anything confidential in it, is written.
            EXPECT_TRUE(server.requests().empty()) << c.name << ": the request went out";
            continue;
        }
        ASSERT_TRUE(response) << c.name << ": " << response.error().message;
        EXPECT_EQ(response->body, "secret") << c.name;
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0].target, "/file?x=1") << c.name;
        // The port is part of Host here because it is not the default one for https.
        EXPECT_EQ(server.requests()[0].header("Host"), std::string(c.host) + ":" + std::to_string(server.port()));
        ASSERT_EQ(server.serverNames().size(), 1u) << c.name;
        EXPECT_EQ(server.serverNames()[0], c.serverName) << c.name;
    }
}

// findCaBundle returns the first path that is a non-empty regular file and does not look inside:
// good.crt holds a single x and is accepted. If none fits, the error lists the places in the order
// they were tried.
TEST(HttpClient, FindsTheCaBundleOrSaysWhereItLooked) {
    TempDir dir;
    zv::testing::spit(dir / "empty.crt", "");
    zv::testing::spit(dir / "good.crt", "x");
    std::filesystem::create_directory(dir / "dir.crt");
    // Kept as named strings because the arrays below hold views into them. A view of a temporary
    // path would dangle.
    const std::string missing = dir / "missing.crt", empty = dir / "empty.crt", directory = dir / "dir.crt",
                      good = dir / "good.crt";

    const std::string_view some[] = {missing, empty, directory, good, missing};
    EXPECT_EQ(zv::findCaBundle(some), good);

    const std::string_view none[] = {missing, empty, directory};
    const auto notFound = zv::findCaBundle(none);
    ASSERT_FALSE(notFound);
    EXPECT_EQ(notFound.error().message,
              "no CA certificate bundle found (looked in " + missing + ", " + empty + ", " + directory + ")");

    // A bundle that cannot be used stops the request before any connection.
    const TestNames names;
    // Both fail for different reasons: one file does not exist, the other exists but holds no
    // certificate. The error has to name the bundle in either case.
    for (const auto& bundle : {missing, good}) {
        TlsTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK")}; });
        auto tls = names.options();
        tls.caBundle = bundle;
        const auto url = server.url("a.test");
        const auto response = runWithServers([&] { return zv::httpRequest({.url = url}, tls); }, server);
        ASSERT_FALSE(response) << bundle;
        EXPECT_TRUE(contains(response.error().message, "CA bundle " + bundle)) << response.error().message;
        // No server name was recorded, so not even the opening message of a TLS handshake arrived.
        EXPECT_TRUE(server.serverNames().empty()) << bundle;
    }
}

TEST(HttpClient, RedirectsChangeTheMethodAsBrowsersDo) {
    struct Case {
        int status;
        const char* method;
        // Built by the server below as method|body|type, with - for a missing header. The cookie
        // is added to the end and compared separately.
        const char* arrives;  // method, body and Content-Type of the request that reaches the target
    };
    // A POST answered with 301 or 302 becomes a GET without body or Content-Type, and so does a
    // PUT with 303. A PUT with 301, and both 307 and 308, repeat the method and the body
    // unchanged.
    const Case cases[] = {
        {301, "POST", "GET||-"},          {302, "POST", "GET||-"},
        {303, "PUT", "GET||-"},           {301, "PUT", "PUT|data|text/plain"},
        {307, "POST", "POST|data|text/plain"}, {308, "PUT", "PUT|data|text/plain"},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest& request) {
            if (request.target == "/start") {
                return Reply{rawReply(std::to_string(c.status) + " Moved", "Location: /target\r\n")};
            }
            // The request is sent back as the reply's body, so the final response alone tells what
            // reached the target.
            const auto body = request.method + "|" + request.body + "|" + request.header("Content-Type").value_or("-") +
                              "|" + request.header("Cookie").value_or("-");
            return Reply{rawReply("200 OK", "", body)};
        });
        auto follow = options(1024);
        // Following has to be switched on: options() leaves it at the client's default.
        follow.maxRedirects = 10;
        zv::HttpRequest request{.method = c.method,
                                .url = server.url("/start"),
                                .headers = {{"Content-Type", "text/plain"}, {"Cookie", "sid=1"}},
                                .body = "data"};
        const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest(request, follow); });
        ASSERT_TRUE(response) << c.status << " " << c.method << ": " << response.error().message;
        EXPECT_EQ(response->status, 200);
        // Same host: the cookie goes along.
        EXPECT_EQ(response->body, std::string(c.arrives) + "|sid=1") << c.status << " " << c.method;
        EXPECT_EQ(server.requests().size(), 2u);
    }
}

TEST(HttpClient, RedirectsAcrossSchemesAndHostsDropCredentials) {
    const TestNames names;
    // The path goes from plain /start to https /in/landing?x=1 and then to ../final. Resolved
    // against /in/, that relative address becomes /final, and the query of the earlier URL is not
    // carried over.
    TlsTestServer secure([](const zvtest::ReceivedRequest& request) {
        if (request.target == "/in/landing?x=1") return Reply{rawReply("301 Moved", "Location: ../final\r\n")};
        return Reply{rawReply("200 OK", "", "arrived at " + request.target)};
    });
    HttpTestServer plain([&](const zvtest::ReceivedRequest&) {
        return Reply{rawReply("302 Found", "Location: " + secure.url("a.test", "/in/landing?x=1") + "\r\n")};
    });
    auto follow = names.options();
    follow.maxRedirects = 10;
    const zv::HttpRequest request{
        .url = plain.url("/start"),
        .headers = {{"Cookie", "sid=1"}, {"Authorization", "Basic eDp5"}, {"X-Kept", "yes"}}};
    const auto response = runWithServers([&] { return zv::httpRequest(request, follow); }, plain, secure);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "arrived at /final");
    ASSERT_EQ(plain.requests().size(), 1u);
    // The first request still goes to the host the caller named, so the credentials must be
    // present there.
    EXPECT_EQ(plain.requests()[0].header("Cookie"), "sid=1");
    ASSERT_EQ(secure.requests().size(), 2u);
    // Checks both requests to the new host. The second hop stays on that host, so credentials
    // dropped on the first must not come back. Other headers, such as X-Kept, travel all the way.
    for (const auto& received : secure.requests()) {
        EXPECT_EQ(received.header("Host"), "a.test:" + std::to_string(secure.port()));
        EXPECT_FALSE(received.header("Cookie")) << received.target;
        EXPECT_FALSE(received.header("Authorization")) << received.target;
        EXPECT_EQ(received.header("X-Kept"), "yes") << received.target;
    }
}

TEST(HttpClient, RedirectsThatAreNotFollowed) {
    struct Case {
        const char* name;
        std::string reply;
        int maxRedirects;
        const char* error;  // nullptr: the redirect itself comes back
        std::size_t requests;
    };
    // With a maximum of 3 the server sees 4 requests, the original and three followed ones, before
    // the client gives up. Where following is off, Location is missing or the status is 300, the
    // reply is returned as it came.
    const Case cases[] = {
        {"endless chain", rawReply("302 Found", "Location: /again\r\n"), 3, "stopped after 3 redirects", 4},
        {"following switched off", rawReply("302 Found", "Location: /again\r\n"), 0, nullptr, 1},
        {"no Location", rawReply("302 Found"), 10, nullptr, 1},
        {"not a redirect", rawReply("300 Multiple Choices", "Location: /again\r\n"), 10, nullptr, 1},
        {"unsupported scheme", rawReply("302 Found", "Location: ftp://127.0.0.1/\r\n"), 10,
         "redirect to \"ftp://127.0.0.1/\"", 1},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return Reply{c.reply}; });
        auto follow = options(1024);
        follow.maxRedirects = c.maxRedirects;
        const auto response =
            zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = server.url("/")}, follow); });
        // Checked before the result, so that a wrong number of hops shows up even if the outcome
        // happens to match.
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        if (c.error) {
            ASSERT_FALSE(response) << c.name;
            EXPECT_TRUE(contains(response.error().message, c.error)) << c.name << ": " << response.error().message;
        } else {
            ASSERT_TRUE(response) << c.name << ": " << response.error().message;
            EXPECT_GE(response->status, 300) << c.name;
        }
    }
}

TEST(HttpClient, DownloadStreamsTheBodyAndRefusesOneTooLong) {
    std::string body(50000, '\0');
    // Neighbouring bytes differ, with a period of 26, so a lost, repeated or swapped piece would
    // show in the comparison. A body of equal characters would hide it.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    // c350 in hexadecimal is 50000, so the whole body travels as one chunk.
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nc350\r\n" + body + "\r\n0\r\n\r\n";
    const std::string untilClose = "HTTP/1.1 200 OK\r\n\r\n" + body;
    struct Case {
        const char* name;
        std::string reply;
        std::size_t limit;
        bool ok;
        std::size_t delivered;  // when refused: what the sink had by then
    };
    // An announced length of 50000 against 49999 is refused from the header, so the sink gets
    // nothing. Without an announced length the excess shows while reading, and the sink has then
    // received exactly as many bytes as the limit allows.
    const Case cases[] = {
        {"length, exactly the limit", rawReply("200 OK", "", body), 50000, true, 0},
        {"length announced one byte over", rawReply("200 OK", "", body), 49999, false, 0},
        {"chunked, exactly the limit", chunked, 50000, true, 0},
        {"chunked, far over", chunked, 10, false, 10},
        {"until close, no limit", untilClose, SIZE_MAX, true, 0},
        {"until close, over", untilClose, 30000, false, 30000},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return Reply{c.reply}; });
        std::string received;
        std::size_t pieces = 0;
        // No onHeader is set, which means that any status is accepted and the body is delivered.
        zv::HttpBodySink sink{.onData = [&](std::string_view piece) -> zv::Result<void> {
            received.append(piece);
            ++pieces;
            return {};
        }};
        const auto response = zvtest::runAgainst(
            server, [&] { return zv::httpDownload({.url = server.url("/geo.dat")}, options(c.limit), sink); });
        if (c.ok) {
            ASSERT_TRUE(response) << c.name << ": " << response.error().message;
            EXPECT_EQ(response->status, 200) << c.name;
            // The body went to the sink piece by piece, so the response carries the status and
            // headers alone.
            EXPECT_TRUE(response->body.empty()) << c.name;
            EXPECT_TRUE(received == body) << c.name << ": " << received.size() << " bytes";
            // A single piece would mean that the client had gathered the whole body in memory
            // first.
            EXPECT_GT(pieces, 1u) << c.name << ": not streamed";
        } else {
            ASSERT_FALSE(response) << c.name;
            EXPECT_EQ(response.error().message, "response body exceeds " + std::to_string(c.limit) + " bytes")
                << c.name;
            // A caller writing to a file is left with a partial one after a refusal: the sink has
            // taken up to the limit before the error comes.
            EXPECT_TRUE(received == body.substr(0, c.delivered)) << c.name << ": " << received.size() << " bytes";
        }
    }
}

TEST(HttpClient, DownloadSinkDecidesAndItsErrorsEndTheDownload) {
    const std::string body(40000, 'x');
    struct Case {
        const char* name;
        int status;
        bool takeBody;
        bool failWrite;
        const char* error;
        std::size_t expectedBytes;
        std::size_t limit;
    };
    // The first row has a limit of 10 against 40000 bytes and still succeeds, because the sink
    // declines the body before the limit is applied. The second stops at 16384 bytes, the size of
    // one piece, so no data follows a failed write.
    const Case cases[] = {
        // The sink hears of the status first, even when the body is over the limit.
        {"status refused, body left unread", 404, false, false, nullptr, 0, 10},
        {"write fails after the first piece", 200, true, true, "disk full", 16384, SIZE_MAX},
        {"header refused with an error", 200, false, false, "cannot create file", 0, SIZE_MAX},
    };
    for (const auto& c : cases) {
        HttpTestServer server([&](const zvtest::ReceivedRequest&) {
            return Reply{rawReply(std::to_string(c.status) + " X", "", body)};
        });
        int headers = 0;
        std::string received;
        zv::HttpBodySink sink{
            .onHeader = [&](const zv::HttpResponse& head) -> zv::Result<bool> {
                ++headers;
                // An error without failWrite is meant for the header stage, so it is raised here
                // before any data can arrive.
                if (c.error && !c.failWrite) return zv::fail(c.error);
                // False is a decision and not a failure: the body stays unread and the response is
                // returned with its status.
                return head.status == 200 && c.takeBody;
            },
            .onData = [&](std::string_view piece) -> zv::Result<void> {
                received.append(piece);
                if (c.failWrite) return zv::fail("disk full");
                return {};
            }};
        const auto response = zvtest::runAgainst(
            server, [&] { return zv::httpDownload({.url = server.url("/")}, options(c.limit), sink); });
        EXPECT_EQ(headers, 1) << c.name;
        // Counts what arrived even in the failing case, since onData stores the piece before it
        // reports the error.
        EXPECT_EQ(received.size(), c.expectedBytes) << c.name;
        if (c.error) {
            ASSERT_FALSE(response) << c.name;
            // The sink's own message comes back unchanged, with nothing put in front, so callers
            // can show it as it is.
            EXPECT_EQ(response.error().message, c.error) << c.name;
        } else {
            ASSERT_TRUE(response) << c.name << ": " << response.error().message;
            EXPECT_EQ(response->status, c.status) << c.name;
        }
    }
}

TEST(HttpClient, TheDeadlineCoversRedirectsAndTheTlsHandshake) {
    struct Case {
        const char* name;
        bool tls;
        const char* phase;
    };
    const Case cases[] = {
        {"second hop stalls", false, "awaiting headers"},
        {"handshake stalls", true, "in the TLS handshake"},
    };
    const TestNames names;
    // One limit of 300 ms for the whole chain. Were it restarted at each hop or phase, the elapsed
    // time below could grow with their number.
    auto limited = names.options(300ms);
    limited.maxRedirects = 10;
    for (const auto& c : cases) {
        // The first hop answers at once, the second never does; over https nothing is
        // answered at all, the server does not speak TLS.
        HttpTestServer server([](const zvtest::ReceivedRequest& request) {
            if (request.target == "/start") return Reply{rawReply("302 Found", "Location: /stall\r\n")};
            return Reply{"", true};
        });
        // The https URL is written by hand because this server offers plain http, so the client's
        // handshake waits for an answer that does not come.
        const std::string url = c.tls ? "https://127.0.0.1:" + std::to_string(server.port()) + "/start"
                                      : server.url("/start");
        const auto started = Clock::now();
        const auto response = zvtest::runAgainst(server, [&] { return zv::httpRequest({.url = url}, limited); });
        const auto elapsed = Clock::now() - started;
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message.rfind("timeout: no complete reply within 300 ms", 0), 0u)
            << response.error().message;
        // The message names the phase that was under way when time ran out, which tells a stalled
        // handshake from a silent server.
        EXPECT_TRUE(contains(response.error().message, c.phase)) << response.error().message;
        EXPECT_GE(elapsed, 250ms) << c.name;
        EXPECT_LT(elapsed, 1500ms) << c.name;
    }
}

TEST(HttpClient, ACanceledRequestEndsPromptly) {
    // A name server that never answers, to cancel a pending lookup.
    boost::asio::ip::udp::socket deafDns(
        zv::ioContext(), boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    struct Case {
        const char* name;
        const char* host;
        bool cancelFirst;
        // What the client was doing when it was canceled. Null where no phase is expected, since
        // the request did not begin.
        const char* phase;
        std::size_t requests;
    };
    const Case cases[] = {
        {"waiting for the answer", "127.0.0.1", false, "awaiting headers", 1},
        {"looking up the host", "nowhere.test", false, "looking up the host", 0},
        {"canceled before it started", "127.0.0.1", true, nullptr, 0},
    };
    const TestNames names;
    for (const auto& c : cases) {
        HttpTestServer silent([](const zvtest::ReceivedRequest&) { return Reply{"", true}; });
        const std::string url = "http://" + std::string(c.host) + ":" + std::to_string(silent.port()) + "/";
        // All waiting limits are raised to 5 seconds, so that an end within one second can come
        // from the cancellation alone.
        auto cancelable = names.options(5000ms);
        // Replaces the closed port from TestNames with the silent socket. It matters to the
        // nowhere.test case, as the others use an address and need no lookup.
        cancelable.resolver.config->nameServers = {{"127.0.0.1", deafDns.local_endpoint().port()}};
        cancelable.resolver.config->timeout = 5000ms;
        cancelable.cancel = std::make_shared<zv::CancelSignal>();
        if (c.cancelFirst) cancelable.cancel->cancel();
        const auto started = Clock::now();
        const auto response = runWithServers(
            [&]() -> zv::Task<zv::Result<zv::HttpResponse>> {
                auto signal = cancelable.cancel;
                // The signal is passed as a parameter and not captured. A coroutine keeps its
                // parameters in its own frame, while the lambda object, and any captures with it,
                // is gone once this statement ends and the task is still asleep.
                zv::spawnDetached([](std::shared_ptr<zv::CancelSignal> s) -> zv::Task<void> {
                    // Long enough for the request to reach the phase named in the case. In the
                    // last case the signal is already set, and the shared pointer keeps it alive
                    // until this task wakes.
                    co_await zv::sleepFor(100ms);
                    s->cancel();
                }(signal));
                zv::HttpRequest request{.url = url};
                co_return co_await zv::httpRequest(std::move(request), cancelable);
            },
            silent);
        const auto elapsed = Clock::now() - started;
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message.rfind("request canceled", 0), 0u) << response.error().message;
        if (c.phase) {
            EXPECT_TRUE(contains(response.error().message, c.phase)) << response.error().message;
        }
        EXPECT_LT(elapsed, 1s) << c.name;
        // One request for the case that had reached the server, none where the cancellation came
        // during the lookup or before the start.
        EXPECT_EQ(silent.requests().size(), c.requests) << c.name;
    }
}

TEST(HttpClient, OutsideOptionsIdentifyTheClient) {
    const auto outside = zv::outsideClientOptions(1024);
    // Five minutes in all, meant for downloads from outside. The shorter limits elsewhere come
    // from options().
    EXPECT_EQ(outside.overallLimit, std::chrono::seconds(300));
    EXPECT_EQ(outside.maxRedirects, 10);
    HttpTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK")}; });
    const zv::HttpRequest plain{.url = server.url("/a")};
    const zv::HttpRequest own{.url = server.url("/b"), .headers = {{"User-Agent", "custom"}}};
    // Both requests run one after the other inside a single coroutine, so the server's list is
    // sure to hold /a first and /b second.
    zvtest::runAgainst(server, [&]() -> zv::Task<bool> {
        const auto first = co_await zv::httpRequest(plain, outside);
        const auto second = co_await zv::httpRequest(own, outside);
        co_return first && second;
    });
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].header("User-Agent"), "Zelvora Core");
    const auto& second = server.requests()[1];
    // Counting the fields matters because looking one up by name would not show a second, so a
    // default added beside the caller's own would go unnoticed.
    const auto agents = std::count_if(second.headers.begin(), second.headers.end(),
                                      [](const auto& header) { return header.first == "User-Agent"; });
    EXPECT_EQ(agents, 1);
    EXPECT_EQ(second.header("User-Agent"), "custom");
}

// The name is not in the test's hosts file and the name server's port is closed, so the request
// fails before a connection or any TLS work. The error must begin with the name that was looked
// up.
TEST(HttpClient, UnknownNamesFailInTheLookup) {
    const TestNames names;
    const auto response = zvtest::runAlone([&] {
        return zv::httpRequest({.url = "https://nowhere.test/"}, names.options());
    });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message.rfind("lookup nowhere.test: ", 0), 0u) << response.error().message;
}

// Runs inside the router box (tests/e2e/test_outside.py) against its outside world, with
// the panel's own defaults: the CA bundle where the router keeps it, names from
// /etc/hosts. The environment says what to fetch and what to expect.
TEST(OutsideWorld, Probe) {
    const char* url = std::getenv("ZV_PROBE_URL");
    // An ordinary run has no URL set, so the test counts as skipped and not as failed.
    if (!url) GTEST_SKIP() << "only inside the router box";
    const auto setting = [](const char* name, const char* otherwise) {
        const char* value = std::getenv(name);
        return std::string(value ? value : otherwise);
    };
    // Defaults of 1 MiB and 300000 ms apply where the environment is silent. stoull and stoll
    // throw on text that is not a number, which fails the test.
    auto outside = zv::outsideClientOptions(std::stoull(setting("ZV_PROBE_BODY_LIMIT", "1048576")));
    outside.overallLimit = std::chrono::milliseconds(std::stoll(setting("ZV_PROBE_LIMIT_MS", "300000")));
    const auto response = zvtest::runAlone([&] { return zv::httpRequest({.url = url}, outside); });
    // When an error is expected, a reply of any status is a failure, and the text needs to appear
    // somewhere in the message. The checks on status and body are then left out by the return.
    if (const char* error = std::getenv("ZV_PROBE_ERROR")) {
        ASSERT_FALSE(response) << "status " << response->status;
        EXPECT_TRUE(contains(response.error().message, error)) << response.error().message;
        return;
    }
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, std::stoi(setting("ZV_PROBE_STATUS", "200")));
    if (const char* expected = std::getenv("ZV_PROBE_BODY_FILE")) {
        // Compared as a plain condition so that a mismatch prints the size and not up to a
        // megabyte of content.
        EXPECT_TRUE(response->body == zv::testing::slurp(expected)) << response->body.size() << " bytes";
    }
}

}  // namespace
