/*
 * Turns proxy share links into outbound JSON and checks the result, then checks the smaller
 * decoding steps by themselves. The link tests are tables: a case goes through parseShareURL with
 * the tag "T", and the whole outbound, or the error text, is compared with what the table states.
 * The later tests call the base64, URL, query, stream-settings and coercion helpers directly, so a
 * broken rule can be seen there without a link around it. The tests share no state and may run in
 * any order.
 */
#include "proxy/share_links.h"

#include "common/json.h"
#include "support/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zv::proxy::parseShareURL;
using zv::testing::base64;
using zv::testing::base64UrlUnpadded;

// One row of a link table. The texts are owned strings because many links are put together at run
// time from a scheme and an encoded payload. The start of expected picks the branch in
// expectOutbound: "error: " asks for a failure, anything else must parse as JSON.
struct LinkCase {
    const char* name;
    std::string link;
    std::string expected;  // the whole outbound as JSON text, or "error: " and the message
};

// Compared as compact text, so an integer written as a float (443.0) or a member too
// many or too few shows up.
void expectOutbound(const LinkCase& c) {
    // The tag passed here is what the tables expect back as "tag":"T", so changing it means
    // changing each expected outbound.
    const auto outbound = parseShareURL(c.link, "T");
    // The marker is seven characters long, so substr(7) leaves the bare message: "error: invalid
    // ss format" is compared as "invalid ss format". The comparison is exact, not by prefix.
    if (c.expected.starts_with("error: ")) {
        // A fatal assertion returns from this helper only, so the caller's loop goes on with its
        // next row. It also has to come before error() is read, which holds nothing useful when
        // parsing succeeded.
        ASSERT_FALSE(outbound) << c.name << ": " << zv::compactJson(*outbound);
        EXPECT_EQ(outbound.error().message, c.expected.substr(7)) << c.name;
        return;
    }
    ASSERT_TRUE(outbound) << c.name << ": " << outbound.error().message;
    // The expected text is parsed first, and nlohmann::json keeps object members sorted by key.
    // The literals can therefore be spread over lines and list members in any order, while the
    // order inside arrays such as alpn still counts.
    EXPECT_EQ(zv::compactJson(*outbound), zv::compactJson(json::parse(c.expected))) << c.name;
}

