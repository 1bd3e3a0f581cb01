/*
 * Pins down how the panel's key=value settings file is read, checked, written and turned into
 * JSON. Most tests put text into a fresh temporary directory, load it and compare the result with
 * an expected ZvWebConfig, or save a config and compare the bytes on disk. Loading is lenient,
 * falling back to defaults or earlier values, while saving refuses values that could not be read
 * back as themselves. Because the expected file and JSON text is exact, a change to key order,
 * separators or omitted defaults fails here.
 */
#include "panel/zvweb_config.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using zv::panel::ZvWebConfig;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;

TEST(ZvWebConfig, IsValidTime) {
    // Hours and minutes are judged as numbers, so signs and extra zeros pass: "-0:00" is 0:00 and
    // "00023:059" is 23:59.
    for (const char* good : {"03:00", "3:0", "0:0", "23:59", "+3:00", "-0:00", "00023:059"}) {
        EXPECT_TRUE(zv::panel::isValidTime(good)) << good;
    }
    // Both parts must be present and in range with nothing around them; even a single space is
    // refused, so the loader has to trim a value before checking it.
    for (const char* bad : {"24:00", "03:60", "03", "03:00:00", " 03:00", "03:00 ", "-1:00", "3:", ":30", "",
                            "a:b", "3h:00", "99:99", "03 :00"}) {
        EXPECT_FALSE(zv::panel::isValidTime(bad)) << bad;
    }
}

TEST(ZvWebConfig, MissingOrCommentOnlyFileGivesDefaults) {
    TempDir tmp;
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf"), ZvWebConfig{});
    spit(tmp / "zvweb.conf", "# settings\n\n   \n  # geoAutoUpdate=true\n");
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf"), ZvWebConfig{});
}

TEST(ZvWebConfig, ReadsLines) {
    // Keys are case-sensitive but switch words are not. A bad later line acts differently by key:
    // "abc" puts the port back to its default, while time 99:99 or timezone 15 leaves the earlier
    // 03:00 or 3 in place. Timezones run from -12 to 14, and a time keeps its spelling, so " 3:05
    // " becomes "3:05", not "03:05".
    struct Case {
        const char* file;
        ZvWebConfig expected;
    } cases[] = {
        {"geoAutoUpdate=Yes", {.geoAutoUpdate = true}},
        {"geoAutoUpdate=ON", {.geoAutoUpdate = true}},
        {"geoAutoUpdate=enabled", {}},
        {"GeoAutoUpdate=true", {}},
        {"keeneticWebPort = 8080 ", {.keeneticWebPort = 8080}},
        {"keeneticWebPort=8080\nkeeneticWebPort=abc", {}},
        {"geoUpdateTime= 3:05 ", {.geoUpdateTime = "3:05"}},
        {"geoUpdateTime=03:00\ngeoUpdateTime=99:99", {.geoUpdateTime = "03:00"}},
        {"geoUpdateTimezone=-12", {.geoUpdateTimezone = -12}},
        {"geoUpdateTimezone=14", {.geoUpdateTimezone = 14}},
        {"geoUpdateTimezone=3\ngeoUpdateTimezone=15", {.geoUpdateTimezone = 3}},
        {"geoUpdateTimezone=abc", {}},
        {"geoUpdateTimezone=-13", {}},
        {"geoAutoUpdate=true\r\ngeoUpdateTime=04:30\r\n", {.geoAutoUpdate = true, .geoUpdateTime = "04:30"}},
        {"restoreLastWorking=yes", {.restoreLastWorking = true}},
        {"restoreLastWorking=true\nrestoreLastWorking=off", {}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        spit(tmp / "zvweb.conf", c.file);
        EXPECT_EQ(zv::panel::zvWebConfigToJson(zv::panel::loadZvWebConfig(tmp / "zvweb.conf")), zv::panel::zvWebConfigToJson(c.expected))
            << c.file;
    }
}

TEST(ZvWebConfig, OverLongLineEndsReadingWithEarlierSettingsKept) {
    TempDir tmp;
    // The middle line is 65536 characters with its '#'. Being a comment does not exempt it:
    // reading stops there, so the timezone after it stays 0.
    spit(tmp / "zvweb.conf",
         "geoAutoUpdate=true\n#" + std::string(65535, 'x') + "\ngeoUpdateTimezone=3");
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf"), ZvWebConfig{.geoAutoUpdate = true});
}

TEST(ZvWebConfig, WritesLinesByteExact) {
    // Lines are joined by newlines with none at the end. An unset or -1 port, an empty time and a
    // false restoreLastWorking are left out, whereas geoAutoUpdate and geoUpdateTimezone are
    // written even at their defaults.
    struct Case {
        ZvWebConfig config;
        const char* file;
    } cases[] = {
        {{}, "geoAutoUpdate=false\ngeoUpdateTimezone=0"},
        {{.keeneticWebPort = 8080, .geoAutoUpdate = true, .geoUpdateTime = "03:00", .geoUpdateTimezone = -3},
         "keeneticWebPort=8080\ngeoAutoUpdate=true\ngeoUpdateTime=03:00\ngeoUpdateTimezone=-3"},
        {{.keeneticWebPort = -1}, "geoAutoUpdate=false\ngeoUpdateTimezone=0"},
        {{.restoreLastWorking = true}, "geoAutoUpdate=false\ngeoUpdateTimezone=0\nrestoreLastWorking=true"},
    };
    TempDir tmp;
    // Every case overwrites the same path, and the third text is shorter than the second, so a
    // save that failed to truncate would leave a visible tail.
    for (const auto& c : cases) {
        ASSERT_TRUE(zv::panel::saveZvWebConfig(c.config, tmp / "Zelvora/zvweb.conf"));
        EXPECT_EQ(slurp(tmp / "Zelvora/zvweb.conf"), c.file);
    }
    // What was written reads back the same.
    ZvWebConfig config{.keeneticWebPort = 81, .geoAutoUpdate = true, .geoUpdateTime = "3:5", .geoUpdateTimezone = 14,
                       .restoreLastWorking = true};
    ASSERT_TRUE(zv::panel::saveZvWebConfig(config, tmp / "Zelvora/zvweb.conf"));
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "Zelvora/zvweb.conf"), config);
}

