#include "daemon/zvcore_config.h"

#include "support/tables.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using zv::daemon::ZvCoreConfig;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;

const char* const kFallbackFile =
    "autoStart=true\n"
    "watchlistPath=/opt/etc/Zelvora/domain.conf\n"
    "clearIPSet=true\n"
    "IpsetEnableTimeout=true\n"
    "IpsetTimeout=21600\n"
    "CIDR=true\n"
    "CIDRfile=/opt/etc/Zelvora/ip.list\n"
    "log=off\n"
    "logfile=/opt/var/log/LOGzvcore.log\n"
    "DirectRouteEnabled=true\n"
    "InterfaceFwMarkStart=12289\n"
    "InterfaceTableStart=301\n"
    "GlobalRouting=false\n"
    "ConntrackFlush=true\n"
    "PolicyOrder=Zelvora";

TEST(ZvCoreConfigLoad, MissingFileGivesFallbacksWithoutError) {
    TempDir tmp;
    auto load = zv::daemon::loadZvCoreConfig(tmp / "zvcore.conf");
    EXPECT_FALSE(load.error);
    EXPECT_EQ(load.config, ZvCoreConfig{});
    EXPECT_EQ(load.config.policyOrder, "Zelvora");
    EXPECT_TRUE(load.config.geoIPFiles.empty());
    EXPECT_TRUE(load.config.geoSiteFiles.empty());
    // The page's form falls back to the same values (the node test reads this table too).
    const auto table = zv::testing::readTable("zvcore_defaults.json");
    EXPECT_EQ(nlohmann::json(zv::daemon::zvCoreConfigToJson(load.config)), table["defaults"]);
}

// Each case is one file; `key` names the JSON member that must hold `expected`.
TEST(ZvCoreConfigLoad, ReadsLines) {
    using J = nlohmann::ordered_json;
    struct Case {
        const char* file;
        const char* key;
        J expected;
    } cases[] = {
        {"CIDR = Yes", "CIDR", true},
        {"CIDR=enabled", "CIDR", false},
        {"CIDR=", "CIDR", false},
        {"clearIPSet=ON\r\n", "clearIPSet", true},
        {"IpsetEnableTimeout=1", "ipsetEnableTimeout", true},
        {"ConntrackFlush=no", "conntrackFlush", false},
        {"DirectRouteEnabled=0", "directRouteEnabled", false},
        {"GlobalRouting=TRUE", "globalRouting", true},
        {"autostart=false", "autoStart", true},  // key case matters
        {"AutoStart=false", "autoStart", true},
        {"autoStart=false", "autoStart", false},
        {"IpsetTimeout=abc", "ipsetTimeout", 21600},
        {"IpsetTimeout=-5", "ipsetTimeout", -5},
        {"IpsetTimeout=+0", "ipsetTimeout", 0},
        {"IpsetTimeout=99999999999999999999", "ipsetTimeout", 21600},
        {"InterfaceTableStart=1.5", "interfaceTableStart", 301},
        {"InterfaceFwMarkStart=0x3001", "interfaceFwMarkStart", 12289},
        {"InterfaceFwMarkStart=-1", "interfaceFwMarkStart", -1},
        {"keeneticWebPort=8080", "keeneticWebPort", 8080},
        {"keeneticWebPort=80x", "keeneticWebPort", 0},
        {"KeeneticWebPort=8080", "keeneticWebPort", 0},
        {"log=a=b", "log", "a=b"},
        {"logfile=", "logfile", ""},
        {"CIDRfile= /x/ip list # not a comment ", "CIDRfile", "/x/ip list # not a comment"},
        {"cidrfile=/x", "CIDRfile", "/opt/etc/Zelvora/ip.list"},
        {"watchlistPath\nwatchlistPath=/a\nwatchlistPath=/b", "watchlistPath", "/b"},
        {"   # watchlistPath=/c", "watchlistPath", "/opt/etc/Zelvora/domain.conf"},
        {"PolicyOrder=", "policyOrder", ""},
        {"GeoIPFile=/a\nGeoIPFile=/a\nGeoIPFile=\nGeoIPFile= /b ", "geoIPFiles", J::array({"/a", "/a", "/b"})},
        {"GeoSiteFile=/s\nGeoIPFile=/i", "geoSiteFiles", J::array({"/s"})},
        {"GeoIPFile=", "geoIPFiles", J::array()},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        spit(tmp / "zvcore.conf", c.file);
        auto load = zv::daemon::loadZvCoreConfig(tmp / "zvcore.conf");
        EXPECT_FALSE(load.error) << c.file;
        EXPECT_EQ(zv::daemon::zvCoreConfigToJson(load.config)[c.key], c.expected) << c.file;
    }
}