// A vless link needs an @ and, after it, a ? outside the remark. "id@h:80#remark?x" fails because
// the remark is cut off before the query is looked for, whereas an empty query as in "h:80/?" is
// enough. The security value is matched in any case, but the network is not: type=WS is copied to
// "network" and gets no wsSettings. With tls an empty sni is still written as "serverName":"",
// with reality it is left out.
TEST(ProxyShareLinks, Vless) {
    // Host and port part at the last colon unless that colon lies inside an IPv6 literal, and an
    // unreadable port becomes 443: "h:80ab" gives host "h" and port 443. In "x+y%3D%2f" the plus
    // becomes a space, %3D becomes "=" and the lower-case %2f stays, giving "x y=%2f". Pairs split
    // at their first "=", a later key replaces an earlier one and a piece without "=" is dropped,
    // so "junk&host=a=b&host=c=d" leaves the host "c=d".
    const LinkCase cases[] = {
        {"upper-case scheme, tls, ws with an escaped path, flow, alpn, remark",
         "VLESS://uuid-1@example.com:8443?type=ws&path=%2Fws%2Fa&host=cdn.example.com&security=tls&sni=example.com"
         "&fp=chrome&alpn=h2,http/1.1&flow=xtls-rprx-vision#my server",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"example.com","port":8443,
             "users":[{"id":"uuid-1","encryption":"none","flow":"xtls-rprx-vision"}]}]},
             "streamSettings":{"network":"ws","security":"tls",
               "tlsSettings":{"serverName":"example.com","fingerprint":"chrome","alpn":["h2","http/1.1"]},
               "wsSettings":{"path":"/ws/a","headers":{"Host":"cdn.example.com"}}}})"},
        {"reality without sni has no serverName; grpc service name",
         "vless://id@1.2.3.4:443?security=reality&pbk=PK&sid=ab&fp=firefox&type=grpc&serviceName=svc",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"1.2.3.4","port":443,
             "users":[{"id":"id","encryption":"none"}]}]},
             "streamSettings":{"network":"grpc","security":"reality",
               "realitySettings":{"publicKey":"PK","shortId":"ab","fingerprint":"firefox"},
               "grpcSettings":{"serviceName":"svc"}}})"},
        {"reality in capitals with nothing else: empty settings object", "vless://id@h:1?security=REALITY",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"id","encryption":"none"}]}]},
             "streamSettings":{"network":"tcp","security":"reality","realitySettings":{}}})"},
        {"TLS in capitals, empty sni kept, no port means 443", "vless://id@h?security=TLS",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":443,
             "users":[{"id":"id","encryption":"none"}]}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":""}}})"},
        {"slash and empty query before the remark", "vless://id@h:80/?#remark",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":80,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"no query even with a remark", "vless://id@h:80#remark?x", "error: invalid vless format"},
        {"no @", "vless://h:80?type=ws", "error: invalid vless format"},
        {"? only before the @", "vless://id?x@h:80", "error: invalid vless format"},
        {"unknown security and network stay out / in network", "vless://id@h:1?security=none&type=WS&path=%2F",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"WS"}})"},
        {"ws without path or host", "vless://id@h:1?type=ws&host=",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"ws","wsSettings":{"path":""}}})"},
        {"grpc without service name", "vless://id@h:1?type=grpc",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"id","encryption":"none"}]}]},
             "streamSettings":{"network":"grpc","grpcSettings":{"serviceName":""}}})"},
        {"xhttp takes only non-empty members", "vless://id@h:1?type=xhttp&path=%2Fx&host=&mode=auto",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"id","encryption":"none"}]}]},
             "streamSettings":{"network":"xhttp","xhttpSettings":{"path":"/x","mode":"auto"}}})"},
        {"port with trailing letters: 443 and the host before the colon", "vless://id@h:80ab?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":443,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"empty port text", "vless://id@h:?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":443,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"signed port is read as written", "vless://id@h:+8080?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":8080,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"port beyond 32 bits stays an integer", "vless://id@h:5000000000?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":5000000000,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"IPv6 literal with port keeps its brackets", "vless://id@[2001:db8::1]:8443?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"[2001:db8::1]","port":8443,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"IPv6 literal without port is not cut at its last colon", "vless://id@[2001:db8::1]?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"[2001:db8::1]","port":443,
             "users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"both scheme spellings removed, mixed case kept in the id", "vless://VLESS://Vless://id@h:1?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"Vless://id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"a # as first character stays", "vless://#id@h:1?",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"#id","encryption":"none"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"id is not decoded; value decoding is limited; odd pieces", "vless://a%40b@h:1?path=x+y%3D%2f&type=ws&junk&host=a=b&host=c=d",
         R"({"protocol":"vless","tag":"T","settings":{"vnext":[{"address":"h","port":1,
             "users":[{"id":"a%40b","encryption":"none"}]}]},
             "streamSettings":{"network":"ws","wsSettings":{"path":"x y=%2f","headers":{"Host":"c=d"}}}})"},
    };
    for (const auto& c : cases) expectOutbound(c);
}

