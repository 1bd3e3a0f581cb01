/*
 * Checks the small text helpers for trimming, ASCII case, integers, splitting and settings lines,
 * mostly with tables of input and expected result. The helpers are independent of each other and
 * keep no state between calls, so the tests can run in any order.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TextHelpers, TrimSpaceStripsAllAsciiWhiteSpaceOnlyAtTheEnds) {
    // All six ASCII white space characters stand at both ends, in opposite order, while the space
    // between a and b has to stay.
    EXPECT_EQ(zv::trimSpace(" \t\n\v\f\ra b\r\f\v\n\t "), "a b");
    EXPECT_EQ(zv::trimSpace(" \t\r\n"), "");
    EXPECT_EQ(zv::trimSpace(""), "");
    // Non-breaking space (UTF-8 C2 A0) is not ASCII white space.
    EXPECT_EQ(zv::trimSpace("\xc2\xa0x"), "\xc2\xa0x");
}

TEST(TextHelpers, ToLowerAsciiLeavesOtherBytesAlone) {
    // The characters @ and [ sit directly before A and after Z, so a range that is off by one
    // would change them.
    EXPECT_EQ(zv::toLowerAscii("YeS-Z@[\xd0\x9f]"), "yes-z@[\xd0\x9f]");
}

TEST(TextHelpers, EqualsIgnoreCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    // The pair '[' and '{' is 5B and 7B, apart by 20 just like a letter and its other case.
    // Comparing with that bit masked out would wrongly call them equal.
    for (const auto& c : {Case{"Content-Type", "content-TYPE", true}, Case{"Cookie", "Cookie", true},
                          Case{"", "", true}, Case{"Cookie", "Cookies", false}, Case{"Cookie", "Cookif", false},
                          // Bytes that differ by the case bit but are not letters.
                          Case{"a[", "a{", false}, Case{"@", "`", false}, Case{"\xd0\x9f", "\xf0\xbf", false}}) {
        EXPECT_EQ(zv::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Swapped arguments have to give the same answer, which also tries the shorter text on
        // either side.
        EXPECT_EQ(zv::equalsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(TextHelpers, ParseDecimalInt) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // The magnitude of the minimum is one more than the maximum, so reading the digits as a
    // positive number and negating it would overflow.
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // The whole text has to be one decimal number with at most one sign: leading zeros do not mean
    // octal, blanks are not trimmed, and a value out of range gives nothing instead of the nearest
    // limit.
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"0", 0},
        {"007", 7},
        {"+15", 15},
        {"-5", -5},
        {"-0", 0},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"+9223372036854775807", kMax},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"0x10", std::nullopt},
        {"1_000", std::nullopt},
        {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::parseDecimalInt(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TextHelpers, SplitStringKeepsEmptyPieces) {
    using V = std::vector<std::string_view>;
    // There is one piece more than there are separators, so empty text gives one empty piece and
    // "a::b:" with three colons gives four.
    EXPECT_EQ(zv::splitString("", ':'), V{""});
    EXPECT_EQ(zv::splitString("abc", ':'), V{"abc"});
    EXPECT_EQ(zv::splitString(":", ':'), (V{"", ""}));
    EXPECT_EQ(zv::splitString("a::b:", ':'), (V{"a", "", "b", ""}));
}

TEST(TextHelpers, ParseSettingLine) {
    using KV = std::pair<std::string_view, std::string_view>;
    // The first '=' splits the line and later ones belong to the value. A '#' starts a comment
    // only as the first character that is not blank. No '=' means no setting, while an empty key
    // or value is still returned.
    struct Case {
        const char* line;
        std::optional<KV> expected;
    } cases[] = {
        {"key=value", KV{"key", "value"}},
        {"  CIDR = Yes  ", KV{"CIDR", "Yes"}},
        {"log=a=b", KV{"log", "a=b"}},
        {"key=", KV{"key", ""}},
        {"=value", KV{"", "value"}},
        {"PolicyOrder=a#b", KV{"PolicyOrder", "a#b"}},
        {"\tkey\t=\tv w\t", KV{"key", "v w"}},
        {"watchlistPath", std::nullopt},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"#key=value", std::nullopt},
        {"   # comment = with equals", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zv::parseSettingLine(c.line), c.expected) << '"' << c.line << '"';
    }
}

TEST(TextHelpers, ParseSettingBool) {
    for (const char* yes : {"1", "on", "yes", "true", "Yes", "ON", "TRUE", "tRuE"}) {
        EXPECT_TRUE(zv::parseSettingBool(yes)) << yes;
    }
    // Whatever is not one of the four accepted words is false, with no error for a typo; " true"
    // shows that the caller has to trim first.
    for (const char* no : {"0", "off", "no", "false", "", "enabled", "y", "t", "2", "true!", " true"}) {
        EXPECT_FALSE(zv::parseSettingBool(no)) << no;
    }
}

}  // namespace
