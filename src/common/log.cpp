/*
 * Puts a local-time stamp before a message and writes the line to standard error, without going
 * through stdio.
 */
#include "common/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace zv {

void logLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Remains the stamp when the time cannot be converted.
    char stamp[32] = "0000/00/00 00:00:00";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);

    std::string line;
    line.reserve(sizeof stamp + message.size() + 2);
    line += stamp;
    line += ' ';
    line += message;
    line += '\n';

    // One write normally; continue only after a partial write.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0) {
            // Interrupted before any byte went out, so try again; other errors drop the rest of
            // the line.
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace zv