TEST(ZvWebConfig, HostNamesReadNormalisedAndWrittenLast) {
    // Commas, spaces and tabs all separate names, so "also ok" gives two. Names are lower-cased
    // and lose a trailing dot, invalid ones are dropped singly, and a later hostNames line
    // replaces the list instead of adding to it.
    struct Case {
        const char* line;
        std::vector<std::string> names;
    } cases[] = {
        {"hostNames=router.example.net", {"router.example.net"}},
        {"hostNames= Router.Example.NET. , nas.lan\tOther ", {"router.example.net", "nas.lan", "other"}},
        {"hostNames=ok.lan,bad/name,<b>,also ok", {"ok.lan", "also", "ok"}},
        {"hostNames=a.lan\nhostNames=b.lan", {"b.lan"}},
        {"hostNames=", {}},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        spit(tmp / "zvweb.conf", c.line);
        EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf").hostNames, c.names) << c.line;
    }
    ZvWebConfig config{.hostNames = {"router.example.net", "nas.lan"}};
    ASSERT_TRUE(zv::panel::saveZvWebConfig(config, tmp / "zvweb.conf"));
    EXPECT_EQ(slurp(tmp / "zvweb.conf"), "geoAutoUpdate=false\ngeoUpdateTimezone=0\nhostNames=router.example.net,nas.lan");
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf"), config);
    // A name that would not read back as itself could smuggle in a line.
    EXPECT_FALSE(zv::panel::saveZvWebConfig({.hostNames = {"a.lan\nkeeneticWebPort=1"}}, tmp / "zvweb.conf"));
    // The refused save must leave the previous file intact, not emptied or half written.
    EXPECT_EQ(zv::panel::loadZvWebConfig(tmp / "zvweb.conf"), config);
}

TEST(ZvWebConfig, RefusesTimeWithLineBreak) {
    TempDir tmp;
    // Written as is, this value would load as time 03:00 plus a separate port setting of 1.
    auto saved = zv::panel::saveZvWebConfig({.geoUpdateTime = "03:00\nkeeneticWebPort=1"}, tmp / "zvweb.conf");
    EXPECT_FALSE(saved);
    EXPECT_FALSE(fs::exists(tmp / "zvweb.conf"));
}

TEST(ZvWebConfig, JsonKeysInFieldOrder) {
    // Comparing dumped text checks key order too; sorted keys would put geoAutoUpdate first.
    // Unlike the file, the JSON includes restoreLastWorking when it is false.
    EXPECT_EQ(zv::panel::zvWebConfigToJson({.keeneticWebPort = 1, .geoAutoUpdate = true, .geoUpdateTime = "1:2", .geoUpdateTimezone = -1})
                  .dump(),
              R"({"keeneticWebPort":1,"geoAutoUpdate":true,"geoUpdateTime":"1:2","geoUpdateTimezone":-1,"restoreLastWorking":false})");
}

}  // namespace
