/*
 * Exercises name lookup on two levels. The parsers and the query builder get hand-made text and
 * packets, while whole lookups run against FakeDnsServer objects on loopback UDP sockets. A fake
 * reply is made from the very query it answers, so its id and question match unless a test changes
 * them on purpose. The servers share zv::ioContext() with the resolver and record each datagram
 * before answering it. The lookup tests therefore check the result and also which server was
 * asked, and how often.
 */
#include "common/asio.h"

#include "common/dns_resolver.h"

#include "common/text.h"

#include "support/run_servers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <boost/asio/ip/udp.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::asio::ip::udp;
using zv::testing::TempDir;

// Writes a name in wire form, each label after its length byte and a zero byte at the end:
// "cdn.example.net" becomes 3 cdn 7 example 3 net 0, 17 bytes. Lengths are not checked, so labels
// must stay below 64 bytes; larger values would set the bits that mark a compression pointer.
std::string encodeName(std::string_view name) {
    std::string out;
    for (const auto label : zv::splitString(name, '.')) {
        out += static_cast<char>(label.size());
        out += label;
    }
    // Appending the char adds a real zero byte; the string literal "\0" would add nothing, since
    // it is read as an empty C string.
    return out + '\0';
}

// Big-endian, as DNS wants its numbers: 0x8180 gives the bytes 0x81 0x80. Bits above the low
// sixteen are dropped.
std::string u16(unsigned value) { return {static_cast<char>(value >> 8), static_cast<char>(value & 0xff)}; }

// One answer for reply() to write. Class and time to live are missing here because reply() gives
// each record the same ones. The tests use type 1 (A, four address bytes) and type 5 (CNAME, an
// encoded name).
struct Record {
    std::string owner;  // encoded, may be a compression pointer
    unsigned type;
    std::string data;
};

// The reply to `query`: its id and question, the flags of a recursive server's answer.
std::string reply(std::string_view query, unsigned rcode, const std::vector<Record>& answers = {}, unsigned id = ~0u) {
    // ~0u means "keep the query's id". It lies outside the 16-bit range, so it can't be mistaken
    // for an id that a test wants to force.
    std::string out = id == ~0u ? std::string(query.substr(0, 2)) : u16(id);
    // 0x8180 sets the response, recursion desired and recursion available bits. The rcode fills
    // the low four bits, so "no such host" (3) gives 0x8183.
    out += u16(0x8180 | rcode);
    // The four counts of the header: one question, the answers, then no authority and no
    // additional records.
    out += u16(1) + u16(static_cast<unsigned>(answers.size())) + u16(0) + u16(0);
    // Everything after the 12-byte header is the question, copied unchanged. That keeps its name
    // at offset 12, where kQuestion points. The query must hold at least a header, or substr
    // throws.
    out += query.substr(12);
    for (const auto& record : answers) {
        // After the owner come ten fixed bytes: type, class 1 (IN), a time to live of 60 seconds
        // in four bytes, and the data length. The CNAME test counts on this size when it works out
        // an offset.
        out += record.owner + u16(record.type) + u16(1) + u16(0) + u16(60) + u16(static_cast<unsigned>(record.data.size()));
        out += record.data;
    }
    return out;
}

// Two set top bits mark a pointer and the other fourteen hold the offset, here 0x0c = 12. It is
// right only in packets whose question directly follows the header, as reply() builds them.
const std::string kQuestion = "\xc0\x0c";  // a pointer to the question's name
std::string ipv4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
    return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

