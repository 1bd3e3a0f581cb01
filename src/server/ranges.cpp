/*
 * Turns a Range header into start and length pairs clipped to the body, and formats the matching
 * Content-Range value. One pass walks the comma-separated items: a malformed item rejects the
 * whole header at once, while a well-formed one that selects nothing is merely remembered, and the
 * status is settled after the loop. Ranges stay as sent, neither sorted nor merged.
 */
#include "server/ranges.h"

#include "common/text.h"

#include <limits>
#include <optional>

namespace zv {
namespace {

// Decimal digits only (no sign), without overflow.
std::optional<std::uint64_t> parseDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently:
        // 18446744073709551615 passes and 18446744073709551616 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

RangeParse invalid() { return {RangeStatus::invalid, {}}; }

}  // namespace

RangeParse parseRangeHeader(std::string_view header, std::uint64_t size) {
    if (header.empty()) return {RangeStatus::none, {}};
    constexpr std::string_view kPrefix = "bytes=";
    if (!header.starts_with(kPrefix)) return invalid();

    RangeParse result{RangeStatus::none, {}};
    bool skippedNoOverlap = false;
    std::string_view rest = header.substr(kPrefix.size());
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trimSpace(rest.substr(0, comma));
        if (!item.empty()) {
            const auto dash = item.find('-');
            if (dash == std::string_view::npos) return invalid();
            const std::string_view first = trimSpace(item.substr(0, dash));
            const std::string_view last = trimSpace(item.substr(dash + 1));
            if (first.empty()) {
                const auto suffix = parseDecimal(last);
                if (!suffix) return invalid();
                // A suffix longer than the body means all of it: with 10 bytes, "-3" gives start
                // 7, length 3, and "-50" gives start 0, length 10.
                const std::uint64_t n = *suffix < size ? *suffix : size;
                // A suffix that selects nothing would give "bytes 10-9/10".
                if (n == 0) {
                    skippedNoOverlap = true;
                } else {
                    result.ranges.push_back({size - n, n});
                }
            } else {
                const auto start = parseDecimal(first);
                if (!start) return invalid();
                std::optional<std::uint64_t> end;
                if (!last.empty()) {
                    end = parseDecimal(last);
                    if (!end || *end < *start) return invalid();
                }
                // This also catches every start when the body is empty, which keeps `size - 1`
                // below from wrapping.
                if (*start >= size) {
                    skippedNoOverlap = true;
                } else {
                    // The end is inclusive and clipped: "5-99" of 10 bytes stops at 9, giving
                    // length 5.
                    const std::uint64_t stop = (!end || *end >= size) ? size - 1 : *end;
                    result.ranges.push_back({*start, stop - *start + 1});
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // One usable range is enough for `ok`, even if others were skipped. With only empty items, as
    // in "bytes=,", the status stays `none`.
    if (!result.ranges.empty()) {
        result.status = RangeStatus::ok;
    } else if (skippedNoOverlap) {
        result.status = RangeStatus::unsatisfiable;
    }
    return result;
}

std::string contentRangeValue(const ByteRange& range, std::uint64_t size) {
    // The last position is inclusive, so the length must be at least 1: start 7, length 3 of 10
    // gives "bytes 7-9/10".
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
           std::to_string(size);
}

}  // namespace zv
