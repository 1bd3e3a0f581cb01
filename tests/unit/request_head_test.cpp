/*
 * Checks readSimpleHead, a reader for plain request heads, against Beast's parser. For a head it
 * accepts, the method, target, fields, keep-alive flag and byte count must equal both a written
 * expectation and what RequestParser makes of the same bytes. For anything else it must return an
 * empty result and leave the request as it was. The trials start from a request already filled by
 * earlierRequest, so leftovers or partial writes show up.
 */
#include "server/request_head.h"
#include "server/request_parser.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::string_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Turns the fields into pairs that compare and print directly. Order, repeats and the spelling of
// names are kept, so a difference in any of them fails the comparison.
Fields fieldsOf(const zv::Request& request) {
    Fields fields;
    for (const auto& field : request.headers) fields.emplace_back(field.name, field.value);
    return fields;
}

// Far above the size of the heads below, so a case is refused for its length only where it sets
// its own limit.
constexpr std::size_t kLimit = 64 * 1024;

// What the connection holds from its previous request: more fields than the new ones, with
// values too long for the strings' inline storage.
zv::Request earlierRequest() {
    zv::Request request;
    // At 43 characters the value needs heap storage in the common standard libraries, which keep
    // 15 to 22 characters inline. ReusesTheRequestsStorage depends on that.
    const std::string value = "a value longer than any string keeps inline";
    const std::string earlier =
        "OLD /earlier HTTP/1.1\r\nOld-One: " + value + "\r\nOld-Two: " + value + "\r\nOld-Three: " + value + "\r\n\r\n";
    // The starting state is made by the function under test, so if this read fails, the
    // comparisons with "OLD" and "/earlier" fail too.
    EXPECT_TRUE(zv::readSimpleHead(earlier, kLimit, request));
    return request;
}

struct Head {
    std::string method;
    std::string target;
    Fields fields;
    bool keepAlive;
    // Zero can stand for "everything" because an accepted head is never empty.
    std::size_t consumed = 0;  // 0: all of the input
};

// These constants must stay in this order: namespace-scope objects of one file are initialised
// from top to bottom, and the two below are built from this one.
const std::string kSession = "zvsession=0123456789abcdefghijABCDEFGHIJ-_0123456789a";
const std::string kPing = "GET /ping HTTP/1.1\r\nHost: 10.0.0.1:2000\r\nCookie: " + kSession + "\r\n\r\n";
const Fields kPingFields = {{"Host", "10.0.0.1:2000"}, {"Cookie", kSession}};