// A name server on 127.0.0.1 that answers each query with what `handler` returns
// (several datagrams, or none to stay silent).
class FakeDnsServer {
public:
    using Handler = std::function<std::vector<std::string>(const std::string& query)>;
    // Port 0 lets the system choose a free port, so servers don't collide. The socket is bound
    // here, before start(), which makes address() usable for the resolver's options before
    // anything runs.
    explicit FakeDnsServer(Handler handler)
        : socket_(zv::ioContext(), udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          port_(socket_.local_endpoint().port()),
          handler_(std::move(handler)) {}

    zv::NameServer address() const { return {"127.0.0.1", port_}; }
    const std::vector<std::string>& queries() const { return queries_; }
    // Returns at once; the loop runs when the context does. The coroutine works on this object's
    // members, so the server must outlive the loop, which ends after stop().
    void start() { boost::asio::co_spawn(zv::ioContext(), serve(), boost::asio::detached); }
    void stop() {
        boost::system::error_code ignored;
        // Closing makes the pending receive complete with an error, and that is what ends serve().
        socket_.close(ignored);
    }

private:
    zv::Task<void> serve() {
        for (;;) {
            char buffer[1500];
            udp::endpoint peer;
            boost::system::error_code ec;
            // redirect_error puts a failure into ec instead of throwing it, so the close in stop()
            // ends the coroutine quietly.
            const auto n = co_await socket_.async_receive_from(boost::asio::buffer(buffer), peer,
                                                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
            // Recorded before the handler runs, so queries that get no answer are counted too.
            queries_.emplace_back(buffer, n);
            // The vector the handler returned lives until the loop ends, so each datagram stays
            // valid while its send is awaited.
            for (const auto& datagram : handler_(queries_.back())) {
                co_await socket_.async_send_to(boost::asio::buffer(datagram), peer,
                                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            }
        }
    }

    // Must stay declared before port_, which is initialized from the bound socket.
    udp::socket socket_;
    std::uint16_t port_;
    Handler handler_;
    std::vector<std::string> queries_;
};

TEST(DnsResolver, ReadsResolvConf) {
    const auto config = zv::parseResolvConf(
        "# from the router\n"
        "search lan\n"
        "nameserver 192.168.1.1\n"
        "; nameserver 10.9.9.9\n"
        "nameserver   ::1  \n"
        "nameserver not-an-address\n"
        "nameserver 10.0.0.1\n"
        "nameserver 10.0.0.2\n"
        "options ndots:1 timeout:3 attempts:9\n");
    ASSERT_EQ(config.nameServers.size(), 3u);
    EXPECT_EQ(config.nameServers[0].address, "192.168.1.1");
    EXPECT_EQ(config.nameServers[1].address, "::1");
    EXPECT_EQ(config.nameServers[2].address, "10.0.0.1");
    EXPECT_EQ(config.nameServers[0].port, 53);
    EXPECT_EQ(config.timeout, 3s);
    EXPECT_EQ(config.attempts, 5);  // capped as the C library does

    // With no settings at all the resolver still has a server to ask: the local host, with 5
    // seconds and 2 attempts.
    const auto empty = zv::parseResolvConf("");
    ASSERT_EQ(empty.nameServers.size(), 1u);
    EXPECT_EQ(empty.nameServers[0].address, "127.0.0.1");
    EXPECT_EQ(empty.timeout, 5s);
    EXPECT_EQ(empty.attempts, 2);
}

TEST(DnsResolver, LooksNamesUpInTheHostsFile) {
    TempDir dir;
    const auto hosts = dir / "hosts";
    zv::testing::spit(hosts,
                      "127.0.0.1\tlocalhost\n"
                      "::1 localhost ip6-localhost\n"
                      "# 10.0.0.9 commented.test\n"
                      "198.51.100.1 Files.Outside.test lists.outside.test  # the box\n"
                      "198.51.100.2 files.outside.test\n"
                      "198.51.100.1 files.outside.test\n"
                      "2001:db8::1 six.test\n"
                      "300.1.1.1 broken.test\n"
                      "10.0.0.5\n");
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"files.outside.test", {"198.51.100.1", "198.51.100.2"}},
        {"FILES.outside.test.", {"198.51.100.1", "198.51.100.2"}},
        {"lists.outside.test", {"198.51.100.1"}},
        {"localhost", {"127.0.0.1"}},
        {"commented.test", {}},
        {"six.test", {}},
        {"broken.test", {}},
        {"outside.test", {}},
        {"", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(zv::lookupHostsFile(hosts, name), expected) << name;
    // A hosts file that can't be opened counts as one without entries.
    EXPECT_TRUE(zv::lookupHostsFile(dir / "missing", "localhost").empty());
}

TEST(DnsResolver, BuildsQueriesAndRefusesBadNames) {
    const auto query = zv::buildDnsQuery(0x1234, "Files.example.");
    ASSERT_TRUE(query) << query.error().message;
    // The header holds the id, the recursion desired flag (0x0100) and one question; type A and
    // class IN follow the name. Letter case is kept and the final dot adds no label. The lengths
    // are given because the literals contain zero bytes.
    EXPECT_EQ(*query, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + encodeName("Files.example") +
                          std::string("\x00\x01\x00\x01", 4));
    // Names without labels, with an empty label, with a 64-byte label (the limit is 63), or with a
    // space, a non-ASCII byte or a slash.
    const std::string bad[] = {"", ".", "a..b", std::string(64, 'a') + ".test", "sp ace.test", "caf\xc3\xa9.test",
                               "a/b.test"};
    for (const auto& name : bad) {
        EXPECT_FALSE(zv::buildDnsQuery(1, name)) << name;
    }
}

TEST(DnsResolver, ParsesRepliesAndIgnoresOnesForOtherQueries) {
    const std::string query = *zv::buildDnsQuery(7, "www.example.org");
    // www.example.org CNAME cdn.example.net (written out), cdn.example.net A ... (a pointer to it).
    const std::size_t targetOffset = query.size() + kQuestion.size() + 10;
    // The offset skips the first answer's two-byte owner and ten fixed bytes, landing on the
    // CNAME's data. The query takes 12 + 17 + 4 = 33 bytes, so the target is at 45 and the pointer
    // is 0xc0 0x2d. Just the low byte is computed, so the offset must stay below 256.
    const std::string toTarget = {static_cast<char>(0xc0), static_cast<char>(targetOffset)};
    const std::string chained = reply(query, 0,
                                      {{kQuestion, 5, encodeName("cdn.example.net")},
                                       {toTarget, 1, ipv4(10, 0, 0, 7)},
                                       {toTarget, 1, ipv4(10, 0, 0, 8)},
                                       {encodeName("elsewhere.test"), 1, ipv4(10, 9, 9, 9)}});
    // The question is matched without regard to case and the alias is followed to its addresses.
    // The record for elsewhere.test is not on that chain and is left out.
    const auto parsed = zv::parseDnsReply(chained, 7, "WWW.example.org");
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->rcode, 0);
    EXPECT_EQ(parsed->addresses, (std::vector<std::string>{"10.0.0.7", "10.0.0.8"}));

    // A reply with an error code still parses; the caller decides what the rcode means.
    const auto missing = zv::parseDnsReply(reply(query, 3), 7, "www.example.org");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->rcode, 3);
    EXPECT_TRUE(missing->addresses.empty());

    const std::string other = *zv::buildDnsQuery(7, "other.example.org");
    std::string loop = reply(query, 0, {{kQuestion, 1, ipv4(1, 2, 3, 4)}});
    // The answer's owner points at itself.
    loop.replace(query.size(), 2, std::string{static_cast<char>(0xc0), static_cast<char>(query.size())});
    const std::pair<const char*, std::string> refused[] = {
        {"another id", reply(query, 0, {}, 8)},
        {"another question", reply(other, 0, {{kQuestion, 1, ipv4(1, 2, 3, 4)}})},
        {"a query, not a reply", query},
        {"too short", query.substr(0, 11)},
    };
    for (const auto& [name, packet] : refused) EXPECT_FALSE(zv::parseDnsReply(packet, 7, "www.example.org")) << name;
    // The packet is accepted, but following the owner must end instead of going round forever, and
    // the answer yields no address.
    const auto looped = zv::parseDnsReply(loop, 7, "www.example.org");
    ASSERT_TRUE(looped);
    EXPECT_TRUE(looped->addresses.empty());
    // Cut off in the middle of the answers: what came whole still counts.
    const std::string whole = reply(query, 0, {{kQuestion, 1, ipv4(1, 2, 3, 4)}, {kQuestion, 1, ipv4(5, 6, 7, 8)}});
    // Three bytes off the end leave the second address with one byte of four, so just the first
    // answer is whole.
    const auto cut = zv::parseDnsReply(whole.substr(0, whole.size() - 3), 7, "www.example.org");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->addresses, (std::vector<std::string>{"1.2.3.4"}));
}

