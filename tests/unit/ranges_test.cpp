/*
 * Tests reading a Range header against a known size, and writing the matching Content-Range value.
 * Parsing yields a status and a list of start and length pairs, whereas the header texts on both
 * sides count an inclusive last byte. Most rows use a size of 10, so the expected numbers can be
 * checked by eye.
 */
#include "server/ranges.h"

#include <gtest/gtest.h>

namespace {

using zv::RangeStatus;

struct Case {
    const char* header;
    std::uint64_t size;
    RangeStatus status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // start, length
};

// For size 10, "0-4" is start 0 with length 4 - 0 + 1 = 5, and the suffix "-3" is start 10 - 3 = 7
// with length 3. An end past the data is cut back, even at the largest 64-bit number, but a number
// that does not fit in 64 bits is malformed. One malformed part refuses the whole header, while a
// part beyond the end is merely dropped. "20-15" is malformed even though it also starts past the
// end.
TEST(ParseRangeHeader, Table) {
    const Case cases[] = {
        {"", 10, RangeStatus::none, {}},
        {"bytes=", 10, RangeStatus::none, {}},
        {"bytes= , ", 10, RangeStatus::none, {}},
        {"bytes=0-4", 10, RangeStatus::ok, {{0, 5}}},
        {"bytes=9-9", 10, RangeStatus::ok, {{9, 1}}},
        {"bytes=5-", 10, RangeStatus::ok, {{5, 5}}},
        {"bytes=0-100", 10, RangeStatus::ok, {{0, 10}}},
        {"bytes=0-18446744073709551615", 10, RangeStatus::ok, {{0, 10}}},
        {"bytes=-3", 10, RangeStatus::ok, {{7, 3}}},
        {"bytes=-10", 10, RangeStatus::ok, {{0, 10}}},
        {"bytes=-20", 10, RangeStatus::ok, {{0, 10}}},
        {"bytes= 0-1 , ,\t2 - 3 ,", 10, RangeStatus::ok, {{0, 2}, {2, 2}}},
        {"bytes=4-5,0-1,4-5", 10, RangeStatus::ok, {{4, 2}, {0, 2}, {4, 2}}},
        // Ranges starting at or past the end are dropped; all dropped is 416.
        {"bytes=10-", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=10-20,20-", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=10-20,0-0", 10, RangeStatus::ok, {{0, 1}}},
        {"bytes=0-", 0, RangeStatus::unsatisfiable, {}},
        // Suffixes that select no byte must not yield an empty range.
        {"bytes=-0", 10, RangeStatus::unsatisfiable, {}},
        {"bytes=-5", 0, RangeStatus::unsatisfiable, {}},
        {"bytes=-0,8-", 10, RangeStatus::ok, {{8, 2}}},
        // Malformed.
        {"items=0-1", 10, RangeStatus::invalid, {}},
        {"Bytes=0-1", 10, RangeStatus::invalid, {}},
        {"bytes 0-1", 10, RangeStatus::invalid, {}},
        {"bytes=1", 10, RangeStatus::invalid, {}},
        {"bytes=-", 10, RangeStatus::invalid, {}},
        {"bytes=--5", 10, RangeStatus::invalid, {}},
        {"bytes=5-3", 10, RangeStatus::invalid, {}},
        {"bytes=20-15", 10, RangeStatus::invalid, {}},
        {"bytes=+1-2", 10, RangeStatus::invalid, {}},
        {"bytes=1-2x", 10, RangeStatus::invalid, {}},
        {"bytes=a-b", 10, RangeStatus::invalid, {}},
        {"bytes=0-1,x", 10, RangeStatus::invalid, {}},
        {"bytes=99999999999999999999-", 10, RangeStatus::invalid, {}},
        {"bytes=-99999999999999999999", 10, RangeStatus::invalid, {}},
    };
    for (const auto& c : cases) {
        const auto parsed = zv::parseRangeHeader(c.header, c.size);
        EXPECT_EQ(parsed.status, c.status) << c.header << " size " << c.size;
        // Copied into pairs so that one comparison covers count, order and repeats: "4-5,0-1,4-5"
        // must give three ranges, neither sorted nor merged.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& r : parsed.ranges) got.emplace_back(r.start, r.length);
        EXPECT_EQ(got, c.ranges) << c.header << " size " << c.size;
    }
}

// The last byte is start + length - 1, so start 0 with length 5 is written as 0-4.
TEST(ContentRangeValue, InclusiveLastByte) {
    EXPECT_EQ(zv::contentRangeValue({0, 5}, 10), "bytes 0-4/10");
    EXPECT_EQ(zv::contentRangeValue({9, 1}, 10), "bytes 9-9/10");
    const auto suffix = zv::parseRangeHeader("bytes=-3", 10);
    // Stops here if the list is not of length one, since the next line reads its first element.
    ASSERT_EQ(suffix.ranges.size(), 1u);
    EXPECT_EQ(zv::contentRangeValue(suffix.ranges[0], 10), "bytes 7-9/10");
}

}  // namespace
