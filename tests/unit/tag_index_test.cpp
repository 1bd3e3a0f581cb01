/*
 * Drives the geo tag index end to end: settings name binary geo files, a rebuild gathers their tag
 * names into one JSON index, and a lookup loads that index and merges it into flagged tags. The
 * fixture gives a test its own temporary directory, writes settings and small geo files there, and
 * reads the stored index back for comparison. Settings have to be on disk before a rebuild starts,
 * because it gets only paths. The tests without the fixture cover JSON decoding, the time format
 * and merging on values in memory.
 */
#include "geo/tag_index.h"

#include "support/test_data.h"
#include "geo/tag_reader.h"

#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using zv::geo::GeoIndex;
using zv::geo::GeoIndexPaths;
using zv::geo::GeoTagResult;
using zv::testing::slurp;
using zv::testing::spit;
using Names = std::vector<std::string>;

const std::string kDataDir = zv::testing::testDataDir("geo");
// Built from kDataDir, so it has to stay below it: globals of one file are initialised in the
// order they are defined.
const std::string kRealGeoIp = kDataDir + "/geoip-only-cn-private.dat";
const std::string kRealGeoSite = kDataDir + "/dlc.dat";

// A geo file whose entries carry just these names.
std::string geoFile(const Names& names) {
    std::string out;
    for (const auto& name : names) {
        // Both sizes are written as one byte, which is a complete varint only up to 127. The body
        // is two bytes longer than the name, so a name here may have at most 125 bytes. For "ru"
        // the result is 0a 04 0a 02 72 75.
        std::string body = "\x0a" + std::string(1, static_cast<char>(name.size())) + name;
        out += "\x0a" + std::string(1, static_cast<char>(body.size())) + body;
    }
    return out;
}

// Keeps the settings, the geo files and the index of one test together under dir_. Tests change
// paths_ to point at absent or unusable places, which affects only their own fixture object.
class GeoIndexTest : public ::testing::Test {
protected:
    // The index goes into a subdirectory that the fixture does not create itself, so a successful
    // rebuild also shows that the directory gets made.
    GeoIndexTest() { paths_ = GeoIndexPaths{dir_ / "zvcore.conf", dir_ / "geofile/geo-index.json"}; }

    void settings(const std::string& text) { spit(paths_.settings, text); }
    // Returns the full path, ready to be pasted into a settings line.
    std::string file(const std::string& name, const Names& names) {
        spit(dir_ / name, geoFile(names));
        return dir_ / name;
    }
    // Loading has three outcomes: an error, success with no index, and success with one. The first
    // two are recorded as a failure here and turned into an empty GeoIndex, so the caller goes on
    // to its own comparisons instead of dereferencing nothing.
    GeoIndex stored() {
        auto loaded = zv::geo::loadGeoIndex(paths_.index);
        EXPECT_TRUE(loaded && *loaded) << (loaded ? "no index" : loaded.error().message);
        return loaded && *loaded ? **loaded : GeoIndex{};
    }

    zv::testing::TempDir dir_;
    GeoIndexPaths paths_;
};

