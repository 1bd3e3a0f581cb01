/*
 * Picks out of list text the targets its lines name and gathers them into sorted sets. Each line
 * rule judges one trimmed line and answers with a view into it or with nothing. forEachTextLine
 * cuts a text into lines, and targetsInForce joins that scan with one of the in-force rules. The
 * views live only as long as the caller's text, while a TargetSet holds its own strings.
 */
#include "daemon/list_files.h"

#include "common/text.h"

#include <cstring>

namespace zv::daemon {

std::optional<std::string_view> domainLineTarget(std::string_view line) {
    line = trimSpace(line);
    if (line.empty() || line.starts_with("##")) return std::nullopt;
    if (line.front() == '#') line.remove_prefix(1);
    std::size_t slash = line.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view target = line.substr(slash + 1);
    if (target.empty()) return std::nullopt;
    return target;
}

std::optional<std::string_view> domainLineTargetInForce(std::string_view line) {
    line = trimSpace(line);
    if (line.empty() || line.front() == '#') return std::nullopt;
    std::size_t slash = line.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view target = line.substr(slash + 1);
    // Blank items disqualify the line: "a.com/VPN" gives "VPN", but "/VPN" gives nothing.
    if (target.empty() || trimSpace(line.substr(0, slash)).empty()) return std::nullopt;
    return target;
}

std::optional<std::string_view> cidrLineTarget(std::string_view line) {
    line = trimSpace(line);
    if (line.starts_with("/")) return line.substr(1);
    if (line.starts_with("#/")) return line.substr(2);
    return std::nullopt;
}

std::optional<std::string_view> cidrLineTargetInForce(std::string_view line) {
    line = trimSpace(line);
    if (line.starts_with("/")) return line.substr(1);
    return std::nullopt;
}

void forEachTextLine(std::string_view text, std::size_t maxLine,
                     const std::function<void(std::string_view)>& onLine) {
    while (!text.empty()) {
        const void* found = std::memchr(text.data(), '\n', text.size());
        std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) : text.size();
        // The + 1 counts a line end even on a last line without one, so a limit of 65536 admits at
        // most 65535 bytes of text.
        if (end + 1 > maxLine) return;
        onLine(text.substr(0, end));
        // A text that ends in a newline yields no extra empty line after it.
        text.remove_prefix(found ? end + 1 : end);
    }
}

namespace {

template <class LineTarget>
TargetSet targetsInForce(std::string_view text, LineTarget lineTarget) {
    TargetSet targets;
    TargetCollector collector(targets);
    forEachTextLine(text, kMaxListLine, [&](std::string_view line) {
        if (auto target = lineTarget(line)) collector.add(*target);
    });
    return targets;
}

}  // namespace

TargetSet domainTargetsInForce(std::string_view text) { return targetsInForce(text, domainLineTargetInForce); }

TargetSet cidrTargetsInForce(std::string_view text) { return targetsInForce(text, cidrLineTargetInForce); }

}  // namespace zv::daemon
