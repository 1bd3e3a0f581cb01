#pragma once
#include <string_view>

namespace zv {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error with a single
// write, so lines from concurrent writers do not interleave.
void logLine(std::string_view message);

}  // namespace zv
