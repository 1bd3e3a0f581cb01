/*
 * Table tests for the text handling around request paths: cleaning, splitting a request target,
 * percent escaping and decoding, HTML escaping and the directory listing page. The functions are
 * called directly with strings, so no server or file system is involved. The listing brings both
 * kinds of escaping together, as a name appears once in a link and once as visible text.
 */
#include "server/paths.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Works segment by segment: "." and empty segments vanish, ".." removes the one before it and does
// nothing at the root. For "/a/../../b", "a" is added and removed, the second ".." has nothing
// left to remove, and "/b" remains. A trailing slash survives, but a final "." or ".." leaves none
// behind.
TEST(CleanPath, Table) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "/"},
        {"/", "/"},
        {"//", "/"},
        {"/./", "/"},
        {"/..", "/"},
        {"/../..", "/"},
        {"/js", "/js"},
        {"/js/", "/js/"},
        {"/js/..", "/"},
        {"/js/../", "/"},
        {"/a//b", "/a/b"},
        {"/a/./b/", "/a/b/"},
        {"/a/.", "/a"},
        {"/a/b/..", "/a"},
        {"/a/b/../", "/a/"},
        {"/a/../../b", "/b"},
        {"/../js/core/app.js", "/js/core/app.js"},
        {"a/b", "/a/b"},
        {"/..a/b.", "/..a/b."},          // dots inside names are not segments
        {"/a/%2e%2e/b", "/a/%2e%2e/b"},  // cleaning is lexical, before decoding
        {"/a\\..\\b", "/a\\..\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::cleanPath(c.input), c.expected) << c.input;
}

// The query starts after the first question mark, and later ones belong to it. A target in
// absolute form loses its scheme and host, and an empty path then becomes "/".
TEST(SplitRequestTarget, Table) {
    const struct {
        const char* target;
        bool ok;
        const char* path;
        const char* query;
    } cases[] = {
        {"/", true, "/", ""},
        {"/save?x=1?y", true, "/save", "x=1?y"},
        {"/a?", true, "/a", ""},
        {"http://192.168.1.1:8088/geo/list?files=all", true, "/geo/list", "files=all"},
        {"http://192.168.1.1:8088", true, "/", ""},
        {"*", false, "", ""},
        {"192.168.1.1:8088", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string_view path, query;
        EXPECT_EQ(zv::splitRequestTarget(c.target, path, query), c.ok) << c.target;
        // After a refusal the two outputs are not looked at, so nothing is promised about them.
        if (!c.ok) continue;
        EXPECT_EQ(path, c.path) << c.target;
        EXPECT_EQ(query, c.query) << c.target;
    }
}

// Escaping goes byte by byte with upper-case hex digits, so a two-byte UTF-8 letter gives two
// escapes: "П" becomes %D0%9F.
TEST(UrlPathEscape, Table) {
    const struct {
        std::string input;
        const char* expected;
    } cases[] = {
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"$&+,/:;=@", "$&+,/:;=@"},
        {"a b", "a%20b"},
        {"?#%\"<>", "%3F%23%25%22%3C%3E"},
        {"'()*![]{}|\\^`", "%27%28%29%2A%21%5B%5D%7B%7D%7C%5C%5E%60"},
        {std::string("\x01\x7f\0", 3), "%01%7F%00"},
        {"Пётр", "%D0%9F%D1%91%D1%82%D1%80"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::urlPathEscape(c.input), c.expected) << c.input;
}

TEST(HtmlEscape, FiveCharacters) {
    EXPECT_EQ(zv::htmlEscape("<a href=\"x\">'&'</a> ok"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt; ok");
    EXPECT_EQ(zv::htmlEscape("Пётр"), "Пётр");
}

TEST(DirectoryListingHtml, ExactText) {
    // Entries appear in the order given, and a directory gets a slash in both its link and its
    // text.
    EXPECT_EQ(zv::directoryListingHtml({{"fonts", true}, {"sprite", true}, {"style", true}, {"zv.png", false}}),
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
              "<a href=\"fonts/\">fonts/</a>\n"
              "<a href=\"sprite/\">sprite/</a>\n"
              "<a href=\"style/\">style/</a>\n"
              "<a href=\"zv.png\">zv.png</a>\n"
              "</pre>\n");
    EXPECT_EQ(zv::directoryListingHtml({}),
              "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n");
}

// The link is percent-escaped and the visible text HTML-escaped, so a quote becomes %22 in one and
// &#34; in the other. Neither form can end the attribute or open a tag.
TEST(DirectoryListingHtml, HostileNamesStayInertLinks) {
    const struct {
        std::string name;
        bool isDirectory;
        const char* line;
    } cases[] = {
        {"a b<&>.txt", false, "<a href=\"a%20b%3C&%3E.txt\">a b&lt;&amp;&gt;.txt</a>\n"},
        {"\"onmouseover=x", false, "<a href=\"%22onmouseover=x\">&#34;onmouseover=x</a>\n"},
        // A colon before any slash would make the href a scheme.
        {"javascript:alert(1)", false, "<a href=\"./javascript:alert%281%29\">javascript:alert(1)</a>\n"},
        {"c:", true, "<a href=\"./c:/\">c:/</a>\n"},
        {"q?x#y", true, "<a href=\"q%3Fx%23y/\">q?x#y/</a>\n"},
    };
    const std::string head = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
    for (const auto& c : cases) {
        EXPECT_EQ(zv::directoryListingHtml({{c.name, c.isDirectory}}), head + c.line + "</pre>\n") << c.name;
    }
}

// A plus sign stays a plus, since turning it into a space belongs to form data and not to paths.
TEST(PercentDecodePath, Table) {
    const struct {
        const char* input;
        std::string expected;  // empty with ok=false means an error
        bool ok;
    } cases[] = {
        {"/a%20b", "/a b", true},
        {"/a+b", "/a+b", true},
        {"%2F%2f", "//", true},
        {"/%D0%9F", "/\xD0\x9F", true},
        {"/x%00y", std::string("/x\0y", 4), true},
        {"", "", true},
        {"%", "", false},
        {"/a%2", "", false},
        {"/a%zz", "", false},
        {"/a%g0", "", false},
        {"/a%0g", "", false},
    };
    for (const auto& c : cases) {
        const auto decoded = zv::percentDecodePath(c.input);
        // Stops the test on a mismatch, before the value of a failed result could be read below.
        ASSERT_EQ(decoded.has_value(), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(*decoded, c.expected) << c.input;
        }
    }
    // The message quotes at most three characters from the percent sign on, fewer when the input
    // ends earlier.
    EXPECT_EQ(zv::percentDecodePath("/a%zzz").error().message, "invalid URL escape \"%zz\"");
    EXPECT_EQ(zv::percentDecodePath("/a%2").error().message, "invalid URL escape \"%2\"");
}

}  // namespace
