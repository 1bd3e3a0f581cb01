/*
 * Runs decodeQuarnetDb on bodies gzipped in memory. A gzip stream holding one JSON object with
 * string values comes back as that JSON; other input comes back as an error. The message prefix
 * tells which stage gave up: opening the gzip header, reading the compressed data, or parsing the
 * JSON. The second argument is an error the transport met while fetching the body.
 */
#include "geo/remote_fetchers.h"

#include "support/gzipped.h"

#include <gtest/gtest.h>

namespace {

using zv::testing::gzipped;

TEST(QuarnetDB, DecodesAnObjectOfStrings) {
    const std::string catalogue = R"({"ads":"https://lists.example/ads.txt","социальные":"https://x/s.lst"})";
    auto decoded = zv::geo::decodeQuarnetDb(gzipped(catalogue), std::nullopt);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, nlohmann::json::parse(catalogue));

    // Two gzip members read as one stream; an empty object is a valid (empty) catalogue.
    const auto split = gzipped(R"({"a":"x",)") + gzipped(R"("b":"y"})");
    // Neither half is JSON by itself, so this passes only if the members are joined before
    // parsing.
    decoded = zv::geo::decodeQuarnetDb(split, std::nullopt);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, (nlohmann::json{{"a", "x"}, {"b", "y"}}));
    decoded = zv::geo::decodeQuarnetDb(gzipped("{}"), std::nullopt);
    ASSERT_TRUE(decoded) << decoded.error().message;
    // empty() is also true for a JSON null or an empty array, hence the is_object() check.
    EXPECT_TRUE(decoded->is_object() && decoded->empty());
}

TEST(QuarnetDB, RefusesWhatIsNotAWholeGzipObjectOfStrings) {
    const std::string good = gzipped(R"({"ads":"https://lists.example/ads.txt"})");
    std::string corrupt = good;
    // A gzip member ends in a 4-byte checksum and a 4-byte length, so the sixth byte from the end
    // lies in the checksum.
    corrupt[corrupt.size() - 6] ^= 0x5a;  // the checksum no longer matches
    // 5008 bytes once unpacked, but far fewer compressed: the 4096 limit must apply to the output.
    const std::string big = "{\"k\":\"" + std::string(5000, 'a') + "\"}";
    struct Case {
        const char* name;
        std::string body;
        // When set, its text takes the place of "unexpected EOF" in the expected message.
        std::optional<zv::Error> bodyError;
        std::size_t limit;
        std::string error;  // the start of the message
    };
    // A gzip header takes at least 10 bytes, so prefixes of 4 or 5 bytes fail while opening.
    // Dropping the last 10 bytes keeps the header and loses the 8-byte trailer, so that fails
    // while reading.
    const Case cases[] = {
        {"empty", "", std::nullopt, 1 << 20, "Ошибка распаковки: EOF"},
        {"shorter than a header", good.substr(0, 5), std::nullopt, 1 << 20, "Ошибка распаковки: unexpected EOF"},
        {"plain JSON", R"({"ads":"https://lists.example/ads.txt"})", std::nullopt, 1 << 20,
         "Ошибка распаковки: gzip: invalid header"},
        {"header cut by the transport", good.substr(0, 4), zv::Error{"timeout: deadline"}, 1 << 20,
         "Ошибка распаковки: timeout: deadline"},
        {"cut short at the size limit", good.substr(0, good.size() - 10), std::nullopt, 1 << 20,
         "Ошибка чтения: unexpected EOF"},
        {"cut short by the deadline", good.substr(0, good.size() - 10), zv::Error{"timeout: deadline"}, 1 << 20,
         "Ошибка чтения: timeout: deadline"},
        {"corrupt", corrupt, std::nullopt, 1 << 20, "Ошибка чтения: gzip: "},
        {"junk after the member", good + "junk!junk!junk!", std::nullopt, 1 << 20, "Ошибка чтения: gzip: "},
        {"decompressed past the bound", gzipped(big), std::nullopt, 4096,
         "Ошибка чтения: decompressed data exceeds 4096 bytes"},
        {"not JSON", gzipped("ads=https://x"), std::nullopt, 1 << 20, "Ошибка разбора JSON: [json.exception.parse_error"},
        {"JSON and more", gzipped(R"({"a":"x"} {})"), std::nullopt, 1 << 20, "Ошибка разбора JSON: "},
        {"an array", gzipped(R"(["a","b"])"), std::nullopt, 1 << 20,
         "Ошибка разбора JSON: json: cannot unmarshal array into an object of strings"},
        {"a number value", gzipped(R"({"a":"x","b":1})"), std::nullopt, 1 << 20,
         "Ошибка разбора JSON: json: cannot unmarshal number into the string of \"b\""},
        {"a nested object", gzipped(R"({"a":{"b":"c"}})"), std::nullopt, 1 << 20,
         "Ошибка разбора JSON: json: cannot unmarshal object"},
        {"a null value", gzipped(R"({"a":null})"), std::nullopt, 1 << 20,
         "Ошибка разбора JSON: json: cannot unmarshal null"},
        {"null", gzipped("null"), std::nullopt, 1 << 20, "Ошибка разбора JSON: json: cannot unmarshal null"},
    };
    for (const auto& c : cases) {
        const auto decoded = zv::geo::decodeQuarnetDb(c.body, c.bodyError, c.limit);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_TRUE(decoded.error().message.starts_with(c.error)) << c.name << ": " << decoded.error().message;
    }
}

}  // namespace
