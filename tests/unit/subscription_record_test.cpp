#include "common/json.h"
#include "history/blobs.h"
#include "proxy/subscription_record.h"
#include "proxy/subscription_refresh.h"
#include "proxy/xray_documents.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using nlohmann::json;
using zv::proxy::SubscriptionRecord;
using zv::proxy::SubscriptionRecords;
using zv::testing::spit;
using zv::testing::TempDir;

constexpr const char* kServerA = "vless://11111111-1111-1111-1111-111111111111@a.example:443?security=tls#A";
constexpr const char* kServerB = "trojan://secret@b.example:8443#B";
constexpr const char* kServerC = "ss://YWVzLTEyOC1nY206cGFzcw@c.example:8388#C";

class SubscriptionRecordFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(xray_);
        std::filesystem::create_directories(dir_);
        spit(xray_ + "/sub1_config.json", "{}");
    }
    std::string recordText(const std::string& name, const std::string& document) const {
        return json{{"name", name}, {"document", document}, {"addresses", {"https://p.example/s?token=T"}},
                    {"strategy", "leastPing"}, {"mode", "balancer"}, {"documentHash", "h"}, {"servers", "all"}}
            .dump();
    }

    TempDir tmp_;
    std::string xray_ = tmp_ / "xray";
    std::string dir_ = tmp_ / "records";
    SubscriptionRecords records_{dir_, xray_};
};

TEST_F(SubscriptionRecordFiles, ReadsOnlyRecordsOfItsOwnInterfaceAndDocument) {
    const std::string own = xray_ + "/sub1_config.json";
    struct Case {
        const char* what;
        std::string file;  // content of records/<name>.json; empty: no file
        std::string name;
        bool read;
    };
    const Case cases[] = {
        {"a sound record", recordText("sub1", own), "sub1", true},
        {"no record", "", "sub1", false},
        {"not JSON", "{\"name\": \"sub1\",", "sub1", false},
        {"not an object", "[1, 2]", "sub1", false},
        {"names another interface", recordText("other", own), "sub1", false},
        {"document outside the Xray directory", recordText("sub1", "/etc/passwd"), "sub1", false},
        {"document reached through ..", recordText("sub1", xray_ + "/../records/sub1_config.json"), "sub1", false},
        {"the interface's document is gone", recordText("gone", xray_ + "/gone_config.json"), "gone", false},
        {"a name that is no interface name", recordText("../x", own), "../x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        if (!c.file.empty()) spit(dir_ + "/" + c.name + ".json", c.file);
        EXPECT_EQ(records_.read(c.name).has_value(), c.read);
    }
}

TEST_F(SubscriptionRecordFiles, WrittenRecordReadsBackAndRemoves) {
    SubscriptionRecord record;
    record.name = "sub1";
    record.addresses = {"https://p.example/s?token=T", "https://q.example/x"};
    record.extraLinks = {kServerC};
    record.strategy = "random";
    record.mode = "balancer";
    record.allServers = false;
    record.chosen = {"id1", "id2"};
    record.documentHash = "abc";
    record.lastRefresh = 1700000000;
    record.lastOutcome = "без изменений";
    ASSERT_TRUE(records_.write(record));

    const auto back = records_.read("sub1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->addresses, record.addresses);
    EXPECT_EQ(back->extraLinks, record.extraLinks);
    EXPECT_EQ(back->strategy, "random");
    EXPECT_FALSE(back->allServers);
    EXPECT_EQ(back->chosen, record.chosen);
    EXPECT_EQ(back->documentHash, "abc");
    EXPECT_EQ(back->lastRefresh, 1700000000);
    EXPECT_EQ(back->lastOutcome, "без изменений");

    ASSERT_TRUE(records_.remove("sub1"));
    EXPECT_FALSE(records_.read("sub1"));
}

TEST(SubscriptionServerIdentity, IgnoresTheRemarkOnly) {
    const auto identity = [](const std::string& link) { return zv::proxy::serverIdentity(link).value_or("bad"); };
    EXPECT_EQ(identity(kServerA), identity(std::string(kServerA) + "-renamed"));
    EXPECT_EQ(identity(kServerB), identity("trojan://secret@b.example:8443#<b>новое имя</b>"));
    EXPECT_NE(identity(kServerB), identity("trojan://other@b.example:8443#B"));
    EXPECT_NE(identity(kServerB), identity("trojan://secret@b.example:9443#B"));
    EXPECT_NE(identity(kServerB), identity("trojan://secret@c.example:8443#B"));
    EXPECT_NE(identity(kServerA), identity(kServerB));
    EXPECT_FALSE(zv::proxy::serverIdentity("vmess://not-base64!"));
}

TEST(SubscriptionHost, LeavesOutPathQueryAndCredentials) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://p.example/sub/private-token?key=T", "p.example"},
        {"http://p.example:8080/s", "p.example"},
        {"https://user:secret@p.example/s", "?"},  // refused by the client too: nothing of it is shown
        {"not an address", "?"},
    };
    for (const auto& [address, host] : cases) EXPECT_EQ(zv::proxy::subscriptionHost(address), host) << address;
}

