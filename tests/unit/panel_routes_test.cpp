/*
 * Tests how the panel turns a posted JSON record into its configuration, and how it derives the
 * system's UTC offset and clock text from a given moment. The first test needs no state, while the
 * second changes the process-wide TZ variable and has to put it back.
 */
#include "panel/panel_routes.h"
#include "panel/zvweb_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

// Missing and null fields keep their defaults, unknown fields are ignored, and a field of the
// wrong type refuses the whole record. Values are not checked for sense here: the time "99:99"
// passes through.
TEST(ZvWebConfigRoute, PostedRecords) {
    using zv::panel::ZvWebConfig;
    struct Case {
        const char* body;
        std::optional<ZvWebConfig> config;  // nullopt: refused
    };
    const Case cases[] = {
        {R"({"keeneticWebPort":8080,"geoAutoUpdate":true,"geoUpdateTime":"03:00","geoUpdateTimezone":-12})",
         ZvWebConfig{8080, true, "03:00", -12}},
        {"{}", ZvWebConfig{}},
        {R"({"geoAutoUpdate":false,"geoUpdateTime":"99:99"})", ZvWebConfig{0, false, "99:99", 0}},
        {R"({"geoUpdateTimezone":20,"other":[1]})", ZvWebConfig{0, false, "", 20}},
        {R"({"keeneticWebPort":null,"geoAutoUpdate":null})", ZvWebConfig{}},
        {"null", ZvWebConfig{}},
        {"[]", std::nullopt},
        {R"({"keeneticWebPort":"80"})", std::nullopt},
        {R"({"keeneticWebPort":80.5})", std::nullopt},
        {R"({"keeneticWebPort":18446744073709551615})", std::nullopt},
        {R"({"geoAutoUpdate":"true"})", std::nullopt},
        {R"({"geoAutoUpdate":1})", std::nullopt},
        {R"({"geoUpdateTime":300})", std::nullopt},
        {R"({"geoUpdateTimezone":"+3"})", std::nullopt},
        {R"({"restoreLastWorking":true})", ZvWebConfig{.restoreLastWorking = true}},
        {R"({"restoreLastWorking":null})", ZvWebConfig{}},
        {R"({"restoreLastWorking":"yes"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto config = zv::panel::zvWebConfigFromJson(nlohmann::json::parse(c.body));
        if (!c.config) {
            EXPECT_FALSE(config) << c.body;
            continue;
        }
        ASSERT_TRUE(config) << c.body << ": " << config.error().message;
        EXPECT_EQ(*config, *c.config) << c.body;
    }
}

TEST(ZvWebConfigRoute, SystemTimeAndOffsetTruncateTowardZero) {
    const char* saved = std::getenv("TZ");
    // Copies the text, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* zone;  // POSIX form: the offset is west of UTC
        std::int64_t hours;
        const char* time;
    };
    const std::time_t now = 1748750400;  // 2025-06-01 04:00:00 UTC
    // NST3:30 is 3.5 hours behind UTC: 04:00 becomes 00:30, and -3.5 is cut to -3, not rounded
    // down to -4.
    const Case cases[] = {
        {"UTC0", 0, "04:00"},
        {"IST-5:30", 5, "09:30"},
        {"NST3:30", -3, "00:30"},
        {"XXX+12", -12, "16:00"},
        {"YYY-14", 14, "18:00"},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // EXPECT rather than ASSERT lets the test run on to the code that restores the zone.
        EXPECT_EQ(zv::panel::systemTzOffsetHours(now), c.hours) << c.zone;
        EXPECT_EQ(zv::panel::systemTimeText(now), c.time) << c.zone;
    }
    if (before) {
        ::setenv("TZ", before->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace
