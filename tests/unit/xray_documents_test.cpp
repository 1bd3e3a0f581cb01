#include "proxy/xray_documents.h"

#include "build_settings.h"
#include "common/json.h"
#include "common/commands.h"
#include "support/base64.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zv::proxy::generateBalancedConfig;
using zv::proxy::generateJSONFromLink;

json parsed(const zv::Result<std::string>& text) {
    EXPECT_TRUE(text) << text.error().message;
    return text ? json::parse(*text) : json();
}

std::vector<std::string> tagsOf(const json& outbounds) {
    std::vector<std::string> tags;
    for (const auto& outbound : outbounds) tags.push_back(outbound.at("tag"));
    return tags;
}

TEST(ProxyXrayDocuments, SingleServerDocumentByteForByte) {
    const auto text = generateJSONFromLink("Proxy2", "vless://id@h.example:443?security=tls&sni=s.example&type=ws&path=%2Fa", 1302,
                                           "Proxy2", "pw<&>");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({
  "inbounds": [
    {
      "port": 1302,
      "protocol": "socks",
      "settings": {
        "accounts": [
          {
            "pass": "pw\u003c\u0026\u003e",
            "user": "Proxy2"
          }
        ],
        "auth": "password",
        "udp": true
      },
      "tag": "Proxy2"
    }
  ],
  "log": {
    "loglevel": "none"
  },
  "outbounds": [
    {
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "h.example",
            "port": 443,
            "users": [
              {
                "encryption": "none",
                "id": "id"
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "ws",
        "security": "tls",
        "tlsSettings": {
          "serverName": "s.example"
        },
        "wsSettings": {
          "path": "/a"
        }
      },
      "tag": "Proxy2"
    }
  ]
})");
}

TEST(ProxyXrayDocuments, InboundAuthNeedsUserAndPassword) {
    const struct {
        const char* user;
        const char* password;
        const char* settings;
    } cases[] = {
        {"u", "p", R"({"accounts":[{"pass":"p","user":"u"}],"auth":"password","udp":true})"},
        {"u", "", R"({"auth":"noauth","udp":true})"},
        {"", "p", R"({"auth":"noauth","udp":true})"},
    };
    for (const auto& c : cases) {
        const json doc = parsed(generateJSONFromLink("N", "socks5://h:1", 1300, c.user, c.password));
        EXPECT_EQ(zv::compactJson(doc["inbounds"][0]["settings"]), c.settings) << c.user << "/" << c.password;
        EXPECT_FALSE(doc["inbounds"][0].contains("listen"));
    }
}

TEST(ProxyXrayDocuments, SingleLinkErrorsComeBackUnchanged) {
    const struct {
        const char* link;
        const char* error;
    } cases[] = {
        {"vless://id@h:1", "invalid vless format"},
        {"trojan://h", "invalid trojan format"},
        {"ftp://h", "unsupported link type: ftp://h"},
    };
    for (const auto& c : cases) {
        const auto text = generateJSONFromLink("N", c.link, 1300, "N", "p");
        ASSERT_FALSE(text) << c.link;
        EXPECT_EQ(text.error().message, c.error);
    }
}

TEST(ProxyXrayDocuments, BalancerDocumentByteForByte) {
    const auto text = generateBalancedConfig({"socks5://a:1", "http://b:2"}, "B", 1305, "B", "", "leastPing");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({
  "inbounds": [
    {
      "port": 1305,
      "protocol": "socks",
      "settings": {
        "auth": "noauth",
        "udp": true
      },
      "tag": "B"
    }
  ],
  "log": {
    "loglevel": "none"
  },
  "observatory": {
    "probeInterval": "30s",
    "probeUrl": ")" + std::string(zv::settings::kXrayProbeUrl) + R"(",
    "subjectSelector": [
      "B-0",
      "B-1"
    ]
  },
  "outbounds": [
    {
      "protocol": "socks",
      "settings": {
        "servers": [
          {
            "address": "a",
            "port": 1
          }
        ]
      },
      "tag": "B-0"
    },
    {
      "protocol": "http",
      "settings": {
        "servers": [
          {
            "address": "b",
            "port": 2
          }
        ]
      },
      "tag": "B-1"
    }
  ],
  "routing": {
    "balancers": [
      {
        "selector": [
          "B-0",
          "B-1"
        ],
        "strategy": {
          "type": "leastPing"
        },
        "tag": "balancer-B"
      }
    ],
    "domainStrategy": "AsIs",
    "rules": [
      {
        "balancerTag": "balancer-B",
        "inboundTag": [
          "B"
        ],
        "type": "field"
      }
    ]
  }
})");
}

TEST(ProxyXrayDocuments, BalancerTagsCountFailedLinks) {
    const json doc = parsed(generateBalancedConfig({"vless://broken", "socks5://a:1", "trojan://p@b:2"}, "N", 1301, "N",
                                                   "p", "roundRobin"));
    using V = std::vector<std::string>;
    EXPECT_EQ(tagsOf(doc["outbounds"]), (V{"N-1", "N-2"}));
    EXPECT_EQ(doc["routing"]["balancers"][0]["selector"], json(V{"N-1", "N-2"}));
    EXPECT_EQ(doc["routing"]["balancers"][0]["strategy"], json({{"type", "roundRobin"}}));
    EXPECT_FALSE(doc.contains("observatory"));
}

TEST(ProxyXrayDocuments, ObservatoryOnlyForMeasuringStrategies) {
    const struct {
        const char* strategy;
        bool observatory;
    } cases[] = {{"leastPing", true}, {"leastLoad", true}, {"random", false}, {"roundRobin", false}, {"LeastPing", false}};
    for (const auto& c : cases) {
        const json doc = parsed(generateBalancedConfig({"socks5://a:1", "socks5://b:1"}, "N", 1301, "N", "p", c.strategy));
        EXPECT_EQ(doc.contains("observatory"), c.observatory) << c.strategy;
        EXPECT_EQ(doc["routing"]["balancers"][0]["strategy"]["type"], c.strategy);
        if (c.observatory) {
            EXPECT_EQ(doc["observatory"]["probeInterval"], "30s");
            EXPECT_EQ(doc["observatory"]["subjectSelector"], json({"N-0", "N-1"}));
            EXPECT_TRUE(doc["observatory"]["probeUrl"].get<std::string>().starts_with("https://"));
        }
    }
}

TEST(ProxyXrayDocuments, BalancerStopsAtTwoHundredOutbounds) {
    std::vector<std::string> links;
    for (int i = 0; i < 250; ++i) links.push_back(i == 220 ? "vless://never-parsed" : "socks5://h" + std::to_string(i) + ":1");
    const json doc = parsed(generateBalancedConfig(links, "N", 1301, "N", "p", "random"));
    const auto tags = tagsOf(doc["outbounds"]);
    ASSERT_EQ(tags.size(), zv::proxy::kMaxBalancerOutbounds);
    EXPECT_EQ(tags.front(), "N-0");
    EXPECT_EQ(tags.back(), "N-199");
    EXPECT_EQ(doc["outbounds"].back()["settings"]["servers"][0]["address"], "h199");

    // With failures among the first links, the cap still counts outbounds, not positions.
    links.insert(links.begin(), "ftp://x");
    const json shifted = parsed(generateBalancedConfig(links, "N", 1301, "N", "p", "random"));
    const auto shiftedTags = tagsOf(shifted["outbounds"]);
    ASSERT_EQ(shiftedTags.size(), zv::proxy::kMaxBalancerOutbounds);
    EXPECT_EQ(shiftedTags.front(), "N-1");
    EXPECT_EQ(shiftedTags.back(), "N-200");
}

TEST(ProxyXrayDocuments, BalancerWithoutAnyGoodLink) {
    const struct {
        std::vector<std::string> links;
        const char* error;
    } cases[] = {
        {{"a", "vless://x", "trojan://x", "ss://x", "vmess://!"}, "не удалось распарсить ни одну ссылку из 5 (пропущено: 5)"},
        {{}, "не удалось распарсить ни одну ссылку из 0 (пропущено: 0)"},
    };
    for (const auto& c : cases) {
        const auto text = generateBalancedConfig(c.links, "N", 1301, "N", "p", "random");
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().message, c.error);
    }
}

