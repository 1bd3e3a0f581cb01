#include "server/embedded.h"

#include <gtest/gtest.h>

TEST(Embedded, FindsPagesAndRejectsUnknownPaths) {
    ASSERT_NE(zv::findEmbeddedFile("public/index.html"), nullptr);
    EXPECT_FALSE(zv::findEmbeddedFile("public/index.html")->data.empty());
    EXPECT_EQ(zv::findEmbeddedFile("public/nope"), nullptr);
    EXPECT_EQ(zv::findEmbeddedFile("public"), nullptr);
}
