/*
 * Table tests for decodeSaveRequest, which takes the JSON body of a save and yields two texts,
 * domainFile and cidrFile, and an optional baseRevision. The body must be one valid JSON object
 * with nothing but white space after it. Unknown members are skipped, yet still have to be valid
 * JSON. Repeated members and null have rules of their own, which differ between the texts and the
 * revision.
 */
#include "daemon/save_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(SaveRequest, Decode) {
    struct Case {
        std::string body;
        bool ok;
        // Stay empty in refused cases, where they are not compared. In accepted ones, empty also
        // covers a member that is absent or null.
        std::string domain, cidr;
    };
    const std::vector<Case> cases = {
        {R"({"domainFile":"a.com/VPN\n#b.com/X","cidrFile":"/Work\n10.0.0.0/8"})", true, "a.com/VPN\n#b.com/X",
         "/Work\n10.0.0.0/8"},
        {"{}", true, "", ""},
        {" {\"domainFile\":null} ", true, "", ""},
        {R"({"domainFile":"a","domainFile":"b"})", true, "b", ""},  // the last one wins
        {R"({"domainFile":"a","domainFile":null})", true, "a", ""},  // null changes nothing
        {R"({"other":[1,{"cidrFile":2}],"x":{"domainFile":false},"cidrFile":"c"})", true, "", "c"},
        {R"({"domainFile":"\u0412\u041f\u041d \"q\" \\"})", true, "ВПН \"q\" \\", ""},
        {R"({"domainFile":5})", false, "", ""},
        {R"({"cidrFile":["a"]})", false, "", ""},
        {R"({"cidrFile":{}})", false, "", ""},
        {R"({"domainFile":true})", false, "", ""},
        {"[]", false, "", ""},
        {"null", false, "", ""},
        {R"("text")", false, "", ""},
        {"", false, "", ""},
        {"{", false, "", ""},
        {R"({"domainFile":"a"} {})", false, "", ""},  // trailing data
        {R"({"domainFile":"a"}x)", false, "", ""},
        {"{\"domainFile\":\"\xff\"}", false, "", ""},  // not UTF-8
        {"{\"domainFile\":\"a\nb\"}", false, "", ""},  // raw control character in a text
        // Escapes, decoded where the text stands.
        {R"({"domain\u0046ile":"\/\b\f\r\t\u00e9\u0000|\ud83d\ude00"})", true, std::string("/\b\f\r\t\u00e9\0|\U0001F600", 13), ""},
        {R"({"cidrFile":"x\ny","domainFile":"\"\\"})", true, "\"\\", "x\ny"},
        {"{\"domainFile\":\"\xd0\x92\xd0\x9f\xd0\x9d" "/VPN\"}", true, "ВПН/VPN", ""},
        {R"({"domainFile":"\ud83d"})", false, "", ""},        // lone high surrogate
        {R"({"domainFile":"\ude00x"})", false, "", ""},       // lone low surrogate
        {R"({"domainFile":"\ud83d\u0041"})", false, "", ""}, // high surrogate without its low half
        {R"({"domainFile":"\x"})", false, "", ""},
        {R"({"domainFile":"\u12g4"})", false, "", ""},
        {R"({"domainFile":"\u12"})", false, "", ""},
        {"{\"domainFile\":\"\xc0\xaf\"}", false, "", ""},  // overlong
        {"{\"domainFile\":\"\xed\xa0\x80\"}", false, "", ""},  // surrogate as UTF-8
        {R"({"domainFile":"unterminated)", false, "", ""},
        // Members that are ignored may hold any JSON value, and only JSON.
        {" \t\r\n{ \"n\" : [ -0.5e+3 , 0 , 1E9 , true , false , null , { } , [ ] , \"s\" ] , \"domainFile\" : \"d\" } \n", true, "d", ""},
        {"{\"deep\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"cidrFile\":\"c\"}", true, "", "c"},
        {"{\"deep\":" + std::string(100000, '[') + "}", false, "", ""},
        {R"({"n":01})", false, "", ""},
        {R"({"n":1.})", false, "", ""},
        {R"({"n":.5})", false, "", ""},
        {R"({"n":+1})", false, "", ""},
        {R"({"n":1e})", false, "", ""},
        {R"({"n":-})", false, "", ""},
        {R"({"n":tru})", false, "", ""},
        {R"({"n":[1,]})", false, "", ""},
        {R"({"n":[1 2]})", false, "", ""},
        {R"({"n":{"a" 1}})", false, "", ""},
        {R"({"n":{"a":1,}})", false, "", ""},
        {R"({"n":{1:2}})", false, "", ""},
        {R"({"domainFile":"a",})", false, "", ""},
        {R"({"domainFile" "a"})", false, "", ""},
        {R"({"domainFile":"a" "cidrFile":"b"})", false, "", ""},
        {R"({,})", false, "", ""},
        {R"({"domainFile":nul})", false, "", ""},
        {"{} ", true, "", ""},
    };
    for (const auto& c : cases) {
        // Prints the body with a failure, since the cases have no names.
        SCOPED_TRACE(c.body);
        auto decoded = zv::daemon::decodeSaveRequest(c.body);
        // Fatal, so that the fields below are not read from a failed result.
        ASSERT_EQ(decoded.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(decoded->domainFile, c.domain);
        EXPECT_EQ(decoded->cidrFile, c.cidr);
    }
}

// Covers the revision by itself. Unlike the texts, where a later null keeps the earlier value, a
// later null here clears it: 5 and then null gives no revision.
TEST(SaveRequest, BaseRevision) {
    struct Case {
        const char* body;
        bool ok;
        // Optional, so that a revision of 0 stays distinct from none given.
        std::optional<std::uint64_t> base;
    } cases[] = {
        {R"({"domainFile":"a"})", true, std::nullopt},
        {R"({"baseRevision":null,"domainFile":"a"})", true, std::nullopt},
        {R"({"baseRevision":0})", true, 0},
        {R"({"baseRevision":17,"domainFile":"a"})", true, 17},
        {R"({"baseRevision":5,"baseRevision":null})", true, std::nullopt},  // the last one wins
        {R"({"baseRevision":9223372036854775807})", true, 9223372036854775807u},
        {R"({"baseRevision":99999999999999999999})", false, std::nullopt},
        {R"({"baseRevision":-1})", false, std::nullopt},
        {R"({"baseRevision":-0})", false, std::nullopt},
        {R"({"baseRevision":1.5})", false, std::nullopt},
        {R"({"baseRevision":1e3})", false, std::nullopt},
        {R"({"baseRevision":"7"})", false, std::nullopt},
        {R"({"baseRevision":[7]})", false, std::nullopt},
        {R"({"baseRevision":true})", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = zv::daemon::decodeSaveRequest(c.body);
        ASSERT_EQ(decoded.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(decoded->baseRevision, c.base) << c.body;
        }
    }
}

}  // namespace