TEST(ProxyXrayDocuments, RoutingSelectorSkipsTagsThatAreNotTexts) {
    const std::vector<json> outbounds = {json{{"tag", "a"}}, json{{"tag", 5}}, json::object(), json{{"tag", "b"}}};
    EXPECT_EQ(zv::compactJson(zv::proxy::createBalancerRouting(outbounds, "N", "random")),
              R"({"balancers":[{"selector":["a","b"],"strategy":{"type":"random"},"tag":"balancer-N"}],)"
              R"("domainStrategy":"AsIs","rules":[{"balancerTag":"balancer-N","inboundTag":["N"],"type":"field"}]})");
}

TEST(ProxyXrayDocuments, PasswordsAreLettersAndDigits) {
    const struct {
        int requested;
        std::size_t length;
    } cases[] = {{0, 6}, {-3, 6}, {1, 1}, {6, 6}, {64, 64}};
    std::set<std::string> seen;
    for (const auto& c : cases) {
        const auto password = zv::proxy::generateProxyPassword(c.requested);
        ASSERT_TRUE(password) << password.error().message;
        EXPECT_EQ(password->size(), c.length) << c.requested;
        EXPECT_TRUE(std::ranges::all_of(*password, [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); }))
            << *password;
        if (c.length == 64) seen.insert(*password);
    }
    const auto again = zv::proxy::generateProxyPassword(64);
    ASSERT_TRUE(again);
    EXPECT_FALSE(seen.contains(*again)) << "two 64-character passwords alike";
}