TEST(ZvCoreConfigLoad, OverLongLineStopsReadingButKeepsEarlierFields) {
    TempDir tmp;
    spit(tmp / "zvcore.conf",
         "autoStart=false\nIpsetTimeout=60\nlog=" + std::string(65536, 'x') + "\nPolicyOrder=late\nGeoIPFile=/late");
    auto load = zv::daemon::loadZvCoreConfig(tmp / "zvcore.conf");
    ASSERT_TRUE(load.error);
    EXPECT_NE(load.error->message.find("line too long"), std::string::npos) << load.error->message;
    EXPECT_FALSE(load.config.autoStart);
    EXPECT_EQ(load.config.ipsetTimeout, 60);
    EXPECT_EQ(load.config.log, "off");
    EXPECT_EQ(load.config.policyOrder, "Zelvora");
    EXPECT_TRUE(load.config.geoIPFiles.empty());
}

TEST(ZvCoreConfigSave, FallbackRecordIsWrittenByteExact) {
    TempDir tmp;
    ASSERT_TRUE(zv::daemon::saveZvCoreConfig(ZvCoreConfig{}, tmp / "Zelvora/zvcore.conf"));
    EXPECT_EQ(slurp(tmp / "Zelvora/zvcore.conf"), kFallbackFile);
}

TEST(ZvCoreConfigSave, ListsSkipBlankEntriesAndPortOnlyWhenPositive) {
    TempDir tmp;
    ZvCoreConfig config;
    config.geoIPFiles = {"/g/geoip.dat", "", " /g/raw.dat"};
    config.geoSiteFiles = {"  ", "/g/geosite.dat"};
    config.policyOrder = "";
    config.keeneticWebPort = 8080;
    ASSERT_TRUE(zv::daemon::saveZvCoreConfig(config, tmp / "zvcore.conf"));
    std::string text = slurp(tmp / "zvcore.conf");
    const std::string tail =
        "ConntrackFlush=true\n"
        "GeoIPFile=/g/geoip.dat\n"
        "GeoIPFile= /g/raw.dat\n"
        "GeoSiteFile=/g/geosite.dat\n"
        "PolicyOrder=\n"
        "keeneticWebPort=8080";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    config.keeneticWebPort = -1;
    ASSERT_TRUE(zv::daemon::saveZvCoreConfig(config, tmp / "zvcore.conf"));
    EXPECT_EQ(slurp(tmp / "zvcore.conf").find("keeneticWebPort"), std::string::npos);
}

TEST(ZvCoreConfigSave, RoundTripsEveryField) {
    TempDir tmp;
    ZvCoreConfig config{
        .watchlistPath = "/w/domain.conf",
        .clearIPSet = false,
        .ipsetEnableTimeout = false,
        .ipsetTimeout = -7,
        .cidr = false,
        .cidrFile = "/w/ip=list#1",
        .directRouteEnabled = false,
        .interfaceFwMarkStart = 1,
        .interfaceTableStart = 2,
        .autoStart = false,
        .log = "file",
        .logFile = "/w/log",
        .globalRouting = true,
        .conntrackFlush = false,
        .geoIPFiles = {"/a", "/a"},
        .geoSiteFiles = {"/s"},
        .policyOrder = "Work,Zelvora",
        .keeneticWebPort = 81,
    };
    ASSERT_TRUE(zv::daemon::saveZvCoreConfig(config, tmp / "zvcore.conf"));
    auto load = zv::daemon::loadZvCoreConfig(tmp / "zvcore.conf");
    EXPECT_FALSE(load.error);
    EXPECT_EQ(load.config, config);
}

TEST(ZvCoreConfigSave, RefusesLineBreaksThatWouldInjectSettings) {
    TempDir tmp;
    spit(tmp / "zvcore.conf", "old");
    for (auto mutate : std::initializer_list<void (*)(ZvCoreConfig&)>{
             [](ZvCoreConfig& c) { c.policyOrder = "a\nautoStart=false"; },
             [](ZvCoreConfig& c) { c.geoSiteFiles = {"/x\nGeoIPFile=/evil"}; },
             [](ZvCoreConfig& c) { c.watchlistPath = "/w\n"; },
         }) {
        ZvCoreConfig config;
        mutate(config);
        auto saved = zv::daemon::saveZvCoreConfig(config, tmp / "zvcore.conf");
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().message.find("line breaks are not allowed"), std::string::npos);
        EXPECT_EQ(slurp(tmp / "zvcore.conf"), "old");
    }
}

