// libFuzzer target for the domain list and CIDR list scanners, over a text in memory and
// over the same bytes read from a file line by line. The first byte picks the longest
// line allowed (small ones reach the cut), the rest is the list text.
//
// Besides crashes and sanitizer reports it checks that both readers see the same lines
// and stop at the same place, that an entry in force names the target its line names
// either way, and that the scans' sets hold exactly the targets of the lines.
#include "common/files.h"
#include "daemon/list_files.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> fileLines(const std::uint8_t* data, std::size_t size, std::size_t maxLine) {
    static const int fd = memfd_create("lists_fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::vector<std::string> lines;
    check(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    (void)zv::forEachFileLine(path, maxLine, [&](std::string_view line) { lines.emplace_back(line); });
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t maxLine = data[0] < 0x80 ? 1 + data[0] % 16 : zv::daemon::kMaxListLine;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> lines;
    zv::daemon::forEachTextLine(text, maxLine, [&](std::string_view line) {
        check(line.find('\n') == std::string_view::npos && line.size() < maxLine);
        lines.emplace_back(line);
    });
    // The lines are the text from its start, up to the first that is too long.
    std::string joined;
    for (const auto& line : lines) joined += line + "\n";
    check(text.starts_with(std::string_view(joined).substr(0, std::min(joined.size(), text.size()))));

    // The file reader drops the "\r" of a CRLF line end; otherwise the same lines.
    auto fromFile = fileLines(data + 1, size - 1, maxLine);
    for (auto& line : lines)
        if (line.ends_with('\r')) line.pop_back();
    check(fromFile == lines);

    zv::daemon::TargetSet domains, cidrs;
    for (const auto& line : lines) {
        if (auto target = zv::daemon::domainLineTargetInForce(line)) {
            check(!target->empty() && target->find('/') == std::string_view::npos);
            check(zv::daemon::domainLineTarget(line) == target);
            domains.emplace(*target);
        }
        if (auto target = zv::daemon::cidrLineTargetInForce(line)) {
            check(zv::daemon::cidrLineTarget(line) == target);
            cidrs.emplace(*target);
        }
    }
    if (maxLine == zv::daemon::kMaxListLine) {
        check(zv::daemon::domainTargetsInForce(text) == domains);
        check(zv::daemon::cidrTargetsInForce(text) == cidrs);
    }
    return 0;
}