// Covers merging in one go: "ru" and "Ru" from two files become a single RU, a missing file
// between two good ones is passed over, and a file listed twice adds its names once.
TEST_F(GeoIndexTest, RebuildMergesConfiguredFiles) {
    std::string ip1 = file("ip1.dat", {"ru", "CN"});
    std::string ip2 = file("ip2.dat", {"Ru", "PRIVATE"});
    std::string site = file("site.dat", {"google", "category-ads", "ru", "a1", "a-b", "ab"});
    settings("GeoIPFile=" + ip1 + "\nGeoIPFile=" + dir_ / "missing.dat" + "\nGeoIPFile=" + ip2 + "\nGeoSiteFile=" + site +
             "\nGeoSiteFile=" + site + "\n");

    ASSERT_TRUE(zv::geo::indexAllGeoFiles(paths_));
    GeoIndex index = stored();
    EXPECT_EQ(index.ipTags, (Names{"CN", "PRIVATE", "RU"}));
    // The order is by byte value, not by dictionary: '-' is 2D, '1' is 31 and 'B' is 42, hence
    // A-B, A1, AB.
    EXPECT_EQ(index.siteTags, (Names{"A-B", "A1", "AB", "CATEGORY-ADS", "GOOGLE", "RU"}));
    // The time depends on the clock and the zone of the machine, so only its shape is checked
    // here; the value read back is then used to build the expected file text.
    EXPECT_TRUE(std::regex_match(index.indexedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << index.indexedAt;
    // The file form: compact, keys in this order, no line feed.
    EXPECT_EQ(slurp(paths_.index), R"({"ip_tags":["CN","PRIVATE","RU"],"site_tags":["A-B","A1","AB","CATEGORY-ADS",)"
                                  R"("GOOGLE","RU"],"indexed_at":")" +
                                      index.indexedAt + "\"}");
    EXPECT_EQ(std::filesystem::status(paths_.index).permissions(), std::filesystem::perms(0644));
    // The mask drops the set-id and sticky bits, which a directory may inherit from its parent,
    // and leaves the plain permissions to compare.
    EXPECT_EQ(std::filesystem::status(dir_ / "geofile").permissions() & std::filesystem::perms(0777),
              std::filesystem::perms(0755));
}

TEST_F(GeoIndexTest, RealFiles) {
    // Stops at once with a clear message, since without the data the counts below would fail for a
    // reason that is hard to see.
    ASSERT_TRUE(std::filesystem::exists(kRealGeoSite)) << "test data missing: " << kRealGeoSite;
    settings("GeoIPFile=" + kRealGeoIp + "\nGeoSiteFile=" + kRealGeoSite + "\n");
    ASSERT_TRUE(zv::geo::indexAllGeoFiles(paths_));
    GeoIndex index = stored();
    EXPECT_EQ(index.ipTags, (Names{"CN", "PRIVATE"}));
    EXPECT_EQ(index.siteTags.size(), 1536u);

    auto tags = zv::testing::runAlone([&] { return zv::geo::getAllGeoTags(paths_); });
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->size(), 1536u);  // both geoip names are geosite names too
    // Searches by the name member through a projection; CN is in both files, so both flags have to
    // be set on its one entry.
    auto cn = std::ranges::find(*tags, std::string("CN"), &GeoTagResult::name);
    ASSERT_NE(cn, tags->end());
    EXPECT_TRUE(cn->inIp && cn->inSite);
    EXPECT_TRUE(std::ranges::is_sorted(*tags, {}, &GeoTagResult::name));
}

// Walks through the stages of a rebuild in order, from settings to directory to index file, and
// tells them apart by the start of the message.
TEST_F(GeoIndexTest, RebuildFailures) {
    // Nothing configured: an error, and no index is written.
    settings("GeoIPFile=\nGeoSiteFile=  \n");
    // A key with an empty or blank value counts as no file at all, so this fails just as absent
    // keys would.
    auto none = zv::geo::indexAllGeoFiles(paths_);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "geo файлы не настроены");
    EXPECT_FALSE(std::filesystem::exists(paths_.index));

    // A missing settings file is the defaults: nothing configured either.
    paths_.settings = dir_ / "absent.conf";
    EXPECT_EQ(zv::geo::indexAllGeoFiles(paths_).error().message, "geo файлы не настроены");

    // Settings that cannot be read.
    paths_.settings = dir_ / "zvcore.conf";
    // One value of 70000 characters is enough to make loading the settings fail, which has to be
    // reported differently from having nothing configured.
    settings("GeoIPFile=" + std::string(70000, 'x') + "\n");
    auto unreadable = zv::geo::indexAllGeoFiles(paths_);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().message.starts_with("не удалось загрузить конфигурацию: ")) << unreadable.error().message;

    // The index directory cannot be made, or the index cannot be written.
    settings("GeoIPFile=" + file("ip.dat", {"cn"}) + "\n");
    // A regular file stands where a directory is needed, so mkdir fails whatever rights the test
    // runs with. Removing write permission would not stop root.
    spit(dir_ / "plain", "x");
    paths_.index = dir_ / "plain/geofile/geo-index.json";
    auto noDirectory = zv::geo::indexAllGeoFiles(paths_);
    ASSERT_FALSE(noDirectory);
    EXPECT_TRUE(noDirectory.error().message.starts_with("не удалось создать директорию: mkdir " + dir_ / "plain"))
        << noDirectory.error().message;
    // Here the directory exists but the index path is itself a directory with something in it, so
    // a file can neither be opened for writing there nor renamed over it.
    std::filesystem::create_directories(dir_ / "taken/geo-index.json/inner");
    paths_.index = dir_ / "taken/geo-index.json";
    auto noFile = zv::geo::indexAllGeoFiles(paths_);
    ASSERT_FALSE(noFile);
    EXPECT_TRUE(noFile.error().message.starts_with("не удалось сохранить индекс: ")) << noFile.error().message;
}