// Unlike vless, a trojan link may lack a query, and its security is then tls, so security=none has
// to be given to get a plain stream. The server name comes from sni, or from peer when sni is
// empty or absent. Under tls it is written even when both are missing. An alpn parameter has no
// effect here, though the same parameter reaches a vless outbound.
TEST(ProxyShareLinks, Trojan) {
    // For "secret@h?sni=&peer=p.example&fp=chrome&alpn=h2" the port falls back to 443, the empty
    // sni gives way to "p.example", the fingerprint is kept and alpn disappears. The password is
    // copied as written, so "p%40ss" keeps its escape, while the query value %2Fp is decoded to
    // "/p".
    const LinkCase cases[] = {
        {"no query: tls with an empty server name", "trojan://secret@h:443",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":443,"password":"secret"}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":""}}})"},
        {"security none", "trojan://secret@h:443?security=none",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":443,"password":"secret"}]},
             "streamSettings":{"network":"tcp"}})"},
        {"peer stands in for an empty sni; no alpn", "trojan://secret@h?sni=&peer=p.example&fp=chrome&alpn=h2",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":443,"password":"secret"}]},
             "streamSettings":{"network":"tcp","security":"tls",
               "tlsSettings":{"serverName":"p.example","fingerprint":"chrome"}}})"},
        {"sni wins over peer", "trojan://secret@h:1?sni=s&peer=p",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":1,"password":"secret"}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"s"}}})"},
        {"reality with peer", "trojan://secret@h:1?security=Reality&peer=p&pbk=K&sid=1",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":1,"password":"secret"}]},
             "streamSettings":{"network":"tcp","security":"reality",
               "realitySettings":{"publicKey":"K","serverName":"p","shortId":"1"}}})"},
        {"upper-case scheme, grpc, password not decoded, remark",
         "TROJAN://p%40ss@h:2/?type=grpc&serviceName=svc#x",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":2,"password":"p%40ss"}]},
             "streamSettings":{"network":"grpc","security":"tls","tlsSettings":{"serverName":""},
               "grpcSettings":{"serviceName":"svc"}}})"},
        {"ws", "trojan://s@h:3?type=ws&path=%2Fp&host=c",
         R"({"protocol":"trojan","tag":"T","settings":{"servers":[{"address":"h","port":3,"password":"s"}]},
             "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":""},
               "wsSettings":{"path":"/p","headers":{"Host":"c"}}}})"},
        {"no @", "trojan://h:443", "error: invalid trojan format"},
    };
    for (const auto& c : cases) expectOutbound(c);
}

