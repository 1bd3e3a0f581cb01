/*
 * Covers the downloadable geo files from the offered list to the settings that name them.
 * Selection and listing are plain calls, while coroutines run through runAlone, or through
 * runAgainst when they need the local HttpTestServer. Files and settings live in a temporary
 * directory per test or case. The download tests first put an old file and a leftover temporary in
 * place, then check which of them survived, since a failed transfer must not touch the old file.
 */
#include "common/asio.h"

#include "geo/geo_files.h"
#include "geo/geo_requests.h"

#include "common/files.h"

#include "http_test_server.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;
using zvtest::HttpTestServer;
using zvtest::rawReply;
using zvtest::Reply;

// Reduces offers to their names and keeps the order, so comparing the result checks the order of a
// selection too.
std::vector<std::string> filenames(const std::vector<zv::geo::GeoFileSpec>& offers) {
    std::vector<std::string> names;
    for (const auto& offer : offers) names.push_back(offer.filename);
    return names;
}

TEST(GeoFiles, OfferedFilesAndTheirSelection) {
    const auto& offered = zv::geo::offeredGeoFiles();
    // The order matters as well: a selection comes back in this order, whatever order the request
    // used.
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].filename, "geoip_QN.dat");
    EXPECT_EQ(offered[0].geoType, "geoip");
    EXPECT_TRUE(offered[0].url.ends_with("/geodat/geoip_QN.dat")) << offered[0].url;
    EXPECT_EQ(offered[1].filename, "geosite_QN.dat");
    EXPECT_EQ(offered[1].geoType, "geosite");
    EXPECT_TRUE(offered[1].url.ends_with("/geodat/geosite_QN.dat")) << offered[1].url;

    const std::vector<std::string> both = {"geoip_QN.dat", "geosite_QN.dat"};
    struct Case {
        const char* body;
        std::vector<std::string> selected;  // nullopt-like: {"!"} marks a refused body
    };
    // No names, null or "all" by itself select both files. Next to a real name "all" has no
    // effect, and unknown names or other letter case select nothing without being an error. Text
    // after the first JSON value is ignored. An empty body, an array, wrong types and cut-off JSON
    // are refused.
    const Case cases[] = {
        {R"({"files":["all"]})", both},
        {R"({"files":[]})", both},
        {"{}", both},
        {R"({"files":null})", both},
        {"null", both},
        {R"({"files":["geosite_QN.dat","geoip_QN.dat"]})", both},
        {R"({"files":["geosite_QN.dat"]} trailing)", {"geosite_QN.dat"}},
        {R"({"files":["all","geoip_QN.dat"]})", {"geoip_QN.dat"}},
        {R"({"files":["GEOIP_QN.DAT","other.dat"]})", {}},
        {"", {"!"}},
        {"[]", {"!"}},
        {R"({"files":"all"})", {"!"}},
        {R"({"files":[1]})", {"!"}},
        {R"({"files":["all")", {"!"}},
    };
    for (const auto& c : cases) {
        auto names = zv::geo::decodeGeoFileNames(c.body);
        // Refused bodies are handled first, because there are no names to select from.
        if (c.selected == std::vector<std::string>{"!"}) {
            EXPECT_FALSE(names) << c.body;
            continue;
        }
        ASSERT_TRUE(names) << c.body << ": " << names.error().message;
        EXPECT_EQ(filenames(zv::geo::selectGeoFiles(*names)), c.selected) << c.body;
    }
}

