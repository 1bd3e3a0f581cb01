#pragma once
// "Range: bytes=..." request headers over a body of known size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct ByteRange {
    std::uint64_t start;
    std::uint64_t length;  // never 0 in a parse result
};

enum class RangeStatus {
    none,           // no header: send the whole body
    ok,             // at least one range to send
    unsatisfiable,  // well-formed, but no range overlaps the body (416)
    invalid,        // malformed header
};

struct RangeParse {
    RangeStatus status;
    std::vector<ByteRange> ranges;  // filled only with `ok`, in header order
};

// "bytes=" then comma-separated "a-b", "a-" or "-n"; blanks around items and
// empty items are ignored. Items starting at or past the end, and suffixes that
// select no byte ("-0", any suffix of an empty body) are skipped; if every item
// was skipped that way the result is `unsatisfiable`. "bytes=" alone is `none`.
RangeParse parseRangeHeader(std::string_view header, std::uint64_t size);

// "bytes <first>-<last>/<size>".
std::string contentRangeValue(const ByteRange& range, std::uint64_t size);

}  // namespace zv
