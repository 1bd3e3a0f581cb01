/*
 * Turns the text printed by curl, ping and ip, and a parsed configuration document, into times,
 * interface names and server addresses. The functions share no state and run no commands, so they
 * can be tried on plain strings. Both time parsers cut the text with fields, read numbers through
 * parsePlainDecimal and convert them through wholeMilliseconds, which keeps odd or huge numbers
 * from reaching the integer conversion.
 */
#include "proxy/latency_parsing.h"

#include "common/text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace zv::proxy {

namespace {

using nlohmann::json;

// Splits at runs of whitespace and yields no empty pieces. The pieces are views into the text,
// which must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    while ((at = text.find_first_not_of(kSpace, at)) != std::string_view::npos) {
        const auto end = text.find_first_of(kSpace, at);
        out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // After the last piece this is npos; searching from there finds nothing and ends the loop.
        at = end;
    }
    return out;
}

// Only the first entry of the list is looked at. An empty address string is returned as it is, and
// the caller has to deal with it.
std::optional<std::string> addressOfFirst(const json& settings, const char* list) {
    const auto servers = settings.find(list);
    if (servers == settings.end() || !servers->is_array() || servers->empty()) return std::nullopt;
    const json& first = servers->front();
    if (!first.is_object()) return std::nullopt;
    const auto address = first.find("address");
    if (address == first.end() || !address->is_string()) return std::nullopt;
    return address->get<std::string>();
}

// Whole milliseconds; nothing for a time too large to count (converting it would be undefined).
std::optional<std::int64_t> wholeMilliseconds(double ms) {
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The upper bound is 2^63, one more than the largest std::int64_t.
    if (!(ms >= 0 && ms < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

}  // namespace

// ".5" and "5." are accepted, while ".", "1.2.3" and "-1" are not.
std::optional<double> parsePlainDecimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool dot = false;
    bool digit = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    // Only digits and one dot reach strtod, so its extras (signs, spaces, hex, "inf") never
    // apply; the C locale is in force, so the dot is the decimal point.
    const std::string digits(text);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an older value would be
    // mistaken for one.
    errno = 0;
    const double value = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size()) return std::nullopt;
    // Too large, or so small it reads as zero; a tiny but nonzero value still counts.
    if (errno == ERANGE && (value == 0 || std::isinf(value))) return std::nullopt;
    return value;
}

// "200 0.123456" gives 123: the seconds are multiplied by 1000 and the fraction is dropped. Fields
// after the second are ignored.
Result<std::int64_t> parseCurlTiming(std::string_view output) {
    const auto trimmed = trimSpace(output);
    const auto parts = fields(trimmed);
    if (parts.size() < 2) return fail("invalid curl output format: '" + std::string(trimmed) + "'");
    if (parts[0] != "204" && parts[0] != "200") return fail("unexpected status code: " + std::string(parts[0]));
    const auto seconds = parsePlainDecimal(parts[1]);
    if (!seconds) return fail("failed to parse time '" + std::string(parts[1]) + "': not a decimal number");
    const auto ms = wholeMilliseconds(*seconds * 1000);
    if (!ms) return fail("failed to parse time '" + std::string(parts[1]) + "': out of range");
    return *ms;
}

std::optional<std::string> interfaceCarryingAddress(std::string_view ipOutput, std::string_view address) {
    std::optional<std::string> current;
    // The space after "inet" keeps "inet6" lines from matching, and the slash ends the address.
    const std::string wanted = "inet " + std::string(address) + "/";
    for (auto line : splitString(ipOutput, '\n')) {
        // Header lines start in the first column, while the address lines below them are indented.
        // For "7: eth0@if8: <UP>" the text between the first two ": " is "eth0@if8", and cutting
        // at "@" leaves "eth0". That name applies until the next header.
        if (line.find(": ") != std::string_view::npos && !line.starts_with(' ')) {
            const auto first = line.find(": ");
            auto rest = line.substr(first + 2);
            auto piece = trimSpace(rest.substr(0, rest.find(": ")));
            if (const auto at = piece.find('@'); at != std::string_view::npos && at > 0) piece = piece.substr(0, at);
            current = std::string(piece);
            continue;
        }
        // "inet 10.0.0.1/24": the whole address token, so 110.0.0.1 or 10.0.0.10 never
        // answer for 10.0.0.1.
        if (current && line.find(wanted) != std::string_view::npos) return current;
    }
    return std::nullopt;
}

// Lines without "time=" are skipped, so a lost probe does not alter the mean; only a run with no
// usable time is an error. Fractions are kept until the end: 10.4 and 11.2 average 10.8 and give
// 10.
Result<std::int64_t> averagePingTime(std::string_view output) {
    double sum = 0;
    std::int64_t count = 0;
    for (auto line : splitString(output, '\n')) {
        const auto at = line.find("time=");
        if (at == std::string_view::npos) continue;
        const auto values = fields(line.substr(at + 5));
        if (values.empty()) continue;
        if (auto value = parsePlainDecimal(values.front()); value && wholeMilliseconds(*value)) {
            sum += *value;
            ++count;
        }
    }
    if (count == 0) return fail("no ping responses received");
    return wholeMilliseconds(sum / static_cast<double>(count)).value_or(0);
}

Result<std::string> firstServerAddress(const json& document) {
    const auto outbounds = document.is_object() ? document.find("outbounds") : document.end();
    if (!document.is_object() || outbounds == document.end() || !outbounds->is_array() || outbounds->empty()) {
        return fail("no outbounds found");
    }
    // Outbounds that name no server are passed over, so the result need not come from the first
    // one.
    for (const auto& outbound : *outbounds) {
        if (!outbound.is_object()) continue;
        const auto settings = outbound.find("settings");
        if (settings == outbound.end() || !settings->is_object()) continue;
        auto address = addressOfFirst(*settings, "vnext");
        // "servers" is tried only when "vnext" yields no address at all. An empty string there
        // counts as found, and the next line then moves on to the next outbound.
        if (!address) address = addressOfFirst(*settings, "servers");
        if (!address || address->empty()) continue;
        // Never let a configuration's text become one of ping's options.
        if (address->starts_with('-')) break;
        return *address;
    }
    // Also reached through the break above: a leading "-" ends the whole search, and later
    // outbounds are not tried.
    return fail("server address not found in config");
}

}  // namespace zv::proxy
