/*
 * Finds files compiled into the program by their path and unpacks gzip-stored ones into a string
 * the caller owns.
 */
#include "server/embedded.h"

#include "common/gzip.h"

#include <algorithm>

namespace zv {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
    auto files = embeddedFiles();
    // Binary search relies on the table being sorted by this same comparison; out of order,
    // existing files could seem absent.
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

Result<std::string> inflateEmbeddedFile(const EmbeddedFile& file) {
    auto bytes = gunzip(file.data, file.identitySize);
    if (bytes && bytes->size() != file.identitySize)
        return fail("inflated to " + std::to_string(bytes->size()) + " bytes, not " +
                    std::to_string(file.identitySize));
    return bytes;
}

}  // namespace zv