TEST(GeoFiles, ListingEntries) {
    TempDir dir;
    const zv::geo::GeoFileSpec offer{"https://example.test/geoip_QN.dat", "geoip_QN.dat", "geoip"};
    // The final slash is part of the value: the expected path is this text with the filename put
    // directly after it.
    const std::string directory = dir.path() + "/";
    // Compared as text, which fixes the order of the keys too. A file that isn't there has neither
    // size nor modTime.
    EXPECT_EQ(zv::geo::geoFileInfoJson(zv::geo::geoFileInfo(offer, directory)).dump(),
              R"({"filename":"geoip_QN.dat","path":")" + directory +
                  R"(geoip_QN.dat","exists":false,"geoType":"geoip","url":"https://example.test/geoip_QN.dat"})");

    spit(directory + "geoip_QN.dat", "");  // empty: no size, but a time
    auto empty = zv::geo::geoFileInfoJson(zv::geo::geoFileInfo(offer, directory));
    EXPECT_FALSE(empty.contains("size"));
    EXPECT_EQ(empty["exists"], true);

    spit(directory + "geoip_QN.dat", "12345");
    const std::time_t when = 1748750400;  // 2025-06-01 04:00 UTC
    struct timespec times[2] = {{when, 0}, {when, 0}};
    // A fixed modification time makes modTime predictable.
    ASSERT_EQ(::utimensat(AT_FDCWD, (directory + "geoip_QN.dat").c_str(), times, 0), 0);
    std::tm local{};
    localtime_r(&when, &local);
    char expected[32];
    // The listing shows local time, so the expected text is computed in the zone of the machine
    // running the test.
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    auto json = zv::geo::geoFileInfoJson(zv::geo::geoFileInfo(offer, directory));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // size and modTime belong between exists and geoType, not at the end.
    EXPECT_EQ(keys, (std::vector<std::string>{"filename", "path", "exists", "size", "modTime", "geoType", "url"}));
    EXPECT_EQ(json["size"], 5);
    EXPECT_EQ(json["modTime"], expected);
}

TEST(GeoFiles, PathsAreAddedOnceAndNothingElseChanges) {
    TempDir dir;
    const std::string settings = dir / "zvcore.conf";
    // Starts with a geoip file of the user's own and with the geosite path already present, so
    // just the geoip path needs adding.
    spit(settings, "GeoIPFile=/mine/ip.dat\nGeoSiteFile=/opt/etc/Zelvora/geofile/geosite_QN.dat\nlog=on\n");
    const std::vector<std::string> ip = {"/opt/etc/Zelvora/geofile/geoip_QN.dat"};
    const std::vector<std::string> site = {"/opt/etc/Zelvora/geofile/geosite_QN.dat"};
    // The second round must change nothing; without the check for paths already there, the geoip
    // path would be listed twice.
    for (int round = 0; round < 2; ++round) {
        auto added = zv::testing::runAlone([&] { return zv::geo::addGeoPathsToConfigFile(ip, site, settings); });
        ASSERT_TRUE(added) << added.error().message;
    }
    const auto loaded = zv::daemon::loadZvCoreConfig(settings);
    ASSERT_FALSE(loaded.error);
    // The user's own entry stays first and the new path goes after it.
    EXPECT_EQ(loaded.config.geoIPFiles, (std::vector<std::string>{"/mine/ip.dat", ip[0]}));
    EXPECT_EQ(loaded.config.geoSiteFiles, site);
    EXPECT_EQ(loaded.config.log, "on");

    // A missing file starts from the defaults and is created.
    const std::string fresh = dir / "new/zvcore.conf";
    // Neither the file nor its directory exists yet. The empty geosite list adds nothing.
    auto created = zv::testing::runAlone([&] { return zv::geo::addGeoPathsToConfigFile(ip, {}, fresh); });
    ASSERT_TRUE(created) << created.error().message;
    auto expected = zv::daemon::ZvCoreConfig{};
    expected.geoIPFiles = ip;
    // Comparing the whole config also catches a change in a setting that has nothing to do with
    // geo files.
    EXPECT_EQ(zv::daemon::loadZvCoreConfig(fresh).config, expected);
}

