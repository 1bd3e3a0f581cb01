#pragma once
// The page tree compiled into the program, read-only, sorted by path.
#include "common/error.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zv {

struct EmbeddedFile {
    std::string_view path;  // "public/js/core/app.js"
    std::string_view data;  // as stored: one gzip member when `gzipped`
    bool gzipped = false;   // text files, where that saves a worthwhile share
    std::size_t identitySize = 0;  // the length of the file itself
};

std::span<const EmbeddedFile> embeddedFiles();

// The pages' Content-Security-Policy, made from the embedded pages when they are embedded.
std::string_view embeddedPagePolicy();

// Exact lookup of a file; nullptr when absent.
const EmbeddedFile* findEmbeddedFile(std::string_view path);

// The bytes of a gzip'd file, inflated for one use; an error when the stored member does
// not inflate to exactly the recorded size.
Result<std::string> inflateEmbeddedFile(const EmbeddedFile& file);

}  // namespace zv
