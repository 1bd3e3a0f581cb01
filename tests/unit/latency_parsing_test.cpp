/*
 * Feeds literal text and JSON to the parsers behind proxy latency measurement and compares the
 * value, or the exact error text, with what is expected. Curl's timing output, the listing of `ip
 * addr show`, ping output, an outbound configuration and bare decimal numbers each have their own
 * test. The tests share no state; they walk tables of cases, and the case text is streamed into
 * the failure message to show which row broke. Where a parser reports errors by message, an ASSERT
 * on success or failure comes before the value or error is read.
 */
#include "proxy/latency_parsing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace zv::proxy;

TEST(ProxyLatencyCurl, TimingOutput) {
    // A null `error` marks a row that must parse, and only then is `ms` compared; in the failing
    // rows `ms` is just a filler 0.
    struct Case {
        const char* output;
        std::int64_t ms;       // when it reads
        const char* error;     // otherwise
    };
    // Seconds become whole milliseconds by cutting off the fraction: 0.042500 s is 42.5 ms and
    // reads as 42, 0.000900 s reads as 0 and is still a success. The quoted '204' in the format
    // error shows that surrounding blanks are trimmed before the fields are split. A status such
    // as 302 is refused even though its time is readable.
    const Case cases[] = {
        {"204 0.042500", 42, nullptr},
        {"200 1.5\n", 1500, nullptr},
        {"  204   0.000900  ", 0, nullptr},  // under a millisecond: the caller tries the next address
        {"204 0.0425 extra", 42, nullptr},
        {"302 0.010000", 0, "unexpected status code: 302"},
        {"000 0.000000", 0, "unexpected status code: 000"},
        {" 204 \n", 0, "invalid curl output format: '204'"},
        {"", 0, "invalid curl output format: ''"},
        {"204 fast", 0, "failed to parse time 'fast': not a decimal number"},
        {"204 nan", 0, "failed to parse time 'nan': not a decimal number"},
        {"204 99999999999999999", 0, "failed to parse time '99999999999999999': out of range"},
    };
    for (const auto& c : cases) {
        auto ms = parseCurlTiming(c.output);
        if (c.error) {
            // ASSERT leaves the test at once, so error() is not asked of a result that holds a
            // value.
            ASSERT_FALSE(ms) << c.output;
            EXPECT_EQ(ms.error().message, c.error);
        } else {
            ASSERT_TRUE(ms) << c.output << ": " << ms.error().message;
            EXPECT_EQ(*ms, c.ms) << c.output;
        }
    }
}

constexpr const char* kIpAddr =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "       valid_lft forever preferred_lft forever\n"
    "    inet6 ::1/128 scope host \n"
    "2: br0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\n"
    "    inet 192.168.1.1/24 brd 192.168.1.255 scope global br0\n"
    "5: t2s0@t2s0w: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\n"
    "    link/ether 2a:1b:3c:4d:5e:6f brd ff:ff:ff:ff:ff:ff link-netnsid 0\n"
    "    inet 110.77.0.1/32 scope global t2s0\n"
    "6: t2s1: <POINTOPOINT,UP,LOWER_UP> mtu 1500 qdisc fq_codel state UNKNOWN group default qlen 500\n"
    "    inet 10.77.0.1/32 scope global t2s1\n"
    "    inet 10.77.0.10/32 scope global secondary t2s1\n"
    "7: @odd: <BROADCAST> mtu 1500\n"
    "    inet 10.88.0.1/24 scope global\n";