TEST(GeoFiles, DownloadReplacesTheFileWholeOrLeavesItAlone) {
    const std::string body(100000, 'g');
    struct Case {
        const char* name;
        Reply reply;
        std::string error;  // empty: success; otherwise the start of the error text
        bool headerArrived = true;  // a 200 header opens (and truncates) the temporary
    };
    // The second reply has no Content-Length, so its body ends where the connection closes. The
    // cut one promises 100000 bytes and sends 5000, which must count as a failure and not as a
    // short file.
    const Case cases[] = {
        {"complete", Reply{rawReply("200 OK", "", body)}, ""},
        {"until close", Reply{"HTTP/1.1 200 OK\r\n\r\n" + body}, ""},
        {"not found", Reply{rawReply("404 Not Found", "", "nope")}, "HTTP 404", false},
        {"body cut short", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body.substr(0, 5000)},
         "ошибка записи: "},
        {"body stalls past the deadline", Reply{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", true},
         "ошибка записи: timeout"},
        {"no answer within the deadline", Reply{"", true}, "ошибка загрузки: timeout", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir / "geoip_QN.dat";
        // The old content and its mode 0600 are both checked afterwards, so neither may match what
        // a plain new file would have.
        spit(file, "old");
        ::chmod(file.c_str(), 0600);
        // Shows whether a download touched the temporary: success renames or removes it, a broken
        // copy removes it, and a reply without a 200 header leaves it.
        spit(file + ".tmp", "left by a crash");
        HttpTestServer server([&](const zvtest::ReceivedRequest&) { return c.reply; });
        zv::geo::GeoDownloadTarget target{.directory = dir.path() + "/"};
        // Limits the whole transfer, so the two stalling cases end after half a second.
        target.client.overallLimit = 500ms;
        const auto result = zvtest::runAgainst(
            server, [&] { return zv::geo::downloadGeoFileTo(server.url("/geo/geoip_QN.dat"), "geoip_QN.dat", target); });
        // Exactly one request, also after a failure: the download doesn't try again by itself.
        ASSERT_EQ(server.requests().size(), 1u) << c.name;
        EXPECT_EQ(server.requests()[0].header("User-Agent"), "Zelvora Core") << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            // Compared inside EXPECT_TRUE, so that a failure doesn't print 100000 bytes.
            EXPECT_TRUE(slurp(file) == body) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name << ": the replaced file's mode is kept";
            EXPECT_FALSE(zv::pathExists(file + ".tmp")) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_TRUE(result.error().message.starts_with(c.error)) << c.name << ": " << result.error().message;
            EXPECT_EQ(slurp(file), "old") << c.name;
            // Without a 200 header nothing is written, not even the temporary; a failed copy
            // removes the temporary it wrote to.
            EXPECT_EQ(zv::pathExists(file + ".tmp"), !c.headerArrived) << c.name;
        }
    }
}

TEST(GeoFiles, DownloadErrorsBeforeAndOutsideTheTransfer) {
    TempDir dir;
    // The download doesn't create its directory. The server answers 200 here, so opening the
    // temporary file is the step that fails.
    zv::geo::GeoDownloadTarget missingDirectory{.directory = dir.path() + "/absent/"};
    HttpTestServer server([](const zvtest::ReceivedRequest&) { return Reply{rawReply("200 OK", "", "data")}; });
    auto result = zvtest::runAgainst(server, [&] {
        return zv::geo::downloadGeoFileTo(server.url("/geosite_QN.dat"), "geosite_QN.dat", missingDirectory);
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ошибка создания временного файла: open ")) << result.error().message;

    // The scheme is refused while the request is being built. No server is needed, and the missing
    // directory isn't reached, though the target is the same.
    result = zv::testing::runAlone(
        [&] { return zv::geo::downloadGeoFileTo("ftp://example.test/x", "geosite_QN.dat", missingDirectory); });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ошибка создания запроса: ")) << result.error().message;

    // Nothing listens on this port, so the connection itself fails.
    const auto port = zvtest::closedPort();
    zv::geo::GeoDownloadTarget target{.directory = dir.path() + "/"};
    result = zv::testing::runAlone([&] {
        return zv::geo::downloadGeoFileTo("http://127.0.0.1:" + std::to_string(port) + "/x", "geosite_QN.dat", target);
    });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("ошибка загрузки: dial tcp")) << result.error().message;
    // The directory exists this time, so a temporary could have been created; a failed connection
    // must leave none.
    EXPECT_FALSE(zv::pathExists(dir / "geosite_QN.dat.tmp"));
}

}  // namespace
