/*
 * Checks the table of files built into the binary against what the pages need: presence, leading
 * bytes, order, size and compression. A file is taken by path through findEmbeddedFile, or the
 * whole table is walked through embeddedFiles. Contents are compared through embeddedContents,
 * because the stored data may be gzip'd, while the checks of storage itself read data, gzipped and
 * identitySize directly. The tests share nothing but constant lists.
 */
#include "server/embedded.h"

#include "support/embedded_contents.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// A magic with a NUL inside needs an explicit length, as in the favicon row: made from the bare
// literal, the view would end at the first NUL, be empty and match any file.
struct Required {
    std::string_view path;
    std::string_view magic;  // leading bytes; empty: only presence and size
};

// The files the pages and the static routes rely on; artwork comes from the build step.
constexpr Required kRequired[] = {
    {"public/index.html", "<!doctype html>"},
    {"public/login.html", "<!doctype html>"},
    {"public/js/donors", ""},
    {"public/assets/zv.png", "\x89PNG\r\n\x1a\n"},
    {"public/assets/sprite/favicon.ico", std::string_view("\0\0\1\0", 4)},
    {"public/assets/fonts/Roboto-Regular-latin.woff2", "wOF2"},
    {"public/assets/fonts/Roboto-Regular-cyrillic.woff2", "wOF2"},
    {"public/assets/fonts/Roboto-Bold-latin.woff2", "wOF2"},
    {"public/assets/fonts/Roboto-Bold-cyrillic.woff2", "wOF2"},
    {"public/assets/fonts/Roboto-Italic-latin.woff2", "wOF2"},
    {"public/assets/fonts/Roboto-Italic-cyrillic.woff2", "wOF2"},
    {"public/assets/fonts/TiltNeon.woff2", "wOF2"},
    {"public/assets/fonts/Models-Logo.woff2", "wOF2"},
};

// Bare names; "dashboard" is looked up as public/assets/sprite/dashboard.svg.
constexpr std::string_view kSprites[] = {
    "dashboard", "proxy", "zv", "info", "settings", "logout", "delete", "pencil",
    "policy-add", "play", "pause", "stop", "ping", "check-mark-small", "hide-password",
    "online", "offline", "server", "github", "donate", "adguard",
};

constexpr std::string_view kStyles[] = {
    "variables", "base", "components", "dashboard", "zvcore", "pages", "proxy", "json-editor",
};

using zv::testing::embeddedContents;

}  // namespace

TEST(Assets, RequiredFilesAreEmbeddedWithTheirFormat) {
    for (const auto& want : kRequired) {
        const auto* file = zv::findEmbeddedFile(want.path);
        // ASSERT, because the pointer is dereferenced next; a missing file ends the test here and
        // the rows after it are not tried.
        ASSERT_NE(file, nullptr) << want.path;
        // Inflated first: index.html is stored gzip'd, so its raw data would begin with a gzip
        // header and not with the doctype.
        const auto bytes = embeddedContents(*file);
        EXPECT_FALSE(bytes.empty()) << want.path;
        EXPECT_TRUE(bytes.starts_with(want.magic)) << want.path;
    }
}

TEST(Assets, EverySpriteIsAnSvgDocument) {
    for (auto name : kSprites) {
        const std::string path = "public/assets/sprite/" + std::string(name) + ".svg";
        const auto* file = zv::findEmbeddedFile(path);
        ASSERT_NE(file, nullptr) << path;
        const auto bytes = embeddedContents(*file);
        EXPECT_TRUE(bytes.starts_with("<svg")) << path;
        // The closing tag catches a document cut short, which the check of its start would let
        // through.
        EXPECT_NE(bytes.find("</svg>"), std::string::npos) << path;
    }
}

TEST(Assets, EveryStyleSheetIsEmbedded) {
    for (auto name : kStyles) {
        const std::string path = "public/assets/style/" + std::string(name) + ".css";
        const auto* file = zv::findEmbeddedFile(path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_FALSE(file->data.empty()) << path;
    }
}

TEST(Assets, TableIsSortedForLookup) {
    // findEmbeddedFile bisects; an unsorted or duplicated table would hide files.
    auto files = zv::embeddedFiles();
    // With an empty table the loop below would compare nothing and pass.
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 1; i < files.size(); ++i) {
        // Strictly less, so equal neighbours fail as well as swapped ones.
        EXPECT_LT(files[i - 1].path, files[i].path);
    }
}

TEST(Assets, FileEndsWhereItsBytesEnd) {
    // The embedder appends a NUL after each file; it must not be counted in the size.
    const auto* page = zv::findEmbeddedFile("public/login.html");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(embeddedContents(*page).ends_with("</html>\n"));
}

TEST(Assets, TextIsStoredCompressedAndInflatesToItsSize) {
    // Text by extension is stored gzip'd; formats compressed already are stored as they are.
    const struct {
        std::string_view path;
        // Expected storage; public/js/donors has no extension to mark it as text, so it is false
        // there.
        bool gzipped;
    } cases[] = {
        {"public/index.html", true},
        {"public/js/core/app.js", true},
        {"public/assets/style/base.css", true},
        {"public/assets/sprite/github.svg", true},
        {"public/assets/fonts/TiltNeon.woff2", false},
        {"public/assets/zv.png", false},
        {"public/js/donors", false},
    };
    for (const auto& c : cases) {
        const auto* file = zv::findEmbeddedFile(c.path);
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->gzipped, c.gzipped) << c.path;
    }
    for (const auto& file : zv::embeddedFiles()) {
        if (!file.gzipped) {
            // Stored as it is, a file has one size; for a gzip'd one identitySize is the length
            // after inflating, checked below.
            EXPECT_EQ(file.identitySize, file.data.size()) << file.path;
            continue;
        }
        EXPECT_EQ(embeddedContents(file).size(), file.identitySize) << file.path;
        // No name and no time in the header, so the same sources build the same binary.
        EXPECT_EQ(file.data.substr(3, 5), std::string_view("\0\0\0\0\0", 5)) << file.path;
    }
}