TEST(ProxyLatencyInterface, FindsTheDeviceCarryingTheAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> device;
    };
    // Only a whole IPv4 address matches: "0.1" is the tail of several addresses and "10.77.0" the
    // head of two, yet both find nothing. "::1" is in the listing, but on an inet6 line, which is
    // not looked at.
    const Case cases[] = {
        {"192.168.1.1", "br0"},
        {"110.77.0.1", "t2s0"},     // the name of a "name@peer" header
        {"10.77.0.1", "t2s1"},      // a suffix of 110.77.0.1 finds only its own device
        {"10.77.0.10", "t2s1"},
        {"0.1", std::nullopt},
        {"10.77.0", std::nullopt},
        {"127.0.0.1", "lo"},
        {"10.88.0.1", "@odd"},      // "@" at the start is part of the name
        {"::1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(interfaceCarryingAddress(kIpAddr, c.address), c.device) << c.address;
    // An address line before any header answers nothing.
    EXPECT_EQ(interfaceCarryingAddress("    inet 10.0.0.1/8\n", "10.0.0.1"), std::nullopt);
}

TEST(ProxyLatencyPing, AveragesTheReplyTimes) {
    const char* output =
        "PING 198.51.100.1 (198.51.100.1) 56(84) bytes of data.\n"
        "64 bytes from 198.51.100.1: icmp_seq=1 ttl=64 time=10.9 ms\n"
        "64 bytes from 198.51.100.1: icmp_seq=2 ttl=64 time=11.0 ms\n"
        "64 bytes from 198.51.100.1: icmp_seq=3 ttl=64 time=12.5 ms\n"
        "\n--- 198.51.100.1 ping statistics ---\n"
        "3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n"
        "rtt min/avg/max/mdev = 10.900/11.466/12.500/0.700 ms\n";
    // The mean is (10.9 + 11.0 + 12.5) / 3 = 11.47, cut to 11. The "time 2003ms" of the statistics
    // has no "=" and must not be counted as a reply.
    EXPECT_EQ(averagePingTime(output).value(), 11);

    struct Case {
        const char* output;
        std::int64_t ms;
    };
    // The first row averages 0.0475 ms, which becomes 0 and is still a valid result, unlike having
    // no replies at all. In the third row, counting both times of the line would give 51 instead
    // of 3.
    const Case cases[] = {
        {"time=0.045 ms\ntime=0.050 ms\n", 0},
        {"time=\ntime=7 ms\ntime=x ms\n", 7},  // empty and unreadable values are skipped
        {"a time=3 ms time=100 ms\n", 3},       // only the first "time=" of a line
        {"time=99999999999999999999 ms\ntime=4 ms\n", 4},  // too large to count: skipped
    };
    for (const auto& c : cases) EXPECT_EQ(averagePingTime(c.output).value(), c.ms) << c.output;

    // When every value is skipped the count of replies is zero, and that has to come back as an
    // error rather than as an average of nothing. "inf" is skipped because it is not a plain
    // decimal.
    for (const char* none : {"", "--- statistics ---\n3 packets transmitted, 0 received\n", "time=inf ms\n",
                             "time=99999999999999999999 ms\n"}) {
        auto ms = averagePingTime(none);
        ASSERT_FALSE(ms) << none;
        EXPECT_EQ(ms.error().message, "no ping responses received");
    }
}

TEST(ProxyLatencyServer, FirstServerOfTheConfiguration) {
    using nlohmann::json;
    // In a JSON initializer, a braced list made up only of pairs that start with a string becomes
    // an object, and other lists become arrays. The extra pair of braces around the address and
    // port is what makes "vnext" an array holding one object; dropping it would change the shape
    // under test.
    auto vnext = [](const char* address) { return json{{"settings", {{"vnext", {{{"address", address}, {"port", 443}}}}}}}; };
    auto servers = [](const char* address) { return json{{"settings", {{"servers", {{{"address", address}}}}}}}; };
    struct Case {
        const char* what;
        json document;
        const char* result;  // the address, or the error text
        bool ok;
    };
    // Outbounds are searched in order and those without a usable address are passed over, so the
    // "freedom" entry does not stop the search and "first" is found before "second". An address of
    // the wrong type, the number 5, must end in the ordinary error and not in a JSON exception.
    const Case cases[] = {
        {"VLESS or VMess", {{"outbounds", {vnext("vless.example")}}}, "vless.example", true},
        {"Shadowsocks or Trojan", {{"outbounds", {servers("203.0.113.5")}}}, "203.0.113.5", true},
        {"vnext wins over servers",
         {{"outbounds", {{{"settings", {{"vnext", {{{"address", "a"}}}}, {"servers", {{{"address", "b"}}}}}}}}}}, "a", true},
        {"a balancer's first server",
         {{"outbounds", {json{{"protocol", "freedom"}}, servers("first"), vnext("second")}}}, "first", true},
        {"an empty vnext falls back to servers",
         {{"outbounds", {{{"settings", {{"vnext", json::array()}, {"servers", {{{"address", "s"}}}}}}}}}}, "s", true},
        {"no outbounds member", json::object(), "no outbounds found", false},
        {"empty outbounds", {{"outbounds", json::array()}}, "no outbounds found", false},
        {"outbounds not an array", {{"outbounds", {{"a", 1}}}}, "no outbounds found", false},
        {"no address anywhere", {{"outbounds", {json{{"protocol", "freedom"}, {"settings", json::object()}}}}},
         "server address not found in config", false},
        {"an address that would be an option", {{"outbounds", {vnext("-f")}}}, "server address not found in config", false},
        {"an address that is no text", {{"outbounds", {json{{"settings", {{"vnext", {{{"address", 5}}}}}}}}}},
         "server address not found in config", false},
    };
    for (const auto& c : cases) {
        auto address = firstServerAddress(c.document);
        if (c.ok) {
            ASSERT_TRUE(address) << c.what << ": " << address.error().message;
            EXPECT_EQ(*address, c.result) << c.what;
        } else {
            ASSERT_FALSE(address) << c.what;
            EXPECT_EQ(address.error().message, c.result) << c.what;
        }
    }
}

TEST(ProxyLatencyDecimal, PlainDecimalsOnly) {
    // The comparison below is exact, so each text must round to the same double as the literal:
    // 308 nines are one less than 1e308 and round to it. A number written as zero is valid.
    const std::pair<std::string, double> good[] = {
        {"0.0425", 0.0425},
        {"12", 12.0},
        {"3.", 3.0},
        {".5", 0.5},
        {"000.000", 0.0},
        {std::string(308, '9'), 1e308},
        {"0." + std::string(323, '0') + "5", 5e-324},  // the least double, though below the normal range
        {"0." + std::string(322, '0') + "3", 3e-323},
    };
    for (const auto& [text, value] : good) EXPECT_EQ(parsePlainDecimal(text), value) << text;
    // Signs, exponents and surrounding blanks are refused, so a caller has to trim first. The last
    // entry is 2e-324, less than half of the least double (about 4.9e-324); it would round to
    // zero, and a nonzero text may not turn silently into 0.
    const std::string bad[] = {"", ".", "-1", "+1", "1e3", "inf", "nan", "infinity", "1.2.3", "0x10", " 1", "1 ",
                               "\t1", "1,5",
                               std::string(400, '9'),                 // beyond the largest double
                               "0." + std::string(323, '0') + "2"};  // nearer zero than the least double
    for (const auto& text : bad) EXPECT_EQ(parsePlainDecimal(text), std::nullopt) << text;
}

}  // namespace
