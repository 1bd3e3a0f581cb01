/*
 * Decodes URL-encoded form text into a list of name and value pairs, and looks names up in such a
 * list. The list keeps input order and duplicates, and firstValue relies on that order. One
 * malformed piece fails the whole text.
 */
#include "server/forms.h"

#include <gtest/gtest.h>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseUrlEncoded, Decodes) {
    // The first "=" splits a pair, so "a==b=c" has the value "=b=c"; without one the value is
    // empty. Empty pieces between "&" are skipped. A bare "+" is a space, while "%2B" stays a
    // plus.
    const struct {
        const char* input;
        Pairs expected;
    } cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2&b=3&a=4", {{"a", "1"}, {"a", "2"}, {"b", "3"}, {"a", "4"}}},
        {"login=+admin+&password=p%40ss+word%2B", {{"login", " admin "}, {"password", "p@ss word+"}}},
        {"&&a=1&&", {{"a", "1"}}},
        {"flag", {{"flag", ""}}},
        {"a=", {{"a", ""}}},
        {"=x", {{"", "x"}}},
        {"a==b=c", {{"a", "=b=c"}}},
        {"f+o%6F=%E2%9C%93", {{"f oo", "\xE2\x9C\x93"}}},
        {"%3B=%3b", {{";", ";"}}},  // an escaped semicolon is data
        {"k=%00", {{"k", std::string("\0", 1)}}},
    };
    for (const auto& c : cases) {
        const auto parsed = zv::parseUrlEncoded(c.input);
        ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected) << c.input;
    }
}

TEST(ParseUrlEncoded, Rejects) {
    const struct {
        const char* input;
        // The message quotes the bad escape, at most three characters, or what is left of the
        // text: "%4".
        const char* error;
    } cases[] = {
        {"a=1;b=2", "invalid semicolon separator in query"},
        {"a=1&b=2;", "invalid semicolon separator in query"},
        {";", "invalid semicolon separator in query"},
        {"a=%zz", "invalid URL escape \"%zz\""},
        {"a=%", "invalid URL escape \"%\""},
        {"a=1&b=%4", "invalid URL escape \"%4\""},
        {"%g1=1", "invalid URL escape \"%g1\""},
        {"a=%E2%9C%9", "invalid URL escape \"%9\""},
    };
    for (const auto& c : cases) {
        const auto parsed = zv::parseUrlEncoded(c.input);
        ASSERT_FALSE(parsed.has_value()) << c.input;
        EXPECT_EQ(parsed.error().message, c.error) << c.input;
    }
}

TEST(FirstValue, FirstOfDuplicatesAndMissing) {
    const Pairs pairs{{"login", "first"}, {"password", ""}, {"login", "second"}};
    EXPECT_EQ(zv::firstValue(pairs, "login"), "first");
    EXPECT_EQ(zv::firstValue(pairs, "password"), "");  // present but empty is not missing
    // Names are compared with case, and a missing one gives nullopt instead of an empty text.
    EXPECT_EQ(zv::firstValue(pairs, "Login"), std::nullopt);
    EXPECT_EQ(zv::firstValue({}, "login"), std::nullopt);
}

}  // namespace
