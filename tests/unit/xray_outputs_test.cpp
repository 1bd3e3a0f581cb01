#include "proxy/xray_outputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zv::proxy;

TEST(ProxyXrayOutputs, VersionLine) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"Xray 25.3.6 (Xray, Penetrates Everything.) 0c14a0e (go1.24.1 linux/arm64)\nA unified platform\n",
         "Xray 25.3.6 (Xray, Penetrates Everything.) 0c14a0e (go1.24.1 linux/arm64)"},
        {"Xray 1.8.4", "Xray 1.8.4"},         // no line feed: the whole output
        {"Xray 1.8.4\r\nmore", "Xray 1.8.4\r"}, // only the line feed ends the line
        {"Xray", "Xray"},
        {"\nXray 1.8.4", std::nullopt},
        {"xray 1.8.4\n", std::nullopt},  // letter case matters
        {" Xray 1.8.4\n", std::nullopt},
        {"XRAY 1.8.4\n", std::nullopt},
        {"V2Ray 5.1.0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, version] : cases) {
        EXPECT_EQ(xrayVersionFromOutput(output), version) << output;
    }
}

TEST(ProxyXrayOutputs, PidofAndComponents) {
    const std::vector<std::pair<std::string, bool>> pidof = {
        {"1234\n", true}, {"1234 5678\n", true}, {"", false}, {" \n\t", false}};
    for (const auto& [output, found] : pidof) EXPECT_EQ(pidofFoundProcess(output), found) << output;

    const std::vector<std::pair<std::string, bool>> components = {
        {"\"base,cloudcontrol,proxy,wireguard\"\n", true},
        {"proxy", true},
        {"{\"component\":[{\"name\":\"socks-proxyclient\"}]}", true},  // anywhere in the text
        {"\"base,dns-https,wireguard\"\n", false},
        {"PROXY", false},
        {"prox y", false},
        {"", false},
    };
    for (const auto& [output, present] : components) EXPECT_EQ(componentsIncludeProxy(output), present) << output;
}

TEST(ProxyXrayOutputs, FreeSpaceFromDf) {
    const std::string header = "Filesystem           1M-blocks      Used Available Use% Mounted on\n";
    struct Case {
        std::string output;
        bool enough;
        std::int64_t freeMB;
    };
    const std::vector<Case> cases = {
        {header + "/dev/sda1                 7450      1200      6250  16% /opt\n", true, 6250},
        {header + "/dev/sda1 100 59 41 59% /opt\n", true, 41},
        {header + "/dev/sda1 100 60 40 60% /opt\n", false, 40},  // 40 is not enough
        {header + "/dev/sda1 100 100 0 100% /opt\n", false, 0},
        {header + "/dev/sda1\t100\t20\t80\t20%\t/opt\r\n", true, 80},
        {header + "  /dev/sda1   100   20   80", true, 80},
        {header + "/dev/sda1 100 20 +80 20% /opt\n", true, 80},
        {header + "/dev/sda1 100 200 -100 200% /opt\n", false, -100},
        {header + "/dev/sda1 9999999 0 99999999999 0% /opt\n", true, 99999999999},
        {header + "/dev/sda1 100 20\n", false, 0},             // fewer than four fields
        {header + "/dev/sda1 100 20 80M 20% /opt\n", false, 0},  // not a decimal integer
        {header + "/dev/sda1 100 20 8.5 20% /opt\n", false, 0},
        {header + "/dev/sda1 100 20 99999999999999999999 0% /opt\n", false, 0},
        {header + "/dev/mapper/very-long-device-name\n   100 20 80 20% /opt\n", false, 0},  // wrapped line
        {header + "\n/dev/sda1 100 20 80 20% /opt\n", false, 0},
        {header, false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        const SpaceCheck space = freeSpaceFromDf(c.output);
        EXPECT_EQ(space.enough, c.enough) << c.output;
        EXPECT_EQ(space.freeMB, c.freeMB) << c.output;
    }
}

TEST(ProxyXrayOutputs, LastOutputLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Xray 25.3.6\nFailed to start: main: bad outbound\n", "Failed to start: main: bad outbound"},
        {"Xray 25.3.6\nFailed to start: x\n\n \n\t\n", "Failed to start: x"},  // trailing blank lines
        {"first\r\n  last words  \r\n", "last words"},
        {"one line", "one line"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& [output, line] : cases) EXPECT_EQ(lastOutputLine(output), line) << output;
}

}  // namespace
