/*
 * Reads, replaces, lists and removes files through raw system calls, with failures returned as
 * values whose text names the operation and the path. A replacement runs in a fixed order: open a
 * temporary, write to it, finish it, then rename it over the target. AtomicFileWriter records in
 * two flags how far that got, and its destructor uses them to decide whether a temporary must go.
 * The readers loop over readSome until it returns zero, so a short read does not end a file early.
 */
#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace zv {

// For example "open /tmp/a: No such file or directory". The code is passed in rather than read
// from errno, so a caller can report a value it saved or chose itself.
std::string systemErrorText(std::string_view operation, const std::string& path, int code) {
    std::string text(operation);
    text += ' ';
    text += path;
    text += ": ";
    text += std::strerror(code);
    return text;
}

namespace {

std::unexpected<Error> systemError(std::string_view operation, const std::string& path, int code) {
    return fail(systemErrorText(operation, path, code));
}

// Some bytes of the file; zero at its end. A signal's interruption is retried.
Result<std::size_t> readSome(int fd, char* buffer, std::size_t size, const std::string& path) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // errno is copied into the argument here, before building the text can change it.
        if (errno != EINTR) return systemError("read", path, errno);
    }
}

Result<void> writeAll(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemError("write", path, errno);
        }
        // write may take only part of the bytes; the view shrinks by that part and the loop sends
        // the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

void FileDescriptor::reset(int fd) {
    // A negative value means nothing is held, so a reset on an empty holder closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() {
    const int rc = ::close(fd_);
    // Cleared even when close fails, so the destructor does not close a number that may by then
    // belong to another file.
    fd_ = -1;
    return rc;
}

// fixedName_ must look at the member, since the parameter has been moved from. That works because
// temporary_ is declared, and so initialized, before it.
AtomicFileWriter::AtomicFileWriter(std::string target, std::string temporary)
    : target_(std::move(target)), temporary_(std::move(temporary)), fixedName_(!temporary_.empty()) {}

AtomicFileWriter::~AtomicFileWriter() {
    fd_.reset();
    // Without created_ there is no temporary of ours to remove. After the rename the temporary
    // name is no longer ours, and a file found there could belong to another writer.
    if (created_ && !replaced_) ::unlink(temporary_.c_str());
}

Result<void> AtomicFileWriter::open() {
    if (fixedName_) {
        // The umask still applies to this 0644; finish() sets the final mode.
        fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd_.get() < 0) return systemError("open", temporary_, errno);
    } else {
        const std::string dir = parentDirectory(target_);
        // Keep the temporary name within NAME_MAX even for long file names.
        std::string name = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
        if (name.size() > 200) name.resize(200);
        // The name stays in the target's directory because rename cannot cross file systems.
        // "/etc/a.conf" gives "/etc/.a.conf.tmp-XXXXXX"; a name cut to 200 bytes gives 212 in all,
        // below the 255 Linux allows.
        temporary_ = (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".tmp-XXXXXX";
        // mkostemp writes the chosen letters over the X's in temporary_ itself, so the later
        // rename and unlink use the real name.
        fd_.reset(::mkostemp(temporary_.data(), O_CLOEXEC));
        if (fd_.get() < 0) return systemError("create temporary file for", target_, errno);
    }
    created_ = true;
    return {};
}

Result<void> AtomicFileWriter::write(std::string_view bytes) { return writeAll(fd_.get(), bytes, target_); }

Result<void> AtomicFileWriter::finish() {
    mode_t mode = 0644;
    struct stat old {};
    const bool hadTarget = ::stat(target_.c_str(), &old) == 0;
    // The mask drops the file type and keeps the permission and special bits: 0100640 becomes
    // 0640.
    if (hadTarget) mode = old.st_mode & 07777;
    // Must come before the rename: otherwise a crash could leave the new name pointing at content
    // that has not reached the disk.
    if (::fsync(fd_.get()) != 0) return systemError("sync", target_, errno);
    if (::fchmod(fd_.get(), mode) != 0) return systemError("chmod", target_, errno);
    // Keep the owner of a replaced file; not being allowed to is not worth failing the write.
    if (hadTarget && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        [[maybe_unused]] int ignored = ::fchown(fd_.get(), old.st_uid, old.st_gid);
    }
    // A late write error can show up here, while the old file is still in place.
    if (fd_.close() != 0) return systemError("close", target_, errno);
    return {};
}

