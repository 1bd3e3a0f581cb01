/*
 * Feeds hand-made and real geo files to the tag parser and its lower-level readers, and checks the
 * names found, the bytes consumed and the errors reported. Small builders compose protobuf wire
 * format from the inside out: varint, key, length-prefixed field, entry. The same bytes go through
 * an in-memory reader and through file readers with tiny buffers, which must agree. Much of the
 * file is about damage: what is wrong inside an entry costs that entry, what is wrong between
 * entries ends the walk.
 */
#include "geo/tag_reader.h"

#include "support/test_data.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::literals;
using zv::geo::ByteReader;
using Names = std::vector<std::string>;

// --- wire format builders ----------------------------------------------------------

std::string varint(std::uint64_t value) {
    // Writes seven bits per byte, lowest first, with the high bit set while more follow: 300
    // becomes ac 02. The loop tests at its end so that 0 still gives one byte.
    std::string out;
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (value);
    return out;
}

// The shift binds tighter than the |, so field 1 with wire type 2 gives 1 << 3 | 2 = 10, the byte
// 0a.
std::string key(std::uint64_t field, std::uint64_t wireType) { return varint(field << 3 | wireType); }
std::string bytesField(std::uint64_t field, const std::string& body) { return key(field, 2) + varint(body.size()) + body; }
std::string entry(const std::string& body) { return bytesField(1, body); }
// The name comes first in the entry and the payload behind it; cases that need another order call
// entry directly.
std::string named(const std::string& name, const std::string& payload = "") { return entry(bytesField(1, name) + payload); }
// A typical payload: a repeated message field with a couple of items.
const std::string kPayload = bytesField(2, bytesField(2, "example.com") + key(1, 0) + varint(2)) +
                             bytesField(2, bytesField(2, "example.org"));

const std::string kDataDir = zv::testing::testDataDir("geo");

// The reader works on the caller's bytes, which outlive it here.
Names parseBytes(const std::string& bytes) {
    ByteReader reader(bytes);
    return zv::geo::parseGeoTags(reader);
}

Names parseFile(const std::string& path, std::size_t bufferSize) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A function that returns a value cannot use the ASSERT macros, so a failed open is only
    // recorded and the walk then runs on a bad descriptor.
    EXPECT_GE(fd, 0) << path;
    ByteReader reader(fd, bufferSize);
    Names names = zv::geo::parseGeoTags(reader);
    ::close(fd);
    return names;
}

struct WalkCase {
    const char* what;
    std::string bytes;
    Names names;
};

