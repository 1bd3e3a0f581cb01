/*
 * Fixes the exact output of the two JSON writers, the results and error texts of the body reader,
 * and the repair of broken UTF-8. Both writers escape texts alike but differ on whole
 * floating-point numbers: compactJson gives 1.0 where indentedJson gives 1. Most checks compare
 * complete strings, so a change in escaping, key order, spacing or number format shows up as a
 * failure. Some tests parse the output again to show that the escapes keep the content.
 */
#include "common/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The texts are std::string because a case may hold a zero byte, which would cut a plain C string
// short.
struct StringCase {
    const char* name;
    std::string input;
    std::string expected;  // the whole encoded JSON string, quotes included
};

TEST(CompactJson, EscapesTexts) {
    const StringCase cases[] = {
        {"plain", "hello", R"("hello")"},
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"named controls", "\n\r\t", R"("\n\r\t")"},
        {"other controls as lower-case hex", std::string("\x01\x08\x0c\x1f\0", 5), R"("\u0001\u0008\u000c\u001f\u0000")"},
        {"DEL stays", "\x7f", "\"\x7f\""},
        {"html-sensitive", "<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
        {"slash stays", "a/b", R"("a/b")"},
        {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"neighbours of U+2028 stay", "\u2027\u202a", "\"\u2027\u202a\""},
        {"cyrillic stays", "Неверный логин", "\"Неверный логин\""},
        {"4-byte stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        {"valid U+FFFD stays", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
        {"lone 0xFF", "a\xFFz", R"("a\ufffdz")"},
        {"stray continuation byte", "\x80", R"("\ufffd")"},
        {"truncated sequence: one per byte", "\xE2\x82z", R"("\ufffd\ufffdz")"},
        {"truncated at end", "ok\xF0\x9F\x98", R"("ok\ufffd\ufffd\ufffd")"},
        {"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
        {"overlong 3-byte", "\xE0\x80\xAF", R"("\ufffd\ufffd\ufffd")"},
        {"UTF-16 surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"bad byte then valid sequence", "\xFF\xD0\x96", "\"\\ufffd\xD0\x96\""},
    };
    // The json constructor stores the bytes unchecked, so the malformed ones reach the writer as
    // they are. Both the sorted and the ordered type must give the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(zv::compactJson(json(c.input)), c.expected) << c.name;
        EXPECT_EQ(zv::compactJson(ordered_json(c.input)), c.expected) << c.name;
    }
}

// Escaping may change the spelling but not the content, so parsing has to restore the same bytes.
// The last text is two bytes long, a zero and an x, and would be lost if the length were taken
// from a terminator.
TEST(CompactJson, ValidTextsRoundTrip) {
    const std::string texts[] = {"", "a\"\\/\b\f\n\r\t\x01<>&", "\u2028\u2029", "Привет 😀", std::string("\0x", 2)};
    for (const auto& text : texts) {
        const auto parsed = json::parse(zv::compactJson(json{{"k", text}}));
        EXPECT_EQ(parsed.at("k").get<std::string>(), text);
    }
}

// json keeps its keys sorted by byte value: B is 0x42, a is 0x61 and the accented letter starts
// with 0xC3.
TEST(CompactJson, MapKeysInByteOrderRecordsInFieldOrder) {
    EXPECT_EQ(zv::compactJson(json{{"success", true}, {"message", "ok"}}), R"({"message":"ok","success":true})");
    // Upper case before lower case, non-ASCII last.
    EXPECT_EQ(zv::compactJson(json{{"\xC3\xA9", 1}, {"b", 2}, {"a", 3}, {"B", 4}}),
              "{\"B\":4,\"a\":3,\"b\":2,\"\xC3\xA9\":1}");

    // ordered_json keeps the order of insertion. Sorting would put details first, so the expected
    // text fails if the record passes through the plain json type.
    ordered_json record;
    record["success"] = false;
    record["message"] = "m";
    record["details"] = ordered_json::array();
    EXPECT_EQ(zv::compactJson(record), R"({"success":false,"message":"m","details":[]})");

    // Keys go through the same escaping as values.
    EXPECT_EQ(zv::compactJson(json{{"<k>", "&"}}), R"({"\u003ck\u003e":"\u0026"})");
}

// Both ends of the 64-bit integer range must come out digit for digit, which a detour through
// double would not manage. JSON has no spelling for NaN or infinity, so these become null, and a
// whole double keeps its fraction as 1.0.
TEST(CompactJson, ScalarsAndContainers) {
    const struct {
        json value;
        const char* expected;
    } cases[] = {
        {json(nullptr), "null"},
        {json(true), "true"},
        {json(false), "false"},
        {json(0), "0"},
        {json(-42), "-42"},
        {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {json(0.5), "0.5"},
        {json(1.0), "1.0"},
        {json(0.1), "0.1"},
        {json(1e300), "1e+300"},
        {json(std::nan("")), "null"},
        {json(std::numeric_limits<double>::infinity()), "null"},
        {json::object(), "{}"},
        {json::array(), "[]"},
        {json::parse(R"({"a":[1,{"b":[]},{},"x",null],"c":{"d":{}}})"), R"({"a":[1,{"b":[]},{},"x",null],"c":{"d":{}}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::compactJson(c.value), c.expected) << c.expected;
}

// A writer that called itself once per level would need 200000 nested calls here, so the walk has
// to keep its state outside the call stack.
TEST(CompactJson, DeepNestingDoesNotExhaustTheStack) {
    constexpr std::size_t kDepth = 200000;
    const std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
    const json root = json::parse(text);
    EXPECT_EQ(zv::compactJson(root), text);
}

// Shows the layout rules together: two spaces per level, keys sorted, and empty containers closed
// on the same line instead of being split over two. The ratio 1.0 is printed as 1. The line break
// inside the source text is plain whitespace to the parser.
TEST(IndentedJson, WholeDocumentByteForByte) {
    const json doc = json::parse(R"({"outbounds":[{"tag":"a<b>&c","port":443,"ratio":1.0,"half":0.5}],
        "log":{"loglevel":"none"},"empty":{},"none":[],"list":[1,[],{},[true,null]],"B":"x"})");
    EXPECT_EQ(zv::indentedJson(doc),
              "{\n"
              "  \"B\": \"x\",\n"
              "  \"empty\": {},\n"
              "  \"list\": [\n"
              "    1,\n"
              "    [],\n"
              "    {},\n"
              "    [\n"
              "      true,\n"
              "      null\n"
              "    ]\n"
              "  ],\n"
              "  \"log\": {\n"
              "    \"loglevel\": \"none\"\n"
              "  },\n"
              "  \"none\": [],\n"
              "  \"outbounds\": [\n"
              "    {\n"
              "      \"half\": 0.5,\n"
              "      \"port\": 443,\n"
              "      \"ratio\": 1,\n"
              "      \"tag\": \"a\\u003cb\\u003e\\u0026c\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

// A value at the top has no indentation and no final line break. Whole doubles lose their
// fraction, so 2.0 gives 2, but 1e300 keeps its exponent form.
TEST(IndentedJson, ScalarsAndEmptyContainersAtTheTop) {
    const struct {
        json value;
        const char* expected;
    } cases[] = {
        {json::object(), "{}"},
        {json::array(), "[]"},
        {json("<&>"), R"("\u003c\u0026\u003e")"},
        {json(-3), "-3"},
        {json(2.0), "2"},
        {json(-0.25), "-0.25"},
        {json(1e300), "1e+300"},
        {json(std::nan("")), "null"},
        {json(nullptr), "null"},
        {json(false), "false"},
        {json("bad \xff byte"), R"("bad \ufffd byte")"},
        {json::array({json::object({{"k", json::array()}})}), "[\n  {\n    \"k\": []\n  }\n]"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::indentedJson(c.value), c.expected) << c.expected;
}

// Compares parsed values and not texts, so this holds whatever the layout, as long as the added
// whitespace and escapes do not alter the content.
TEST(IndentedJson, ReadsBackAsTheSameDocument) {
    const json doc = json::parse(R"({"a":[{"b":{"c":[1,2,{"d":"\u2028 ok"}]}}],"e":-1,"f":"Привет"})");
    EXPECT_EQ(json::parse(zv::indentedJson(doc)), doc);
}

// Indentation grows with depth, so the output is quadratic in it; a modest depth shows
// the levels are kept apart.
TEST(IndentedJson, NestedArraysLevelByLevel) {
    constexpr std::size_t kDepth = 1000;
    const json root = json::parse(std::string(kDepth, '[') + std::string(kDepth, ']'));
    std::string expected;
    // The innermost array is empty and stays on one line, so only the outer 999 get an opening
    // line. At depth 3 the whole text would be "[", two spaces and "[", four spaces and "[]", two
    // spaces and "]", then "]".
    for (std::size_t d = 0; d + 1 < kDepth; ++d) expected += std::string(2 * d, ' ') + "[\n";
    expected += std::string(2 * (kDepth - 1), ' ') + "[]";
    // The test reads d before lowering it, so the body sees 998 down to 0 and the loop ends
    // without using a wrapped unsigned value.
    for (std::size_t d = kDepth - 1; d-- > 0;) expected += "\n" + std::string(2 * d, ' ') + "]";
    EXPECT_EQ(zv::indentedJson(root), expected);
}

// A request body is read up to the end of its first value; what follows is not looked at.
TEST(DecodeJson, FirstValueOfABodyWithTheParsersErrors) {
    // The column counts from 1 and points at the character where reading failed, or one past the
    // end: three spaces give 4, and in "[1,]" the bracket is the fourth character.
    const std::string prefix = "[json.exception.parse_error.101] parse error at line 1, column ";
    const struct {
        std::string body;
        std::string expected;  // compact JSON, or "error: " and the message
    } cases[] = {
        {R"({"a":1})", R"({"a":1})"},
        {R"({"a":1} trailing)", R"({"a":1})"},
        {"[1,2]]", "[1,2]"},
        {"{}{}", "{}"},
        {"123abc", "123"},
        {"01", "0"},
        {"truex", "true"},
        {" \n true \t", "true"},
        {"\xEF\xBB\xBF{}", "{}"},
        {std::string("[1]\0x", 5), "[1]"},
        {"", "error: " + prefix + "1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"   ", "error: " + prefix + "4: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {R"({"a" 1})", "error: " + prefix + "6: syntax error while parsing object separator - unexpected number literal; expected ':'"},
        {"tru", "error: " + prefix + "4: syntax error while parsing value - invalid literal; last read: 'tru'"},
        {"[1,]", "error: " + prefix + "4: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
        {"\"\xFF\"", "error: " + prefix + "2: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\xFF'"},
    };
    // Reading stops where the first value is complete, so "123abc" gives 123 and "01" gives 0. A
    // value that breaks off before that is still an error.
    for (const auto& c : cases) {
        const auto value = zv::decodeJsonValue(c.body);
        // Value and error are folded into one string so that a single column of the table can hold
        // either outcome.
        EXPECT_EQ(value ? zv::compactJson(*value) : "error: " + value.error().message, c.expected) << c.body;
    }
    // The object reader takes null as an empty object, but refuses another kind of value with its
    // own fixed message.
    EXPECT_EQ(zv::compactJson(*zv::decodeJsonObject("null")), "{}");
    EXPECT_EQ(zv::decodeJsonObject("[1]").error().message, "not a JSON object");
}

// Here the replacement is the three raw bytes EF BF BD, not an escape as in the writers. The
// cut-off E2 82 counts as two bad bytes and gives two of them; a zero byte is valid and stays.
TEST(ValidUtf8, ReplacesEachBadByte) {
    EXPECT_EQ(zv::toValidUtf8("ok \xD0\x96"), "ok \xD0\x96");
    EXPECT_EQ(zv::toValidUtf8("a\xFF" "z\xE2\x82"), "a\xEF\xBF\xBD" "z\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(zv::toValidUtf8(std::string("\0x", 2)), std::string("\0x", 2));
}

}  // namespace