// One attempt by default, so each server is asked at most once and the tests can expect exact
// query counts. A test that writes no hosts file gets no match from it.
zv::DnsResolverOptions resolverOptions(const TempDir& dir, std::vector<zv::NameServer> servers,
                                       std::chrono::milliseconds timeout = 2000ms, int attempts = 1) {
    return {.hostsPath = dir / "hosts",
            .config = zv::ResolverConfig{.nameServers = std::move(servers), .timeout = timeout, .attempts = attempts}};
}

TEST(DnsResolver, AsksTheNameServersInTurn) {
    TempDir dir;
    zv::testing::spit(dir / "hosts", "198.51.100.1 mapped.test\n");
    const auto answer = [](const std::string& query) {
        return std::vector<std::string>{reply(query, 0, {{kQuestion, 1, ipv4(10, 1, 2, 3)}})};
    };
    struct Case {
        const char* name;
        std::string host;
        FakeDnsServer::Handler first;  // the second server always answers
        std::vector<std::string> addresses;
        // The start of the expected message, or nullptr where the lookup must succeed.
        const char* error;
        std::size_t firstQueries, secondQueries;
    };
    // An rcode of 3, or a good reply without addresses, is final, and the second server is not
    // asked. An rcode of 2 or silence moves on to it. Literals, localhost, mapped names and
    // invalid names send no query.
    const Case cases[] = {
        {"answered", "files.example.org", answer, {"10.1.2.3"}, nullptr, 1, 0},
        {"from the hosts file", "mapped.test", answer, {"198.51.100.1"}, nullptr, 0, 0},
        {"address literal", "192.0.2.4", answer, {"192.0.2.4"}, nullptr, 0, 0},
        {"localhost", "localhost", answer, {"127.0.0.1"}, nullptr, 0, 0},
        {"no such host ends the search", "gone.example.org",
         [](const std::string& query) { return std::vector<std::string>{reply(query, 3)}; }, {},
         "lookup gone.example.org: no such host", 1, 0},
        {"no address records", "v6only.example.org",
         [](const std::string& query) { return std::vector<std::string>{reply(query, 0)}; }, {},
         "lookup v6only.example.org: no address records", 1, 0},
        {"server failure, next server", "files.example.org",
         [](const std::string& query) { return std::vector<std::string>{reply(query, 2)}; }, {"10.1.2.3"}, nullptr, 1,
         1},
        {"silent, next server", "files.example.org", [](const std::string&) { return std::vector<std::string>{}; },
         {"10.1.2.3"}, nullptr, 1, 1},
        {"stale reply first, then the answer", "files.example.org",
         [&](const std::string& query) {
             // Flipping the lowest bit gives an id that can't match. Were that reply accepted, its
             // rcode 3 would end the lookup with "no such host" instead of 10.1.2.3. The casts
             // keep bytes from 0x80 up from turning negative where char is signed.
             const unsigned id = static_cast<unsigned char>(query[0]) << 8 | static_cast<unsigned char>(query[1]);
             return std::vector<std::string>{reply(query, 3, {}, id ^ 1), answer(query)[0]};
         },
         {"10.1.2.3"}, nullptr, 1, 0},
        {"bad name", "bad name.test", answer, {}, "lookup bad name.test: invalid host name", 0, 0},
    };
    for (const auto& c : cases) {
        // New servers for each case, so the query counts start at zero.
        FakeDnsServer first(c.first), second(answer);
        const auto options = resolverOptions(dir, {first.address(), second.address()}, 300ms);
        const auto result =
            zv::testing::runWithServers([&] { return zv::resolveIpv4(c.host, options); }, first, second);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            // rfind from position 0 finds the text just at the start, so the message may go on
            // after it.
            EXPECT_EQ(result.error().message.rfind(c.error, 0), 0u) << c.name << ": " << result.error().message;
        } else {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, c.addresses) << c.name;
        }
        EXPECT_EQ(first.queries().size(), c.firstQueries) << c.name;
        EXPECT_EQ(second.queries().size(), c.secondQueries) << c.name;
        for (const auto& query : first.queries()) {
            // Compared without the header, since the id differs between lookups. The builder's
            // result is used without a check; an invalid name is expected to leave no query to
            // compare.
            EXPECT_EQ(query.substr(12), zv::buildDnsQuery(0, c.host)->substr(12)) << c.name;
            EXPECT_EQ(query[2] & 1, 1) << c.name << ": recursion not asked for";
        }
    }
}