TEST(TagReader, WalksCraftedFiles) {
    // Exactly at the cap; one case uses it as it is and another adds a single character to go
    // over.
    const std::string longName(zv::geo::kMaxTagNameLength, 'x');
    // Ten-byte varints whose value is 10 (the entry key): zero padding, and bits that
    // fall past the 64th and are dropped.
    const std::string paddedKey = "\x8a\x80\x80\x80\x80\x80\x80\x80\x80\x00"s;
    // The tenth byte starts at bit 63. In 7e the lowest bit is clear and the others would land on
    // bits 64 and up, so the value stays 10.
    const std::string overflowingKey = "\x8a\x80\x80\x80\x80\x80\x80\x80\x80\x7e"s;
    // Ten bytes that each announce another one: more than a 64-bit varint may have.
    const std::string overflow = "\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01"s;

    // The expected names are upper-cased, sorted and free of duplicates. A bad field inside an
    // entry can be passed over because the entry's length tells where the next one starts, so NEXT
    // is still found. A bad key at the top level gives no such point and only the names before it
    // remain. An entry declared as 1000 bytes swallows whatever follows: B is its own name, while
    // C lies inside it and is not reported.
    const std::vector<WalkCase> cases = {
        {"empty input", "", {}},
        {"case variants collapse", named("ru") + named("RU", kPayload) + named("Ru"), {"RU"}},
        {"non-ASCII names are upper-cased", named("ру") + named("РУ") + named("straße"), {"STRAßE", "РУ"}},
        {"invalid UTF-8 becomes U+FFFD", named("a\xff"), {"A\xEF\xBF\xBD"}},
        {"payload after the name is skipped", named("cn", kPayload) + named("us", kPayload), {"CN", "US"}},
        {"name after other fields",
         entry(key(3, 0) + varint(300) + key(4, 1) + "12345678" + key(5, 5) + "1234" + kPayload +
               bytesField(1, "google")),
         {"GOOGLE"}},
        {"first name of an entry wins", entry(bytesField(1, "a") + bytesField(1, "b")), {"A"}},
        {"entry without a name", entry(kPayload) + named("next"), {"NEXT"}},
        {"empty name", named("") + named("next"), {"NEXT"}},
        {"empty entry", entry("") + named("next"), {"NEXT"}},
        {"name longer than the entry", entry(key(1, 2) + varint(50) + "abc") + named("next"), {"NEXT"}},
        {"name at the length cap", named(longName), {std::string(longName.size(), 'X')}},
        {"name over the length cap", named(longName + "x") + named("next"), {"NEXT"}},
        {"name length beyond any allocation", entry(key(1, 2) + varint(UINT64_MAX) + "abc") + named("next"), {"NEXT"}},
        {"other field running past the entry", entry(key(2, 2) + varint(40) + "abc") + named("next"), {"NEXT"}},
        {"fixed field running past the entry", entry(key(2, 1) + "1234") + named("next"), {"NEXT"}},
        {"key varint running past the entry", entry("\x80"s) + named("next"), {"NEXT"}},
        {"unsupported wire type inside an entry", entry(key(2, 3) + "zz") + named("next"), {"NEXT"}},
        {"varint overflow inside an entry", entry(overflow + "zz") + named("next"), {"NEXT"}},
        {"top-level fields of every wire type are skipped",
         key(2, 0) + varint(1) + named("a") + key(3, 1) + "12345678" + key(4, 2) + varint(3) + "xyz" + key(5, 5) +
             "1234" + named("b"),
         {"A", "B"}},
        {"group start ends the walk", named("a") + key(2, 3) + named("b"), {"A"}},
        {"group end ends the walk", named("a") + key(2, 4) + named("b"), {"A"}},
        {"wire type 6 ends the walk", named("a") + key(2, 6) + named("b"), {"A"}},
        {"wire type 7 ends the walk", named("a") + key(2, 7) + named("b"), {"A"}},
        {"padded ten-byte key", named("a") + paddedKey + varint(3) + bytesField(1, "b") + named("c"), {"A", "B", "C"}},
        {"bits past the 64th are dropped", overflowingKey + varint(3) + bytesField(1, "b"), {"B"}},
        {"varint overflow ends the walk", named("a") + overflow + named("b"), {"A"}},
        {"truncated inside a varint", named("a") + "\x0a\x80"s, {"A"}},
        {"truncated inside a name", named("a") + key(1, 2) + varint(10) + key(1, 2) + varint(8) + "abc", {"A"}},
        {"truncated inside a payload keeps the entry's name", named("a") + named("b", kPayload).substr(0, 8), {"A", "B"}},
        {"entry longer than the file", named("a") + key(1, 2) + varint(1000) + bytesField(1, "b") + named("c"),
         {"A", "B"}},
        {"entry length beyond a signed count", named("a") + key(1, 2) + varint(UINT64_MAX) + bytesField(1, "b"),
         {"A", "B"}},
        {"top-level length beyond the file", named("a") + key(2, 2) + varint(1ULL << 63) + named("b"), {"A"}},
    };
    zv::testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseBytes(c.bytes), c.names);
        // The same through a file, with buffers that split every field.
        zv::testing::spit(dir / "case.dat", c.bytes);
        // With a buffer of one byte each field crosses a refill, with three most do, and 64 lets
        // short cases fit whole. The result may not depend on it.
        for (std::size_t bufferSize : {1, 3, 64}) EXPECT_EQ(parseFile(dir / "case.dat", bufferSize), c.names);
    }
}