TEST(ReadSimpleHead, ReadsPlainHeadsAsBeastDoes) {
    // The pipelined case consumes 37 bytes: 17 for the request line, three fields of 6 bytes, and
    // 2 for the blank line. The second request stays in the input for the next read.
    const struct {
        std::string input;
        Head expected;
        std::size_t limit = kLimit;
    } cases[] = {
        {kPing, {"GET", "/ping", kPingFields, true}},
        {"HEAD / HTTP/1.1\r\n\r\n", {"HEAD", "/", {}, true}},
        {"M-SEARCH * HTTP/1.1\r\nA:b\r\n\r\n", {"M-SEARCH", "*", {{"A", "b"}}, true}},
        {"GET http://x/a?b=%20&c#d HTTP/1.1\r\nx-y: 1\r\n\r\n", {"GET", "http://x/a?b=%20&c#d", {{"x-y", "1"}}, true}},
        // Only the first of pipelined requests, and fields in order, repeats kept.
        {"GET /a HTTP/1.1\r\nA: 1\r\nB: 2\r\nA: 3\r\n\r\nGET /b HTTP/1.1\r\n\r\n",
         {"GET", "/a", {{"A", "1"}, {"B", "2"}, {"A", "3"}}, true, 37}},
        // Blanks around a value go, those inside stay; a value may be empty.
        {"GET / HTTP/1.1\r\nA: \t x \t y\t \r\nB:\r\nC:  \r\nD:\t\"q\" (c), <d>; e=f\r\n\r\n",
         {"GET", "/", {{"A", "x \t y"}, {"B", ""}, {"C", ""}, {"D", "\"q\" (c), <d>; e=f"}}, true}},
        // Keep-alive: HTTP/1.1 unless "close", HTTP/1.0 only with "keep-alive" (which Beast
        // lets outweigh "close"), in either connection field, any case, anywhere in the list.
        {"GET / HTTP/1.0\r\n\r\n", {"GET", "/", {}, false}},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", {"GET", "/", {{"Connection", "Keep-Alive"}}, true}},
        {"GET / HTTP/1.0\r\nconnection: , ,te,\tkeep-alive ,\r\n\r\n",
         {"GET", "/", {{"connection", ", ,te,\tkeep-alive ,"}}, true}},
        {"GET / HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n",
         {"GET", "/", {{"Proxy-Connection", "keep-alive"}}, true}},
        {"GET / HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n",
         {"GET", "/", {{"Connection", "close, keep-alive"}}, true}},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", {"GET", "/", {{"Connection", "keep-alive"}}, true}},
        {"GET / HTTP/1.1\r\nConnection: upgrade,CLOSE\r\n\r\n", {"GET", "/", {{"Connection", "upgrade,CLOSE"}}, false}},
        {"GET / HTTP/1.1\r\nPROXY-CONNECTION: close\r\n\r\n", {"GET", "/", {{"PROXY-CONNECTION", "close"}}, false}},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", {"GET", "/", {{"Connection", "closed"}}, true}},
        // The head exactly at the limit.
        {kPing, {"GET", "/ping", kPingFields, true}, kPing.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        zv::Request request = earlierRequest();
        const auto head = zv::readSimpleHead(c.input, c.limit, request);
        // Fatal, because the checks below dereference head.
        ASSERT_TRUE(head);
        EXPECT_EQ(request.method, c.expected.method);
        EXPECT_EQ(request.target, c.expected.target);
        EXPECT_EQ(fieldsOf(request), c.expected.fields);
        EXPECT_EQ(head->keepAlive, c.expected.keepAlive);
        EXPECT_EQ(head->consumed, c.expected.consumed ? c.expected.consumed : c.input.size());

        // Beast, fed the same bytes, reads the same.
        zv::Request byBeast = earlierRequest();
        zv::RequestParser parser(byBeast);
        // Beast gets the same limit, which matters in the last case, where the limit equals the
        // size of the head.
        parser.header_limit(static_cast<std::uint32_t>(c.limit));
        // Without eager mode put() returns once the header is parsed, so its count covers the head
        // alone and not a pipelined request behind it.
        parser.eager(false);
        boost::system::error_code ec;
        EXPECT_EQ(parser.put(boost::asio::buffer(c.input), ec), head->consumed);
        ASSERT_FALSE(ec) << ec.message();
        // These requests have no body, so the message is complete as soon as the head is.
        EXPECT_TRUE(parser.is_done());
        EXPECT_EQ(parser.keep_alive(), head->keepAlive);
        EXPECT_EQ(byBeast.method, request.method);
        EXPECT_EQ(byBeast.target, request.target);
        EXPECT_EQ(fieldsOf(byBeast), fieldsOf(request));
    }
}

// An empty result does not mean a bad request: "Content-Length: 0" or an upgrade is valid HTTP,
// but is left for Beast to judge.
TEST(ReadSimpleHead, LeavesEverythingElseToBeastUntouched) {
    // Well-formed lines, and just 16 + 65 * 6 + 2 = 408 bytes, so it is the number of fields that
    // puts this head outside the plain form.
    const std::string fields65 = [] {
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 65; ++i) head += "X: y\r\n";
        return head + "\r\n";
    }();
    // The case with a NUL in a value needs its "s" suffix: built from a plain literal, the string
    // would end at the NUL and turn into an incomplete head. The limit of kPing.size() - 1 is the
    // counterpart of the exact limit accepted above.
    const struct {
        std::string input;
        std::size_t limit = kLimit;
    } cases[] = {
        // Incomplete: the rest is still coming.
        {""},
        {"GET /ping HTTP/1.1"},
        {"GET /ping HTTP/1.1\r\nHost: x\r\n"},
        {"GET /ping HTTP/1.1\r\nHost: x\r\n\r"},
        {"GET /ping HTTP/1.1\r\nHost: x\r"},
        // Longer than the limit.
        {kPing, kPing.size() - 1},
        // A body, or another protocol.
        {"POST /save HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"POST /save HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc"},
        {"POST /save HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"GET / HTTP/1.1\r\nUPGRADE: websocket\r\nConnection: Upgrade\r\n\r\n"},
        // Connection lists Beast refuses.
        {"GET / HTTP/1.1\r\nConnection: keep alive\r\n\r\n"},
        {"GET / HTTP/1.1\r\nConnection: close;x\r\n\r\n"},
        {"GET / HTTP/1.1\r\nProxy-Connection: \"close\"\r\n\r\n"},
        // Request lines outside the plain form.
        {"GET / HTTP/1.1\nHost: x\n\n"},
        {"GET  / HTTP/1.1\r\n\r\n"},
        {"GET /  HTTP/1.1\r\n\r\n"},
        {"GET / HTTP/1.1 \r\n\r\n"},
        {"GET /\tx HTTP/1.1\r\n\r\n"},
        {"GET /caf\xC3\xA9 HTTP/1.1\r\n\r\n"},
        {"GET /\x7F HTTP/1.1\r\n\r\n"},
        {"G(T / HTTP/1.1\r\n\r\n"},
        {" GET / HTTP/1.1\r\n\r\n"},
        {"GET / HTTP/1.2\r\n\r\n"},
        {"GET / HTTP/2.0\r\n\r\n"},
        {"GET / http/1.1\r\n\r\n"},
        {"GET /\r\n\r\n"},
        // Fields outside it.
        {"GET / HTTP/1.1\r\nA: x\r\n folded\r\n\r\n"},
        {"GET / HTTP/1.1\r\nA: x\r\n\tfolded\r\n\r\n"},
        {"GET / HTTP/1.1\r\n Host: x\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost : x\r\n\r\n"},
        {"GET / HTTP/1.1\r\n: x\r\n\r\n"},
        {"GET / HTTP/1.1\r\nHost\r\n\r\n"},
        {"GET / HTTP/1.1\r\nH@st: x\r\n\r\n"},
        {"GET / HTTP/1.1\r\nA: caf\xC3\xA9\r\n\r\n"},
        {"GET / HTTP/1.1\r\nA: x\x7Fy\r\n\r\n"},
        {"GET / HTTP/1.1\r\nA: x\0y\r\n\r\n"s},
        {"GET / HTTP/1.1\r\nA: x\ry\r\n\r\n"},
        {"GET / HTTP/1.1\r\nA: x\r\n\n"},
        {"GET / HTTP/1.1\r\nA: x\r\n\rX"},
        {fields65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        zv::Request request = earlierRequest();
        EXPECT_FALSE(zv::readSimpleHead(c.input, c.limit, request));
        // Many inputs go wrong late: the folded one has a good request line and a good first field
        // before the bad line. Nothing read up to that point may have reached the request.
        EXPECT_EQ(request.method, "OLD");
        EXPECT_EQ(request.target, "/earlier");
        EXPECT_EQ(fieldsOf(request), fieldsOf(earlierRequest()));
    }
}

// The connection's strings keep their storage: a shorter head reuses the first fields'
// buffers and drops the rest.
TEST(ReadSimpleHead, ReusesTheRequestsStorage) {
    zv::Request request = earlierRequest();
    // Taken before the second read, to compare the address afterwards.
    const char* firstValue = request.headers[0].value.data();
    ASSERT_TRUE(zv::readSimpleHead(kPing, kLimit, request));
    // The earlier request had three fields and kPing has two, so the third must be gone. Fatal,
    // since headers[0] is used next.
    ASSERT_EQ(request.headers.size(), 2u);
    // Compares addresses, not text. The new value has 13 characters and would fit inline, so a
    // freshly built string would not point at the old heap buffer.
    EXPECT_EQ(request.headers[0].value.data(), firstValue);
}

}  // namespace
