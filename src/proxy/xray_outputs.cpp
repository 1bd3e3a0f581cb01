/*
 * Reads facts out of the text printed by outside programs, without running anything itself.
 * Unexpected text gives an empty or default result and not an error, so callers need no separate
 * failure path.
 */
#include "proxy/xray_outputs.h"

#include "common/text.h"

#include <vector>

namespace zv::proxy {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // Blanks at the end of a line leave start at the end, and this test keeps them from adding
        // an empty field.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::optional<std::string> xrayVersionFromOutput(std::string_view output) {
    if (!output.starts_with("Xray")) return std::nullopt;
    return std::string(output.substr(0, output.find('\n')));
}

bool pidofFoundProcess(std::string_view output) { return !trimSpace(output).empty(); }

bool componentsIncludeProxy(std::string_view output) { return output.find("proxy") != std::string_view::npos; }

SpaceCheck freeSpaceFromDf(std::string_view output) {
    const auto lines = splitString(output, '\n');
    if (lines.size() < 2) return {};
    const auto columns = fields(lines[1]);
    if (columns.size() < 4) return {};
    // With a second line "/dev/sda1 7000 6900 100 99% /opt" the field is 100, which is enough;
    // exactly 40 would not be.
    const auto free = parseDecimalInt(columns[3]);
    if (!free) return {};
    return SpaceCheck{*free > kRequiredFreeMB, *free};
}

std::string lastOutputLine(std::string_view output) {
    // Trimming first drops trailing blank lines, so the last line feed left stands before a line
    // with text.
    const std::string_view text = trimSpace(output);
    const std::size_t lineFeed = text.rfind('\n');
    return std::string(trimSpace(lineFeed == std::string_view::npos ? text : text.substr(lineFeed + 1)));
}

}  // namespace zv::proxy