TEST(ZvCoreConfigValidate, ChecksInOrder) {
    struct Case {
        const char* name;
        void (*mutate)(ZvCoreConfig&);
        const char* expected;  // nullptr: valid
    } cases[] = {
        {"fallbacks", [](ZvCoreConfig&) {}, nullptr},
        {"empty watchlist, also bad marks",
         [](ZvCoreConfig& c) {
             c.watchlistPath = "";
             c.interfaceFwMarkStart = 0;
         },
         "invalid watchlist path: path must be absolute"},
        {"relative log file only matters for file mode",
         [](ZvCoreConfig& c) {
             c.log = "console";
             c.logFile = "rel";
         },
         nullptr},
        {"relative log file",
         [](ZvCoreConfig& c) {
             c.log = "file";
             c.logFile = "rel";
             c.cidrFile = "";
         },
         "invalid log file path: path must be absolute"},
        {"CIDR off ignores its path",
         [](ZvCoreConfig& c) {
             c.cidr = false;
             c.cidrFile = "";
         },
         nullptr},
        {"CIDR file", [](ZvCoreConfig& c) { c.cidrFile = "ip.list"; }, "invalid CIDR file path: path must be absolute"},
        {"zero timeout", [](ZvCoreConfig& c) { c.ipsetTimeout = 0; }, nullptr},
        {"negative timeout unused",
         [](ZvCoreConfig& c) {
             c.ipsetEnableTimeout = false;
             c.ipsetTimeout = -5;
         },
         nullptr},
        {"negative timeout",
         [](ZvCoreConfig& c) {
             c.ipsetTimeout = -5;
             c.geoIPFiles = {"rel"};
         },
         "ipset timeout cannot be negative"},
        {"geoip numbering",
         [](ZvCoreConfig& c) {
             c.geoIPFiles = {"/a", "rel"};
             c.geoSiteFiles = {"rel"};
         },
         "invalid GeoIP file path [2]: path must be absolute"},
        {"geosite numbering counts empty entries",
         [](ZvCoreConfig& c) { c.geoSiteFiles = {"", " ", "rel/x.dat"}; },
         "invalid GeoSite file path [3]: path must be absolute"},
        {"untrimmed entry is checked",
         [](ZvCoreConfig& c) { c.geoSiteFiles = {" /abs.dat"}; },
         "invalid GeoSite file path [1]: path must be absolute"},
        {"fwmark",
         [](ZvCoreConfig& c) {
             c.interfaceFwMarkStart = 0;
             c.interfaceTableStart = 0;
         },
         "InterfaceFwMarkStart must be positive"},
        {"table", [](ZvCoreConfig& c) { c.interfaceTableStart = -1; }, "InterfaceTableStart must be positive"},
    };
    for (const auto& c : cases) {
        ZvCoreConfig config;
        c.mutate(config);
        auto valid = zv::daemon::validateZvCoreConfig(config);
        if (c.expected == nullptr) {
            EXPECT_TRUE(valid) << c.name << ": " << valid.error().message;
        } else {
            ASSERT_FALSE(valid) << c.name;
            EXPECT_EQ(valid.error().message, c.expected) << c.name;
        }
    }
}

TEST(ZvCoreConfigJson, WritesMembersInFieldOrderWithArrays) {
    EXPECT_EQ(zv::daemon::zvCoreConfigToJson(ZvCoreConfig{}).dump(),
              R"({"watchlistPath":"/opt/etc/Zelvora/domain.conf","clearIPSet":true,"ipsetEnableTimeout":true,)"
              R"("ipsetTimeout":21600,"CIDR":true,"CIDRfile":"/opt/etc/Zelvora/ip.list","directRouteEnabled":true,)"
              R"("interfaceFwMarkStart":12289,"interfaceTableStart":301,"autoStart":true,"log":"off",)"
              R"("logfile":"/opt/var/log/LOGzvcore.log","globalRouting":false,"conntrackFlush":true,)"
              R"("geoIPFiles":[],"geoSiteFiles":[],"policyOrder":"Zelvora","keeneticWebPort":0})");
}

TEST(ZvCoreConfigJson, DecodesWholeRecordWithZeroValuesForMissingMembers) {
    ZvCoreConfig full;
    full.geoIPFiles = {"/a"};
    full.keeneticWebPort = 8080;
    auto back = zv::daemon::zvCoreConfigFromJson(nlohmann::json(zv::daemon::zvCoreConfigToJson(full)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);

    auto sparse = zv::daemon::zvCoreConfigFromJson(nlohmann::json::parse(
        R"({"watchlistPath":"/w","geoSiteFiles":null,"geoIPFiles":["/x",null],"unknown":1,"autostart":true})"));
    ASSERT_TRUE(sparse);
    ZvCoreConfig zero{.watchlistPath = "/w", .clearIPSet = false, .ipsetEnableTimeout = false, .ipsetTimeout = 0,
                      .cidr = false, .cidrFile = "", .directRouteEnabled = false, .interfaceFwMarkStart = 0,
                      .interfaceTableStart = 0, .autoStart = false, .log = "", .logFile = "",
                      .globalRouting = false, .conntrackFlush = false, .geoIPFiles = {"/x", ""},
                      .geoSiteFiles = {}, .policyOrder = "", .keeneticWebPort = 0};
    EXPECT_EQ(*sparse, zero);
}

TEST(ZvCoreConfigJson, RejectsWrongTypes) {
    for (const char* body : {
             R"([])",
             R"("text")",
             R"({"ipsetTimeout":"21600"})",
             R"({"ipsetTimeout":1.5})",
             R"({"keeneticWebPort":18446744073709551615})",
             R"({"CIDR":1})",
             R"({"log":false})",
             R"({"geoIPFiles":"/a"})",
             R"({"geoSiteFiles":["/a",2]})",
         }) {
        auto decoded = zv::daemon::zvCoreConfigFromJson(nlohmann::json::parse(body));
        ASSERT_FALSE(decoded) << body;
        EXPECT_EQ(decoded.error().message.rfind("json: cannot unmarshal ", 0), 0u) << decoded.error().message;
    }
}

}  // namespace
