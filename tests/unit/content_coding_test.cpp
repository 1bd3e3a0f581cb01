/*
 * Checks from a table when an Accept-Encoding value lets the server answer with gzip. A refusal
 * comes from a zero weight, a preferred identity or a malformed field.
 */
#include "server/content_coding.h"

#include <gtest/gtest.h>

TEST(ContentCoding, AcceptsGzip) {
    // Gzip must weigh no less than identity, and "*" stands for a coding not named: "br, *;q=0.1"
    // gives both 0.1 and passes, while "*;q=0.5, gzip;q=0.3" gives 0.5 against 0.3 and fails.
    const struct {
        const char* header;
        bool gzip;
    } cases[] = {
        {"gzip", true},
        {"GZIP", true},
        {"x-gzip", true},
        {"gzip, deflate, br, zstd", true},
        {"deflate, gzip;q=0.5", true},
        {"deflate , gzip ; Q=0.001", true},
        {"gzip;q=1.000", true},
        {",, gzip,", true},
        {"*", true},
        {"br, *;q=0.1", true},
        {"identity, gzip", true},
        {"gzip;q=0", false},
        {"gzip;q=0.000", false},
        {"*;q=0", false},
        {"*, gzip;q=0", false},
        {"gzip, gzip;q=0", false},
        {"identity", false},
        {"", false},
        {"br", false},
        {"gzip;q=0.5, identity", false},
        {"*;q=0.5, gzip;q=0.3", false},
        // Malformed: no coding, whatever else the field says.
        {"gzip;q=1.5", false},
        {"gzip;q=2", false},
        {"gzip;q=0.5000", false},
        {"gzip;q=", false},
        {"gzip;", false},
        {"gzip;level=9", false},
        {"gzip;q = 1", false},
        {"gzip, bad coding", false},
        {"gzip, de\"flate", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::acceptsGzip(c.header), c.gzip) << '"' << c.header << '"';
}