TEST(SubscriptionChoice, KeepsPastedLinksAndTickedServers) {
    SubscriptionRecord all;
    all.extraLinks = {kServerC};
    EXPECT_EQ(zv::proxy::chooseServers(all, {kServerA, kServerB}),
              (std::vector<std::string>{kServerC, kServerA, kServerB}));

    SubscriptionRecord picked;
    picked.allServers = false;
    picked.chosen = {*zv::proxy::serverIdentity(kServerB)};
    const std::string renamedB = "trojan://secret@b.example:8443#renamed";
    EXPECT_EQ(zv::proxy::chooseServers(picked, {kServerA, renamedB, "vmess://broken"}),
              (std::vector<std::string>{renamedB}));
    EXPECT_TRUE(zv::proxy::chooseServers(picked, {kServerA}).empty());

    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back("trojan://p" + std::to_string(i) + "@h.example:443");
    EXPECT_EQ(zv::proxy::chooseServers(all, many).size(), zv::proxy::kMaxBalancerOutbounds);
}

TEST(SubscriptionRebuild, KeepsTheInboundAndComparesAsStored) {
    const auto original = zv::proxy::generateBalancedConfig({kServerA, kServerB}, "sub1", 20005, "sub1", "pw1234", "leastPing");
    ASSERT_TRUE(original);
    const auto stored = zv::proxy::storedForm(*original);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("\"routing\""), std::string::npos);

    SubscriptionRecord record;
    record.name = "sub1";
    record.mode = "balancer";
    record.strategy = "leastPing";
    // The same servers give the same bytes: nothing to write.
    const auto same = zv::proxy::rebuildDocument(record, {kServerA, kServerB}, *stored);
    ASSERT_TRUE(same);
    EXPECT_EQ(zv::proxy::storedForm(*same).value_or(""), *stored);

    const auto changed = zv::proxy::rebuildDocument(record, {kServerB, kServerC}, *stored);
    ASSERT_TRUE(changed);
    const json doc = json::parse(*changed);
    const json& inbound = doc["inbounds"][0];
    EXPECT_EQ(inbound["port"], 20005);
    EXPECT_EQ(inbound["tag"], "sub1");
    EXPECT_EQ(inbound["settings"]["accounts"][0], (json{{"user", "sub1"}, {"pass", "pw1234"}}));
    EXPECT_EQ(doc["outbounds"].size(), 2u);

    record.mode = "simple";
    const auto single = zv::proxy::rebuildDocument(record, {"vmess://broken", kServerC, kServerA}, *stored);
    ASSERT_TRUE(single);
    EXPECT_EQ(json::parse(*single)["outbounds"].size(), 1u);
    EXPECT_EQ(json::parse(*single)["outbounds"][0]["protocol"], "shadowsocks");

    EXPECT_FALSE(zv::proxy::rebuildDocument(record, {kServerA}, "{\"inbounds\": []}"));
}

}  // namespace