// The payload of a vmess link is a base64 JSON object rather than a URL. Two members of the
// outbound are called "security": the one of the user is the cipher from "scy", "auto" by default,
// and the one of the stream comes from "tls". Only the text "tls", in any case, switches the
// stream to TLS; "reality" does not. For grpc the "path" member supplies the service name.
TEST(ProxyShareLinks, Vmess) {
    // Encodes the text byte for byte, so a row can also carry a member that is not valid UTF-8,
    // such as the one ending in \xe9.
    const auto vmess = [](std::string_view object) { return "vmess://" + base64(object); };
    // A missing port becomes 0 here, not 443 as in the URL-shaped links. Members are coerced
    // instead of rejected: port 8443.9 is cut to 8443, aid "x" becomes 0, a null id becomes empty
    // and add 1.5 becomes "1.5". The array ["tls"] turns into the text of an array, which is not
    // "tls", so that stream stays plain. No port range is enforced, as "-1" comes out as -1.
    const LinkCase cases[] = {
        {"port as text, aid as number, grpc service name from path, tls",
         vmess(R"({"v":"2","ps":"name","add":"a.example","port":"443","id":"uid","aid":0,"net":"grpc",
                   "path":"svc","tls":"tls","sni":"s.example","fp":"chrome","type":"none","alpn":"h2"})"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"a.example","port":443,
             "users":[{"id":"uid","alterId":0,"security":"auto"}]}]},
             "streamSettings":{"network":"grpc","security":"tls",
               "tlsSettings":{"serverName":"s.example","fingerprint":"chrome"},"grpcSettings":{"serviceName":"svc"}}})"},
        {"URL-safe alphabet without fill, ws, TLS in capitals, cipher, aid text",
         "vmess://" + base64UrlUnpadded(R"({"add":"h","port":8080,"id":"u","aid":"4","net":"ws","path":"/p?x=>>>",
                                            "host":"c","tls":"TLS","scy":"aes-128-gcm"})"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"h","port":8080,
             "users":[{"id":"u","alterId":4,"security":"aes-128-gcm"}]}]},
             "streamSettings":{"network":"ws","security":"tls","tlsSettings":{"serverName":""},
               "wsSettings":{"path":"/p?x=>>>","headers":{"Host":"c"}}}})"},
        {"members absent: defaults", vmess("{}"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"","port":0,
             "users":[{"id":"","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"unreadable numbers, reality never, float port truncated",
         vmess(R"({"port":8443.9,"aid":"x","tls":"reality","net":"xhttp","host":"h","mode":"m","id":null})"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"","port":8443,
             "users":[{"id":"","alterId":0,"security":"auto"}]}]},
             "streamSettings":{"network":"xhttp","xhttpSettings":{"host":"h","mode":"m"}}})"},
        {"numbers and booleans as texts", vmess(R"({"add":1.5,"port":"-1","id":true,"aid":2.0,"tls":["tls"]})"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"1.5","port":-1,
             "users":[{"id":"true","alterId":2,"security":"auto"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"upper-case scheme and remark after the payload", "VMESS://" + base64(R"({"port":1})") + "#name",
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"","port":1,
             "users":[{"id":"","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp"}})"},
        {"a stray byte in a member does not lose the link", vmess("{\"ps\":\"caf\xe9\",\"port\":2}"),
         R"({"protocol":"vmess","tag":"T","settings":{"vnext":[{"address":"","port":2,
             "users":[{"id":"","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp"}})"},
    };
    for (const auto& c : cases) expectOutbound(c);

    // These rows fix only the start of the message, because the rest is the decoder's own wording.
    // An empty payload is valid base64 for an empty text, so it fails at the JSON step. An array
    // or a string is well-formed JSON but still reported under "vmess json: ", since the payload
    // has to be an object.
    const struct {
        std::string link;
        std::string prefix;
    } errors[] = {
        {"vmess://@@@@", "vmess base64 decode: "},
        {"vmess://" + base64("not json"), "vmess json: "},
        {"vmess://" + base64("[1,2]"), "vmess json: "},
        {"vmess://" + base64("\"text\""), "vmess json: "},
        {"vmess://", "vmess json: "},
    };
    for (const auto& e : errors) {
        const auto outbound = parseShareURL(e.link, "T");
        ASSERT_FALSE(outbound) << e.link;
        EXPECT_TRUE(outbound.error().message.starts_with(e.prefix)) << e.link << ": " << outbound.error().message;
        EXPECT_GT(outbound.error().message.size(), e.prefix.size()) << "the decoder's reason is carried";
    }
}

// What stands before the @ is base64 of method and password, divided at the first colon:
// "aes-256-gcm:pa:ss" gives the password "pa:ss". The outbound has no streamSettings, and the
// query, with its plug-in options, is dropped.
TEST(ProxyShareLinks, Shadowsocks) {
    // The password "~~~" forces a character on which the two base64 alphabets differ: the bytes
    // "5:~" encode to "NTp-" in the URL-safe one and "NTp+" in the standard one. The failures show
    // the order of the checks. A missing @ is reported before the payload is looked at, and empty
    // credentials decode to an empty text that then lacks its colon.
    const LinkCase cases[] = {
        {"password with colons, remark", "ss://" + base64("aes-256-gcm:pa:ss") + "@h:8388#name",
         R"({"protocol":"shadowsocks","tag":"T","settings":{"servers":[{"address":"h","port":8388,
             "method":"aes-256-gcm","password":"pa:ss"}]}})"},
        {"URL-safe without fill; plug-in options dropped",
         "SS://" + base64UrlUnpadded("chacha20-ietf-poly1305:~~~") + "@h:1/?plugin=obfs-local%3Bobfs%3Dhttp",
         R"({"protocol":"shadowsocks","tag":"T","settings":{"servers":[{"address":"h","port":1,
             "method":"chacha20-ietf-poly1305","password":"~~~"}]}})"},
        {"no port", "ss://" + base64("m:p") + "@h",
         R"({"protocol":"shadowsocks","tag":"T","settings":{"servers":[{"address":"h","port":443,
             "method":"m","password":"p"}]}})"},
        {"no @", "ss://" + base64("m:p"), "error: invalid ss format"},
        {"no colon in the credentials", "ss://" + base64("method") + "@h:1", "error: invalid ss credentials format"},
        {"empty credentials", "ss://@h:1", "error: invalid ss credentials format"},
    };
    for (const auto& c : cases) expectOutbound(c);

    // Credentials written in the clear fail while decoding, since a colon belongs to neither
    // base64 alphabet. That is a different error from decoded credentials without a colon.
    const auto bad = parseShareURL("ss://m:p@h:1", "T");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("ss base64 decode: ")) << bad.error().message;
}

