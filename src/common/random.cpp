#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace zv {

std::string toHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

Result<std::string> randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("read random bytes: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

Result<std::string> randomHex(std::size_t count) {
    auto bytes = randomBytes(count);
    if (!bytes) return std::unexpected(bytes.error());
    return toHex(*bytes);
}

}  // namespace zv
