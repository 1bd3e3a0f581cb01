/*
 * Gets random bytes from the kernel and writes them as hexadecimal. getrandom is tried first, and
 * a kernel without it sends the request on to the device file. Either call may deliver fewer bytes
 * than asked, so both loops go on until the count is reached.
 */
#include "common/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zv {

std::string toHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // char may be signed; without the cast a byte such as 0xAF would give a negative index
        // instead of "af".
        auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

namespace {

// getrandom(2) came with Linux 3.17; the routers' 3.4 and 3.10 kernels answer ENOSYS, and
// there the kernel's device gives the same pool.
Result<void> readURandom(char* out, std::size_t count) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::string("read random bytes: open /dev/urandom: ") + std::strerror(errno));
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::read(fd, out + filled, count - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // End of file sets no errno, so it is reported as EIO. The code is saved before close
            // can overwrite errno.
            int error = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(std::string("read random bytes: /dev/urandom: ") + std::strerror(error));
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
}

}  // namespace

Result<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOSYS) {
                auto read = readURandom(bytes.data() + filled, count - filled);
                if (!read) return std::unexpected(read.error());
                break;
            }
            return fail(std::string("read random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

// count is in bytes, not digits: 16 gives 32 characters.
Result<std::string> randomHex(std::size_t count) {
    auto bytes = randomBytes(count);
    if (!bytes) return std::unexpected(bytes.error());
    return toHex(*bytes);
}

}  // namespace zv