// The default port depends on the scheme: 1080 for the socks schemes, 80 for http and 443 for
// https. Only socks4 adds a "version". A stream section appears for https or when the security
// parameter is not empty, and its security is then "tls" whatever the parameter says, so
// security=reality and even security=none lead to TLS.
TEST(ProxyShareLinks, SocksAndHttp) {
    // In ":p@x@h:2" the last @ ends the user information, and its first colon parts an empty user
    // from the password "p@x". Without any @ there is no "users" member at all. With no sni,
    // tlsSettings stays an empty object, unlike trojan, which writes an empty serverName. The alpn
    // list keeps empty pieces: "h2,,http/1.1" gives three entries.
    const LinkCase cases[] = {
        {"socks5 without port or users", "socks5://h",
         R"({"protocol":"socks","tag":"T","settings":{"servers":[{"address":"h","port":1080}]}})"},
        {"socks4 with a user and no password", "socks4://user@h:1081",
         R"({"protocol":"socks","tag":"T","settings":{"version":"4",
             "servers":[{"address":"h","port":1081,"users":[{"user":"user","pass":""}]}]}})"},
        {"SOCKS4 in capitals", "SOCKS4://h:1",
         R"({"protocol":"socks","tag":"T","settings":{"version":"4","servers":[{"address":"h","port":1}]}})"},
        {"any security means tls; password after the first colon; not decoded",
         "socks://u:p:%40@h:1?security=reality&sni=s.example",
         R"({"protocol":"socks","tag":"T","settings":{"servers":[{"address":"h","port":1,
             "users":[{"user":"u","pass":"p:%40"}]}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"s.example"}}})"},
        {"user information up to the last @, password only", "socks5://:p@x@h:2#remark",
         R"({"protocol":"socks","tag":"T","settings":{"servers":[{"address":"h","port":2,
             "users":[{"user":"","pass":"p@x"}]}]}})"},
        {"unreadable port", "socks5://h:abc/",
         R"({"protocol":"socks","tag":"T","settings":{"servers":[{"address":"h","port":1080}]}})"},
        {"IPv6 literal without port", "socks5://[::1]",
         R"({"protocol":"socks","tag":"T","settings":{"servers":[{"address":"[::1]","port":1080}]}})"},
        {"https with a port and no parameters", "https://h:8443",
         R"({"protocol":"http","tag":"T","settings":{"servers":[{"address":"h","port":8443}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{}}})"},
        {"https without port", "HTTPS://h/",
         R"({"protocol":"http","tag":"T","settings":{"servers":[{"address":"h","port":443}]},
             "streamSettings":{"network":"tcp","security":"tls","tlsSettings":{}}})"},
        {"http without port", "http://h",
         R"({"protocol":"http","tag":"T","settings":{"servers":[{"address":"h","port":80}]}})"},
        {"http in capitals without port", "HTTP://h",
         R"({"protocol":"http","tag":"T","settings":{"servers":[{"address":"h","port":80}]}})"},
        {"http with security none still gets tls, with every tls member",
         "http://u:p@h:3128?security=none&sni=s&fp=chrome&alpn=h2,,http/1.1",
         R"({"protocol":"http","tag":"T","settings":{"servers":[{"address":"h","port":3128,
             "users":[{"user":"u","pass":"p"}]}]},
             "streamSettings":{"network":"tcp","security":"tls",
               "tlsSettings":{"serverName":"s","fingerprint":"chrome","alpn":["h2","","http/1.1"]}}})"},
    };
    for (const auto& c : cases) expectOutbound(c);
}

// A scheme counts only with its full "://" at the very start, so a leading space or a single slash
// makes the link unsupported. The message repeats the link unchanged, and the empty link leaves
// just the prefix.
TEST(ProxyShareLinks, DispatchFailsOnUnknownSchemes) {
    for (const std::string link : {"ftp://h", "", "vless:/id@h?", "hysteria2://x@h:1", " vless://id@h?"}) {
        const auto outbound = parseShareURL(link, "T");
        ASSERT_FALSE(outbound) << link;
        EXPECT_EQ(outbound.error().message, "unsupported link type: " + link);
    }
}