TEST_F(GeoIndexTest, UnionOfFilesIsCappedLikeOneFile) {
    Names many;
    // Fills the first file with exactly kMaxTagNames distinct names. The second file then brings a
    // duplicate, a0, and one new name, b; the union stays at the cap and B is left out.
    for (std::size_t i = 0; i < zv::geo::kMaxTagNames; ++i) many.push_back("a" + std::to_string(i));
    settings("GeoIPFile=" + file("full.dat", many) + "\nGeoIPFile=" + file("more.dat", {"a0", "b"}) + "\n");
    ASSERT_TRUE(zv::geo::indexAllGeoFiles(paths_));
    GeoIndex index = stored();
    EXPECT_EQ(index.ipTags.size(), zv::geo::kMaxTagNames);
    EXPECT_FALSE(std::ranges::binary_search(index.ipTags, std::string("B")));
}

// Differs from nothing being configured: files are named but none exists, and the rebuild succeeds
// with two empty arrays rather than an error.
TEST_F(GeoIndexTest, AllFilesMissingStillWritesAnIndex) {
    settings("GeoIPFile=" + dir_ / "a.dat" + "\nGeoSiteFile=" + dir_ / "b.dat" + "\n");
    ASSERT_TRUE(zv::geo::indexAllGeoFiles(paths_));
    GeoIndex index = stored();
    EXPECT_TRUE(index.ipTags.empty() && index.siteTags.empty());
    EXPECT_TRUE(slurp(paths_.index).starts_with(R"({"ip_tags":[],"site_tags":[],"indexed_at":")"));
}

TEST(GeoIndexJson, Decoding) {
    // The index member is compared only when ok is true, so rejected texts leave it empty.
    struct Case {
        const char* text;
        bool ok;
        GeoIndex index;
    };
    // Absent and null fields decode as empty, as does a bare null, and unknown keys are ignored.
    // Cut-off text, trailing text, a root that is an array and members of the wrong type are
    // rejected as a whole, even if the other elements are good, as in ["CN",1].
    const std::vector<Case> cases = {
        {R"({"ip_tags":["CN"],"site_tags":["GOOGLE","RU"],"indexed_at":"2025-06-01T04:00:07+03:00"})", true,
         {{"CN"}, {"GOOGLE", "RU"}, "2025-06-01T04:00:07+03:00"}},
        {R"({"site_tags":["RU"],"other":{"x":1}})", true, {{}, {"RU"}, ""}},
        {R"({"ip_tags":null,"site_tags":[],"indexed_at":null})", true, {}},
        {"null", true, {}},
        {"{}", true, {}},
        {"", false, {}},
        {R"({"ip_tags":["CN"])", false, {}},
        {R"({"ip_tags":["CN"]} x)", false, {}},
        {R"(["CN"])", false, {}},
        {R"({"ip_tags":"CN"})", false, {}},
        {R"({"ip_tags":["CN",1]})", false, {}},
        {R"({"indexed_at":5})", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto index = zv::geo::geoIndexFromJson(c.text);
        ASSERT_EQ(index.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*index, c.index);
        }
    }
    GeoIndex special{{"A<B>&C"}, {}, "t"};
    EXPECT_EQ(zv::geo::geoIndexJson(special), R"({"ip_tags":["A\u003cB\u003e\u0026C"],"site_tags":[],"indexed_at":"t"})");
    EXPECT_EQ(zv::geo::geoIndexFromJson(zv::geo::geoIndexJson(special)), special);
}

TEST(GeoIndexJson, TimeCarriesTheLocalOffset) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv below may overwrite or free the memory that getenv pointed to.
    std::string restore = saved ? saved : "";
    const std::time_t t = 1748739607;  // 2025-06-01 01:00:07 UTC
    // In POSIX zone strings the sign is reversed: MSK-3 lies three hours east and prints +03:00.
    // NST+3:30 lies west, so 01:00:07 less three and a half hours falls on the previous day,
    // 21:30:07.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"UTC0", "2025-06-01T01:00:07Z"},
        {"MSK-3", "2025-06-01T04:00:07+03:00"},
        {"NST+3:30", "2025-05-31T21:30:07-03:30"},
        {"IST-5:30", "2025-06-01T06:30:07+05:30"},
    };
    for (const auto& [zone, expected] : cases) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(zv::geo::formatIndexTime(t), expected) << zone;
    }
    // The zone is shared by the whole process, so it is put back for later tests. An unset TZ is
    // removed again rather than set to an empty string, which would mean UTC and not the system
    // zone.
    if (saved) ::setenv("TZ", restore.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST(GeoIndexMerge, FlagsAndByteOrder) {
    // The lists are unsorted on purpose: merging has to sort by name itself and to fold GOOGLE and
    // RU, present in both, into one entry with both flags.
    GeoIndex index{{"RU", "CN", "GOOGLE"}, {"GOOGLE", "CATEGORY-ADS", "A1", "A-B", "AB", "RU"}, "t"};
    const std::vector<GeoTagResult> expected = {
        {"A-B", false, true}, {"A1", false, true},    {"AB", false, true}, {"CATEGORY-ADS", false, true},
        {"CN", true, false},  {"GOOGLE", true, true}, {"RU", true, true},
    };
    EXPECT_EQ(zv::geo::mergeGeoTags(index), expected);
    EXPECT_TRUE(zv::geo::mergeGeoTags(GeoIndex{}).empty());
}

TEST_F(GeoIndexTest, GetAllGeoTagsBuildsOnlyAMissingIndex) {
    // Starts a new lookup on each call with the current paths_, so the steps below differ only in
    // what is on disk.
    auto get = [&] { return zv::testing::runAlone([&] { return zv::geo::getAllGeoTags(paths_); }); };
    std::string ip = file("ip.dat", {"cn"});
    settings("GeoIPFile=" + ip + "\n");

    auto first = get();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, (std::vector<GeoTagResult>{{"CN", true, false}}));
    const std::string written = slurp(paths_.index);

    // A changed configuration does not rebuild an existing index.
    settings("GeoIPFile=" + file("other.dat", {"us"}) + "\n");
    // The settings now name a file with "us", yet the answer is still CN, because an index that
    // exists is used as it is.
    auto second = get();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(slurp(paths_.index), written);

    // A broken index is an error and stays as it is.
    spit(paths_.index, "{\"ip_tags\":[");
    EXPECT_FALSE(get());
    EXPECT_EQ(slurp(paths_.index), "{\"ip_tags\":[");

    // Nothing configured and no index: an error, and still no index.
    std::filesystem::remove(paths_.index);
    // With the index removed the lookup has to build one, so it runs into the same error as a
    // direct rebuild.
    settings("");
    auto none = get();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "geo файлы не настроены");
    EXPECT_FALSE(std::filesystem::exists(paths_.index));
}