TEST(DnsResolver, GivesUpAfterTheAttemptsOrWhenCanceled) {
    TempDir dir;
    FakeDnsServer silent([](const std::string&) { return std::vector<std::string>{}; });

    auto started = Clock::now();
    const auto options = resolverOptions(dir, {silent.address()}, 100ms, 3);
    const auto timedOut =
        zv::testing::runWithServers([&] { return zv::resolveIpv4("slow.example.org", options); }, silent);
    auto elapsed = Clock::now() - started;
    ASSERT_FALSE(timedOut);
    // The message gives the time of one attempt, 100 ms, not the 300 ms that all three took.
    EXPECT_EQ(timedOut.error().message, "lookup slow.example.org: no reply from " + silent.address().address + ":" +
                                            std::to_string(silent.address().port) + " within 100 ms");
    EXPECT_EQ(silent.queries().size(), 3u);
    // Three waits of 100 ms, less 10 ms of slack for timers.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 1500ms);

    FakeDnsServer silentAgain([](const std::string&) { return std::vector<std::string>{}; });
    // Uncanceled, this would take 2 x 5 s, so ending within a second shows that the signal cut the
    // wait short.
    const auto patient = resolverOptions(dir, {silentAgain.address()}, 5000ms, 2);
    auto cancel = std::make_shared<zv::CancelSignal>();
    started = Clock::now();
    const auto canceled = zv::testing::runWithServers(
        [&]() -> zv::Task<zv::Result<std::vector<std::string>>> {
            // The signal is a parameter, not a capture. Parameters are copied into the coroutine's
            // frame, while the lambda object is gone before the sleep ends.
            zv::spawnDetached([](std::shared_ptr<zv::CancelSignal> signal) -> zv::Task<void> {
                co_await zv::sleepFor(100ms);
                signal->cancel();
            }(cancel));
            co_return co_await zv::resolveIpv4("slow.example.org", patient, cancel);
        },
        silentAgain);
    elapsed = Clock::now() - started;
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().message, "lookup slow.example.org: canceled");
    EXPECT_LT(elapsed, 1s);
    // Canceling ends the lookup itself, not just the current attempt: no second query follows.
    EXPECT_EQ(silentAgain.queries().size(), 1u);
}

}  // namespace
