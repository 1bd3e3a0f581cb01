/*
 * Looks up pages built into the program by their exact path, and checks that unpacking refuses
 * data that doesn't match its recorded size.
 */
#include "server/embedded.h"

#include "support/gzipped.h"

#include <gtest/gtest.h>

TEST(Embedded, FindsPagesAndRejectsUnknownPaths) {
    ASSERT_NE(zv::findEmbeddedFile("public/index.html"), nullptr);
    EXPECT_FALSE(zv::findEmbeddedFile("public/index.html")->data.empty());
    EXPECT_EQ(zv::findEmbeddedFile("public/nope"), nullptr);
    EXPECT_EQ(zv::findEmbeddedFile("public"), nullptr);
}

TEST(Embedded, InflatesToExactlyTheRecordedSize) {
    const std::string stored = zv::testing::gzipped("hello, page");
    auto inflated = zv::inflateEmbeddedFile({"public/x.txt", stored, true, 11});
    ASSERT_TRUE(inflated) << inflated.error().message;
    EXPECT_EQ(*inflated, "hello, page");

    // The text has 11 bytes, so 10 and 12 are both wrong. The last entry lacks the final four
    // bytes of the gzip trailer, where the length is stored.
    const zv::EmbeddedFile broken[] = {
        {"public/longer.txt", stored, true, 10},
        {"public/shorter.txt", stored, true, 12},
        {"public/cut.txt", std::string_view(stored).substr(0, stored.size() - 4), true, 11},
    };
    for (const auto& file : broken) EXPECT_FALSE(zv::inflateEmbeddedFile(file)) << file.path;
}
