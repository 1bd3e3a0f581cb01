#include "server/embedded.h"

#include <algorithm>

namespace zv {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
    auto files = embeddedFiles();
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace zv
