#pragma once
// The page tree compiled into the program, read-only, sorted by path.
#include <span>
#include <string_view>

namespace zv {

struct EmbeddedFile {
    std::string_view path;  // "public/js/core/app.js"
    std::string_view data;
};

std::span<const EmbeddedFile> embeddedFiles();

// Exact lookup of a file; nullptr when absent.
const EmbeddedFile* findEmbeddedFile(std::string_view path);

}  // namespace zv
