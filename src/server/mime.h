#pragma once
// Content types for served files: by extension first, by content otherwise.
#include <string_view>

namespace zv {

// Type for the extension of the last path component (case-insensitive);
// "" when the extension is unknown or missing.
std::string_view mimeTypeByExtension(std::string_view path);

// Sniffs the first 512 bytes the way browsers and common servers do; always
// answers, "application/octet-stream" when nothing fits and the data is binary.
std::string_view detectContentType(std::string_view data);

}  // namespace zv