// Tests the two low-level readers by themselves, since the walk hides their error texts.
TEST(TagReader, VarintsAndSkipsReportWhyTheyFailed) {
    // Nine bytes of ff carry 63 one bits and the final 01 adds the 64th, giving UINT64_MAX in ten
    // bytes.
    const std::string largest = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"s;
    const std::string tooLong = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80\x01"s;
    {
        ByteReader reader(largest);
        EXPECT_EQ(zv::geo::readVarintReader(reader), UINT64_MAX);
        EXPECT_EQ(reader.position(), 10u);
    }
    {
        ByteReader reader(tooLong);
        EXPECT_EQ(zv::geo::readVarintReader(reader), std::nullopt);
        EXPECT_EQ(reader.error(), "varint overflow");
        // The reader gives up after the tenth byte, which still has its high bit set, and leaves
        // the eleventh unread.
        EXPECT_EQ(reader.position(), 10u);
    }
    for (int wireType : {3, 4, 6, 7}) {
        ByteReader reader("abc"sv);
        EXPECT_FALSE(zv::geo::skipWireTypeReader(reader, wireType));
        EXPECT_EQ(reader.error(), "unknown wire type: " + std::to_string(wireType));
    }
    // Wire type 1 is a fixed eight-byte field, and one byte is missing.
    ByteReader shortFixed("1234567"sv);
    EXPECT_FALSE(zv::geo::skipWireTypeReader(shortFixed, 1));
    EXPECT_EQ(shortFixed.error(), "unexpected end of file");
}

// The length is given apart from the body so that a case can declare fields that do not fit in it.
struct ExtractCase {
    const char* what;
    std::string body;  // the entry's body, followed by bytes of the next entry
    std::uint64_t length;
    std::string name;
    std::uint64_t consumed;
};

