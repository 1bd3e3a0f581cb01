#pragma once
// File helpers for settings and list files.
#include "common/error.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zv {

// Replaces the file at `path` with `bytes` atomically: the parent directory is created
// (with missing parents, mode 0755), the bytes go to a temporary file in the same
// directory, which is flushed to disk, given the old file's mode (0644 for a new
// file, regardless of umask) and renamed over the target. Readers see either the old
// or the new content, never a truncated file; on failure the temporary file is
// removed and the old file is left as it was.
// Errors: "failed to create directory: <inner>", or "<operation> <path>: <system message>".
Result<void> writeFileContent(const std::string& path, std::string_view bytes);

// mkdir -p; directories we create get 0755 whatever the umask.
Result<void> makeDirectories(const std::string& directory);

// The path without its last component: "." for a bare name, "/" for a name under the root.
std::string parentDirectory(const std::string& path);

// "<operation> <path>: <system message>", the form of every file error we report.
std::string systemErrorText(std::string_view operation, const std::string& path, int code);

// Reads a whole file; a file larger than `limit` bytes is an error.
Result<std::string> readFileContent(const std::string& path, std::size_t limit);

bool fileExists(const std::string& path);

// Settings files allow lines of up to 64 KiB including the line end.
inline constexpr std::size_t kMaxSettingsLine = 65536;

// Calls `onLine` for each line of the file. Lines end at "\n"; a "\r" before it (or at
// the end of a last line without "\n") is dropped. A line together with its line end
// must fit in `maxLine` bytes: a longer one stops reading with an error, after the
// earlier lines were delivered. Memory stays bounded by `maxLine`.
// Returns false when the file cannot be opened (nothing read), true when every line
// was read, or an error when reading stopped early.
Result<bool> forEachFileLine(const std::string& path, std::size_t maxLine,
                             const std::function<void(std::string_view)>& onLine);

}  // namespace zv