// A real core of the same family must accept what we generate. Debian's v2ray (4.34)
// knows neither reality, xhttp nor grpc, so those stay out of this check.
TEST(ProxyXrayDocuments, AcceptedByV2Ray) {
    const std::string v2ray = "/usr/bin/v2ray";
    if (::access(v2ray.c_str(), X_OK) != 0) GTEST_SKIP() << "v2ray is not installed (tools/deps.sh installs it)";
    const std::string vmess =
        "vmess://" + zv::testing::base64(R"({"add":"v.example","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
                                         R"("aid":"0","net":"ws","path":"/vm","host":"cdn.example","tls":"tls","sni":"v.example"})");
    const std::vector<std::string> links = {
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@l.example:443?security=tls&sni=l.example&fp=chrome&alpn=h2,http/1.1",
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@l.example:443?security=tls&type=ws&path=%2Fws&host=cdn.example",
        vmess,
        "trojan://secret@t.example:443?sni=t.example",
        "ss://" + zv::testing::base64("aes-256-gcm:secret") + "@s.example:8388",
        "socks5://user:pass@k.example:1080",
        "socks4://k.example:1080",
        "http://user:pass@p.example:3128",
        "https://p.example:8443?sni=p.example",
    };
    zv::testing::TempDir dir;
    std::vector<std::pair<std::string, std::string>> documents;  // what, text
    for (std::size_t i = 0; i < links.size(); ++i) {
        const auto text = generateJSONFromLink("Proxy0", links[i], 1300, "Proxy0", "pw");
        ASSERT_TRUE(text) << links[i] << ": " << text.error().message;
        documents.emplace_back(links[i], *text);
    }
    for (const char* strategy : {"random", "leastPing"}) {
        const auto text = generateBalancedConfig(links, "Proxy1", 1301, "Proxy1", "pw", strategy);
        ASSERT_TRUE(text) << text.error().message;
        documents.emplace_back(std::string("balancer ") + strategy, *text);
    }
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string file = dir / ("doc" + std::to_string(i) + ".json");
        zv::testing::spit(file, documents[i].second);
        const auto result = zv::testing::runTask(zv::executeCommand(v2ray, {"-test", "-config", file}));
        EXPECT_FALSE(result.error) << documents[i].first << "\n" << result.output << "\n" << documents[i].second;
    }
}

}  // namespace