// Both alphabets and missing fill are accepted, and whitespace around the text is trimmed. Within
// it only line breaks are tolerated; a space, a dot, or data after the fill makes decoding fail.
TEST(ProxyShareLinks, Base64Decode) {
    // The rows fit a fill that is worked out from the trimmed length with inner line breaks
    // included. "aGVs\nbG8" has 8 characters, so nothing is added and the last group "bG8" stays
    // short: failure. With "\r\n\r\n" in between there are 11, one "=" is added and "hello" comes
    // out. In the same way "ab=" is completed to "ab==", whose first eight bits are 0x69, the
    // letter "i".
    const struct {
        const char* text;
        // Empty optional means that decoding must fail. An empty string would not do as the mark,
        // because the empty input decodes successfully to one.
        std::optional<std::string> decoded;
    } cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVsbG8", "hello"},
        {" \taGVsbG8=\r\n", "hello"},
        {"YQ", "a"},
        {"YWI", "ab"},
        {"YWI=", "ab"},
        {"", ""},
        {"+/8=", "\xfb\xff"},
        {"-_8", "\xfb\xff"},
        {"-_8=", "\xfb\xff"},
        {"YR==", "a"},  // stray low bits are ignored
        // Line breaks are skipped but count towards the fill.
        {"aGVs\r\n\r\nbG8=", "hello"},
        {"aGVs\nbG8=", std::nullopt},
        {"aGVsbG8=\n\n\naGVs", std::nullopt},
        {"aGVs\nbG8", std::nullopt},
        {"aGVs\r\n\r\nbG8", "hello"},
        {"a", std::nullopt},
        {"a===", std::nullopt},
        {"ab=c", std::nullopt},
        {"ab=", "i"},
        {"aGVsbG8=aGVs", std::nullopt},
        {"aGVs bG8=", std::nullopt},
        {"aGVs.bG8=", std::nullopt},
        {"====", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = zv::proxy::base64Decode(c.text);
        if (c.decoded) {
            ASSERT_TRUE(decoded) << '"' << c.text << "\": " << decoded.error().message;
            EXPECT_EQ(*decoded, *c.decoded) << '"' << c.text << '"';
        } else {
            EXPECT_FALSE(decoded) << '"' << c.text << "\" gave " << *decoded;
            // The check above does not stop the test, so error() is read only once it is known
            // that there is one.
            if (!decoded) {
                EXPECT_FALSE(decoded.error().message.empty());
            }
        }
    }
}

// Values get a deliberately small decoding: a plus and the upper-case escapes %2F, %3A and %3D are
// replaced, while %20, %41 and lower-case spellings pass through. Replacing the helper with a
// complete URL decoder would change these results and the link tables above.
TEST(ProxyShareLinks, UrlDecodeAndQuery) {
    // Stray percent signs must not swallow a following escape. In "%%3A2F" the first sign stays,
    // %3A becomes ":" and "2F" follows as plain text. In "%3%3DD" the broken "%3" stays and the
    // next three characters become "=".
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"a+b%3Dc%2fd", "a b=c%2fd"},
        {"%2F%3A%3D", "/:="},
        {"%2f%3a%3d%20%41", "%2f%3a%3d%20%41"},
        {"%%3A2F", "%:2F"},
        {"%3%3DD", "%3=D"},
        {"++", "  "},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::proxy::urlDecode(c.text), c.decoded) << c.text;

    using Q = zv::proxy::QueryMap;
    // An empty query gives no entries at all, rather than one entry with an empty key.
    EXPECT_EQ(zv::proxy::parseQueryString(""), Q{});
    // Traced piece by piece: "b" has no "=" and is dropped, "=e" is kept under the empty key,
    // "c=x=y" splits at its first "=", the second "a" replaces the first, "d=" stays as an empty
    // value, and %41 is not among the decoded escapes, so that key remains as written.
    EXPECT_EQ(zv::proxy::parseQueryString("a=1&b&=e&c=x=y&a=2&d=&%41=%2F"),
              (Q{{"a", "2"}, {"", "e"}, {"c", "x=y"}, {"d", ""}, {"%41", "/"}}));
}