TEST(TagReader, ExtractTagNameStaysInsideTheEntry) {
    const std::string next = named("next");
    const std::string name = bytesField(1, "cn");
    // Consumed counts up to the end of the name, or up to where the search stopped. In "name after
    // a varint" the key takes one byte and 300 takes two, hence 3 before the name. In "name
    // declared longer than the entry" only the key and the length byte are read, so 2 of the 4
    // bytes are used.
    const std::vector<ExtractCase> cases = {
        {"name first", name + kPayload, name.size() + kPayload.size(), "cn", name.size()},
        {"name after a varint", key(2, 0) + varint(300) + name, 3 + name.size(), "cn", 3 + name.size()},
        {"no name", kPayload, kPayload.size(), "", kPayload.size()},
        {"name declared longer than the entry", key(1, 2) + varint(9) + "cn", 4, "", 2},
        {"field past the entry", key(2, 2) + varint(9) + "cn", 4, "", 2},
        {"key past the entry", "\x80"s, 1, "", 1},
        {"unknown wire type", key(2, 3) + "cn", 3, "", 1},
        {"zero length", "", 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Real bytes follow the entry, so a search that read past its end would find "next" or
        // move the position instead of just running out of input.
        const std::string bytes = c.body + next;
        ByteReader reader(bytes);
        auto tag = zv::geo::extractTagName(reader, c.length);
        EXPECT_EQ(tag.name, c.name);
        EXPECT_EQ(tag.consumed, c.consumed);
        // The rest of the entry is length minus consumed, and with unsigned numbers that would
        // wrap around if consumed were larger.
        EXPECT_LE(tag.consumed, c.length);
        EXPECT_EQ(reader.position(), c.consumed);
        EXPECT_EQ(reader.limit(), UINT64_MAX);  // restored for the walk
    }
}

TEST(TagReader, DistinctNamesAreCapped) {
    std::string bytes;
    // The loop includes the upper bound, so there is one distinct name more than the cap. The
    // names met first are kept: the last one is missing, the one before it is present.
    for (std::size_t i = 0; i <= zv::geo::kMaxTagNames; ++i) bytes += named("t" + std::to_string(i));
    Names names = parseBytes(bytes);
    EXPECT_EQ(names.size(), zv::geo::kMaxTagNames);
    EXPECT_FALSE(std::ranges::binary_search(names, "T" + std::to_string(zv::geo::kMaxTagNames)));
    EXPECT_TRUE(std::ranges::binary_search(names, "T" + std::to_string(zv::geo::kMaxTagNames - 1)));
}

TEST(TagReader, FileFailures) {
    zv::testing::TempDir dir;
    auto missing = zv::geo::parseGeoTags(dir / "missing.dat");
    // A file that cannot be opened is reported through openError, with no names beside it.
    EXPECT_EQ(missing.openError, "open " + (dir / "missing.dat") + ": no such file or directory");
    EXPECT_TRUE(missing.names.empty());

    auto directory = zv::geo::parseGeoTags(dir.path());
    EXPECT_EQ(directory.openError, "open " + dir.path() + ": not a regular file");

    zv::testing::spit(dir / "empty.dat", "");
    auto empty = zv::geo::parseGeoTags(dir / "empty.dat");
    // An empty file is a valid one without entries, so there is no error; that separates it from
    // the missing file above.
    EXPECT_EQ(empty.openError, std::nullopt);
    EXPECT_TRUE(empty.names.empty());

    // A FIFO without a writer neither hangs the walk nor counts as a geo file.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A plain blocking open for reading would wait here until a writer came, so the test also
    // depends on the open returning at once.
    EXPECT_EQ(zv::geo::parseGeoTags(dir / "fifo").openError, "open " + (dir / "fifo") + ": not a regular file");
}

TEST(TagReader, RealGeoFiles) {
    const std::string geoip = kDataDir + "/geoip-only-cn-private.dat";
    const std::string geosite = kDataDir + "/dlc.dat";
    ASSERT_TRUE(std::filesystem::exists(geosite)) << "test data missing: " << geosite;

    auto ip = zv::geo::parseGeoTags(geoip);
    EXPECT_EQ(ip.openError, std::nullopt);
    EXPECT_EQ(ip.names, (Names{"CN", "PRIVATE"}));

    auto site = zv::geo::parseGeoTags(geosite);
    EXPECT_EQ(site.openError, std::nullopt);
    EXPECT_EQ(site.names.size(), 1536u);
    EXPECT_TRUE(std::ranges::is_sorted(site.names));
    // Sorted and without equal neighbours means strictly rising, hence no duplicates anywhere. The
    // binary searches and the subset check below need the sorted order.
    EXPECT_EQ(std::ranges::adjacent_find(site.names), site.names.end());
    for (const char* expected : {"0X0", "CATEGORY-RU", "CN", "GEOLOCATION-!CN", "GOOGLE", "OPENAI", "PRIVATE",
                                 "TELEGRAM", "YANDEX", "CATEGORY-ENTERPRISE-QUERY-PLATFORM-CN"})
        EXPECT_TRUE(std::ranges::binary_search(site.names, std::string(expected))) << expected;
    // Buffer boundaries fall mid-field at an odd buffer size; the result must not change.
    EXPECT_EQ(parseFile(geosite, 4093), site.names);

    // Cut in the middle: the names of the entries begun before the cut, no error.
    const std::string whole = zv::testing::slurp(geosite);
    zv::testing::TempDir dir;
    zv::testing::spit(dir / "cut.dat", whole.substr(0, whole.size() / 2));
    auto cut = zv::geo::parseGeoTags(dir / "cut.dat");
    EXPECT_EQ(cut.openError, std::nullopt);
    // The bounds are loose because the cut may fall anywhere in an entry. What counts is that a
    // good part is found, that some is lost, and that no name appears which the whole file lacks.
    EXPECT_GT(cut.names.size(), 100u);
    EXPECT_LT(cut.names.size(), site.names.size());
    EXPECT_TRUE(std::ranges::includes(site.names, cut.names));

    // Damage in the middle of a payload costs at most the entries around it.
    std::string damaged = whole;
    // A run of ff bytes read as a varint has no end within ten bytes, so it overflows wherever the
    // walk takes it for a key or a length.
    for (std::size_t i = whole.size() / 3; i < whole.size() / 3 + 64; ++i) damaged[i] = static_cast<char>(0xff);
    zv::testing::spit(dir / "damaged.dat", damaged);
    auto hurt = zv::geo::parseGeoTags(dir / "damaged.dat");
    EXPECT_EQ(hurt.openError, std::nullopt);
    EXPECT_GE(hurt.names.size(), site.names.size() / 4);
    // The cap applies to the raw bytes, and an invalid byte turns into U+FFFD, which takes three
    // in UTF-8. A name at the cap can therefore come out up to three times as long.
    for (const auto& name : hurt.names) EXPECT_LE(name.size(), 3 * zv::geo::kMaxTagNameLength);
}

}  // namespace