Result<void> AtomicFileWriter::replaceTarget() {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return systemError("rename", target_, errno);
    // From here on the destructor leaves the file alone.
    replaced_ = true;
    // Make the rename itself durable; the data is already safe, so errors are not reported.
    FileDescriptor dir(::open(parentDirectory(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

Result<void> AtomicFileWriter::commit() {
    if (auto finished = finish(); !finished) return finished;
    return replaceTarget();
}

Result<void> writeFileContent(const std::string& path, std::string_view bytes) {
    if (auto made = makeDirectories(parentDirectory(path)); !made) return wrap("failed to create directory: ", made.error());
    // Each early return below drops the writer, which removes a temporary it has created.
    AtomicFileWriter writer(path);
    if (auto opened = writer.open(); !opened) return opened;
    if (auto written = writer.write(bytes); !written) return written;
    return writer.commit();
}

Result<std::string> readFileContent(const std::string& path, std::size_t limit) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return systemError("open", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const auto n = readSome(fd.get(), buffer, sizeof buffer, path);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return content;
        // Checked before appending, so content does not grow past the limit. With a limit of 10
        // and 8 bytes held, 4 more fail; a file of exactly 10 passes.
        if (content.size() + *n > limit) {
            return fail("read " + path + ": file is larger than " + std::to_string(limit) + " bytes");
        }
        content.append(buffer, *n);
    }
}

Result<std::optional<std::string>> readFileIfPresent(const std::string& path, std::size_t limit) {
    auto content = readFileContent(path, limit);
    if (content) return std::optional<std::string>(std::move(*content));
    struct stat st {};
    // The failed read left only a text, so the path is asked again for the reason. If something is
    // there, or stat fails otherwise, the first error is returned.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(content.error());
}

Result<void> removePath(const std::string& path) {
    // remove handles both kinds: it unlinks a file and calls rmdir for a directory.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return systemError("remove", path, errno);
    return {};
}

std::expected<std::vector<std::string>, std::error_code> directoryEntries(const std::string& path) {
    // Reads errno when called, so it must run before another call can change it.
    const auto failure = [] { return std::unexpected(std::error_code(errno, std::generic_category())); };
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
    if (!directory) return failure();
    std::vector<std::string> names;
    for (;;) {
        // readdir64 returns null both at the end and on failure; only errno tells them apart, and
        // it leaves errno alone at the end.
        errno = 0;
        // The 64-bit form: on a 32-bit build the plain one fails with EOVERFLOW where the
        // file system hands out 64-bit positions or inode numbers.
        const dirent64* entry = ::readdir64(directory.get());
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return failure();
    return names;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself instead of following it. A failure for another reason, such as
    // a parent that may not be searched, also gives false.
    return ::lstat(path.c_str(), &st) == 0;
}

Result<bool> forEachFileLine(const std::string& path, std::size_t maxLine,
                             const std::function<void(std::string_view)>& onLine) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;

    auto deliver = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        onLine(line);
    };
    auto tooLong = [&] { return fail("read " + path + ": line too long"); };

    // Holds the unfinished tail between reads. After "a\nb\nc" the lines "a" and "b" are delivered
    // and "c" waits for more bytes.
    std::string pending;
    char buffer[16384];
    for (;;) {
        const auto n = readSome(fd.get(), buffer, sizeof buffer, path);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        pending.append(buffer, *n);

        std::size_t start = 0;
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            // The extra 1 is the line end: with maxLine 5, "abcd\n" passes and "abcde\n" fails. A
            // "\r" counts too, as it is dropped only on delivery.
            if (newline - start + 1 > maxLine) return tooLong();
            deliver(std::string_view(pending).substr(start, newline - start));
        }
        // The views given to onLine point into this buffer, so they are valid only during the
        // call.
        pending.erase(0, start);
        // Even with its line end still to come, this line can no longer fit.
        if (pending.size() + 1 > maxLine) return tooLong();
    }
    if (!pending.empty()) deliver(pending);
    return true;
}

std::string parentDirectory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// mkdir -p; directories we create get 0755 whatever the umask.
Result<void> makeDirectories(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return systemError("mkdir", dir, ENOTDIR);
    }
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting at pos + 1 skips a leading slash: "/a/b" yields "/a", then "/a/b" when no slash
        // is left and pos becomes npos.
        pos = dir.find('/', pos + 1);
        std::string prefix = dir.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/') continue;  // repeated slashes
        // mkdir's mode is cut by the umask, hence the chmod after it. Directories that already
        // exist keep their mode.
        if (::mkdir(prefix.c_str(), 0755) == 0) {
            ::chmod(prefix.c_str(), 0755);
            continue;
        }
        // Saved because the stat below may overwrite errno.
        int code = errno;
        // Usual for the upper directories, and also what happens when another process creates one
        // first.
        if (code == EEXIST) {
            if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return systemError("mkdir", prefix, ENOTDIR);
        }
        return systemError("mkdir", prefix, code);
    }
    return {};
}

}  // namespace zv