// The remark goes first, so "?x=y" behind the # never becomes a parameter. User information is
// split but not decoded, which keeps "us%40er", while query values are decoded, which turns "a+b"
// into "a b". The brackets remain part of the host name.
TEST(ProxyShareLinks, ParseURLAndProxyFields) {
    const auto u = zv::proxy::parseURL("socks5://us%40er:pa:ss@[::1]:1080/?security=tls&sni=a+b#frag?x=y");
    EXPECT_EQ(u.scheme, "socks5");
    EXPECT_EQ(u.username, "us%40er");
    EXPECT_EQ(u.password, "pa:ss");
    EXPECT_EQ(u.hostname, "[::1]");
    EXPECT_EQ(u.port, 1080);
    EXPECT_EQ(u.query, (zv::proxy::QueryMap{{"security", "tls"}, {"sni", "a b"}}));

    // With nothing before "://" no scheme is recognised, and the marker stays in the host name.
    // The last colon still ends the host although "x" is no number, and the port then reads 0.
    const auto bare = zv::proxy::parseURL("://h:x#?a=b");
    EXPECT_EQ(bare.scheme, "");
    EXPECT_EQ(bare.hostname, "://h");
    EXPECT_EQ(bare.port, 0);
    EXPECT_TRUE(bare.query.empty());

    const struct {
        const char* link;
        std::int64_t port;
        bool https;
    } ports[] = {
        {"https://h", 443, true}, {"HtTpS://h:0", 443, true}, {"http://h", 80, false},
        {"socks://h", 1080, false}, {"socks4://h:7", 7, false}, {"x://h", 1080, false},
    };
    for (const auto& p : ports) {
        const auto parsed = zv::proxy::parseProxyURL(p.link);
        EXPECT_EQ(parsed.port, p.port) << p.link;
        EXPECT_EQ(parsed.isHTTPS, p.https) << p.link;
    }
    // The alpn value is still one comma-separated text at this stage; buildStreamSettings is what
    // makes a list of it.
    const auto fields = zv::proxy::parseProxyURL("https://u:p@h:1?security=s&sni=n&fp=f&alpn=a,b");
    EXPECT_EQ(fields.host, "h");
    EXPECT_EQ(fields.username, "u");
    EXPECT_EQ(fields.password, "p");
    EXPECT_EQ(fields.security, "s");
    EXPECT_EQ(fields.sni, "n");
    EXPECT_EQ(fields.fp, "f");
    EXPECT_EQ(fields.alpn, "a,b");
}

// The arguments are security, server name, fingerprint and alpn. An empty security yields the
// network alone, even with the other three filled in. Any other value, here "x", means TLS, and
// empty arguments are left out of tlsSettings. The expected texts are compared directly, so their
// members have to stand in sorted order.
TEST(ProxyShareLinks, BuildStreamSettings) {
    EXPECT_EQ(zv::compactJson(zv::proxy::buildStreamSettings("", "s", "f", "a")), R"({"network":"tcp"})");
    EXPECT_EQ(zv::compactJson(zv::proxy::buildStreamSettings("x", "", "", "")),
              R"({"network":"tcp","security":"tls","tlsSettings":{}})");
    EXPECT_EQ(zv::compactJson(zv::proxy::buildStreamSettings("tls", "s", "f", "a,b")),
              R"({"network":"tcp","security":"tls","tlsSettings":{"alpn":["a","b"],"fingerprint":"f","serverName":"s"}})");
}

