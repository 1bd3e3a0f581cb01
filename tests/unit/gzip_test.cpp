/*
 * Checks zv::gunzip, which unpacks gzip data into a string under an output limit given by the
 * caller. Input comes from the gzipped() helper, whole, joined or damaged by hand, and the tests
 * look at the text or at the start of the error message.
 */
#include "common/gzip.h"

#include "support/gzipped.h"

#include <gtest/gtest.h>

namespace {

using zv::testing::gzipped;

TEST(Gunzip, TheBoundIsExact) {
    // Sizes around the first output guess and far past it (repetitive text shrinks a thousandfold).
    for (std::size_t size : {0u, 1u, 4095u, 4097u, 70000u}) {
        const std::string text(size, 'x');
        auto out = zv::gunzip(gzipped(text), text.size());
        ASSERT_TRUE(out) << size << ": " << out.error().message;
        EXPECT_TRUE(*out == text) << size;
        if (size > 0) {
            // One byte less than the text needs must fail rather than return a shortened text.
            // Size 0 is skipped because size() - 1 would wrap to a huge limit.
            EXPECT_FALSE(zv::gunzip(gzipped(text), text.size() - 1)) << size;
        }
    }
}

TEST(Gunzip, MembersFollowOneAnother) {
    auto out = zv::gunzip(gzipped("first ") + gzipped("second"), 100);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, "first second");
}

TEST(Gunzip, RefusesBrokenInput) {
    const std::string good = gzipped(std::string(5000, 'a') + "tail");
    std::string flipped = good;
    // A gzip member ends in 4 bytes of CRC-32 and 4 of length, so the sixth byte from the end is
    // in the checksum.
    flipped[good.size() - 6] ^= 0x55;  // inside the checksum trailer
    const struct {
        const char* name;
        std::string input;
        const char* error;
    } cases[] = {
        {"empty", "", "unexpected EOF"},
        {"cut short", good.substr(0, good.size() - 3), "unexpected EOF"},
        {"not gzip", "plain text, no header", "gzip: "},
        {"wrong checksum", flipped, "gzip: "},
    };
    for (const auto& c : cases) {
        auto out = zv::gunzip(c.input, 1 << 20);
        ASSERT_FALSE(out) << c.name;
        EXPECT_TRUE(out.error().message.starts_with(c.error)) << c.name << ": " << out.error().message;
    }
}

}  // namespace