TEST_F(GeoIndexTest, BackgroundRebuild) {
    settings("GeoSiteFile=" + file("site.dat", {"google"}) + "\n");
    zv::geo::scheduleGeoIndexRebuild(paths_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls because the rebuild runs on its own. The index is read as soon as its path exists,
    // which works only if the file appears there complete; the deadline keeps a rebuild that does
    // not happen from hanging the run.
    while (!std::filesystem::exists(paths_.index) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stored().siteTags, (Names{"GOOGLE"}));
}

// Rebuilds from several threads at once never overlap, and a reader never sees a
// partly written index.
TEST_F(GeoIndexTest, ConcurrentRebuildsAndLoads) {
    ASSERT_TRUE(std::filesystem::exists(kRealGeoIp));
    settings("GeoIPFile=" + kRealGeoIp + "\nGeoSiteFile=" + file("site.dat", {"google", "ru"}) + "\n");
    // Built once before the threads start, because the reader below counts a missing index as a
    // failure.
    ASSERT_TRUE(zv::geo::indexAllGeoFiles(paths_));
    // Threads only count what goes wrong; the single check is made after they have been joined.
    std::atomic<int> failures = 0;
    std::atomic<int> finished = 0;
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            for (int n = 0; n < 10; ++n)
                if (!zv::geo::indexAllGeoFiles(paths_)) ++failures;
            ++finished;
        });
    // Goes on until all three writers are done and at least 50 loads were made, so reads overlap
    // the rebuilds even if one side is much faster.
    for (int loads = 0; finished < 3 || loads < 50; ++loads) {
        auto loaded = zv::geo::loadGeoIndex(paths_.index);
        // The order of the tests matters: the error is checked first, then the missing index, and
        // only then is the value opened.
        if (!loaded || !*loaded || (*loaded)->ipTags != Names{"CN", "PRIVATE"}) ++failures;
    }
    // The threads hold references to local variables, so they have to end before the function
    // returns.
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures, 0);
}

}  // namespace