// These two conversions take whatever JSON type a member has and report no failure: what cannot be
// read as an integer becomes 0, and null becomes an empty text.
TEST(ProxyShareLinks, Coercions) {
    // A text counts as an integer only as a whole, so "4x" gives 0 and not 4. Fractions are cut
    // towards zero, -1.5 to -1, and 1e21 gives 0 because it lies beyond the 64-bit range of about
    // 9.2e18. Booleans have a text but no integer. Float texts have neither exponent nor trailing
    // ".0": 443.0 is "443", and 5e-324 needs 323 zeros after the point before its 5.
    const struct {
        json value;
        std::string text;
        std::int64_t integer;
    } cases[] = {
        {json(nullptr), "", 0},
        {json("443"), "443", 443},
        {json("-7"), "-7", -7},
        {json("4x"), "4x", 0},
        {json(""), "", 0},
        {json(443), "443", 443},
        {json(-2), "-2", -2},
        {json(1.5), "1.5", 1},
        {json(-1.5), "-1.5", -1},
        {json(443.0), "443", 443},
        {json(1e21), "1000000000000000000000", 0},
        {json(0.000001), "0.000001", 0},
        {json(1e23), "99999999999999991611392", 0},  // the double's exact value, no zero padding
        {json(0.1), "0.1", 0},
        {json(-0.0), "-0", 0},
        {json(5e-324), "0." + std::string(323, '0') + "5", 0},
        {json(0x1p-1017), "0." + std::string(306, '0') + "7120236347223045", 0},  // a power of two
        {json(0.3000000000000001), "0.3000000000000001", 0},
        {json(true), "true", 0},
        {json(false), "false", 0},
        {json::array({"tls"}), "[\"tls\"]", 0},
        {json::object({{"a", 1}}), "{\"a\":1}", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::proxy::toString(&c.value), c.text) << c.value.dump();
        EXPECT_EQ(zv::proxy::toInt(&c.value), c.integer) << c.value.dump();
    }
    // A null pointer, as distinct from a JSON null, gives the same empty results.
    EXPECT_EQ(zv::proxy::toString(nullptr), "");
    EXPECT_EQ(zv::proxy::toInt(nullptr), 0);
}

// Floats come out as the standard library's shortest fixed form would write them: checked
// against it over every power of two with its neighbours and a spread of bit patterns.
TEST(ProxyShareLinks, FloatTextsMatchTheShortestFixedForm) {
    const auto shortestFixed = [](double value) {
        // The buffer has room to spare: the largest double has 309 digits before the point, and
        // -5e-324 takes 327 characters.
        std::array<char, 400> buffer{};
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
        // to_chars writes no terminating zero, so the end of the text has to come from the
        // returned pointer.
        return std::string(buffer.data(), written.ptr);
    };
    std::vector<double> values;
    // From the smallest subnormal, 2^-1074, up to the largest finite power of two, 2^1023. Powers
    // of two are the delicate values for shortest output, since for normal numbers the gap to the
    // neighbour below is half the gap above.
    for (int exponent = -1074; exponent <= 1023; ++exponent) {
        const double power = std::ldexp(1.0, exponent);
        // At the top exponent 2 * power overflows to infinity, which is still a valid direction
        // for nextafter and gives the next finite double. At the bottom the lower neighbour is
        // zero.
        values.insert(values.end(), {power, -power, std::nextafter(power, 0.0), std::nextafter(power, 2 * power)});
    }
    // The fixed start makes each run test the same values, so a mismatch can be repeated. The
    // unsigned arithmetic below wraps modulo 2^64 by definition.
    std::uint64_t state = 0x9e3779b97f4a7c15;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;  // any fixed spread of bit patterns will do
        double value;
        std::memcpy(&value, &state, sizeof value);
        // Some bit patterns are infinities or NaNs, which have no fixed decimal form to compare.
        if (std::isfinite(value)) values.push_back(value);
        // The shift leaves 24 bits, so these values run from 0 to 16777.215 with at most three
        // decimals.
        values.push_back(static_cast<double>(state >> 40) / 1000.0);  // short decimals like 12345.678
    }
    for (const double value : values) {
        const json number(value);
        // Stops at the first mismatch instead of reporting thousands, and prints the value in
        // hexadecimal so that the exact double can be rebuilt.
        ASSERT_EQ(zv::proxy::toString(&number), shortestFixed(value)) << std::hexfloat << value;
    }
}

}  // namespace
