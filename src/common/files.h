#pragma once
// File helpers: whole-file replacement (in one piece or streamed), reads, and the
// descriptor holder every file and pipe user shares.
#include "common/error.h"

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zv {

// Owns a file descriptor and closes it when dropped.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);
    // Closes now and returns close's own result, which can carry a delayed write error.
    int close();

private:
    int fd_;
};

// A file replaced whole: bytes stream into a temporary file beside the target, and
// commit() flushes it to disk, gives it the replaced file's mode (0644 for a new file,
// whatever the umask) and, where allowed, its owner, renames it over the target and
// flushes the directory. Readers see the old or the new content, never a part. Dropped
// before commit() succeeds, it removes the temporary it created and leaves the target.
// Error texts name the target, except "create temporary file for <target>" and, for a
// fixed temporary name, "open <temporary>".
class AtomicFileWriter {
public:
    // With no `temporary`, a fresh unique name beside the target is used. A fixed name is
    // created or truncated, so an interrupted writer leaves at most that one file behind.
    explicit AtomicFileWriter(std::string target, std::string temporary = {});
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    Result<void> open();
    bool opened() const { return created_; }
    Result<void> write(std::string_view bytes);
    // finish() then replaceTarget(); the two steps are apart for callers that report them apart.
    Result<void> commit();
    Result<void> finish();         // flush, mode, owner, close
    Result<void> replaceTarget();  // rename over the target, flush the directory

private:
    std::string target_;
    std::string temporary_;
    bool fixedName_;
    FileDescriptor fd_;
    bool created_ = false;
    bool replaced_ = false;
};

// Replaces the file at `path` with `bytes` atomically (AtomicFileWriter): the parent directory is created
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

// Reads a whole file as readFileContent does; nullopt when the path names nothing
// (ENOENT, a dangling link included).
Result<std::optional<std::string>> readFileIfPresent(const std::string& path, std::size_t limit);

// Removes the file (or empty directory) at `path`; nothing there is no error.
// Error: "remove <path>: <system message>".
Result<void> removePath(const std::string& path);

// The entry names of a directory, "." and ".." left out, in the order the system gives.
// The error is the system's own code, so callers can tell a missing directory apart.
std::expected<std::vector<std::string>, std::error_code> directoryEntries(const std::string& path);

// Something is at the path: a file, a directory, even a link that leads nowhere.
bool pathExists(const std::string& path);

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
