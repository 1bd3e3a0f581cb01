#include "server/lifecycle.h"

#include "common/asio.h"
#include "common/files.h"
#include "common/text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <boost/asio/signal_set.hpp>

namespace zv {

namespace {

void printOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string_view signalName(int number) {
    switch (number) {
        case SIGINT: return "interrupt";
        case SIGTERM: return "terminated";
        case SIGQUIT: return "quit";
        case SIGHUP: return "hangup";
        default: return "unknown";
    }
}

}  // namespace

Result<void> checkPIDFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return fail("не удалось прочитать PID файл: " + systemErrorText("open", path, errno));
    }
    std::string contents;
    char chunk[256];
    ssize_t n;
    // A PID file is a few bytes; more than a page is not ours, and will not parse.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 && contents.size() < 4096) contents.append(chunk, n);
    int readError = errno;
    ::close(fd);
    if (n < 0) return fail("не удалось прочитать PID файл: " + systemErrorText("read", path, readError));
    auto pid = parseDecimalInt(trimSpace(contents));
    // Zero and negative numbers would probe process groups, and our own id is
    // a stale file from an earlier boot: neither means another copy runs.
    if (pid && *pid > 0 && *pid <= INT32_MAX && *pid != ::getpid() && ::kill(static_cast<pid_t>(*pid), 0) == 0)
        return fail("ZVweb уже запущен с PID " + std::to_string(*pid));
    removePIDFile(path);
    return {};
}

Result<void> createPIDFile(const std::string& path) {
    if (auto made = makeDirectories(parentDirectory(path)); !made)
        return fail("не удалось создать директорию для PID файла: " + made.error().message);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail("не удалось создать PID файл: " + systemErrorText("open", path, errno));
    std::string text = std::to_string(::getpid()) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    int writeError = errno;
    ::close(fd);
    if (!written) return fail("не удалось создать PID файл: " + systemErrorText("write", path, writeError));
    return {};
}

void removePIDFile(const std::string& path) { ::unlink(path.c_str()); }

void tuneProcess() {
#if defined(__GLIBC__)
    // One arena: the program's code runs on one thread, and extra arenas only hold memory.
    mallopt(M_ARENA_MAX, 1);
    // Large buffers (bodies, downloads) come from mmap and go straight back when freed;
    // freed heap above 128 KiB is handed back at once, keeping the footprint near live data.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
    ::signal(SIGPIPE, SIG_IGN);
}

int serveUntilStopped(HttpServer& server, const std::string& address, int port) {
    namespace asio = boost::asio;
    std::optional<int> exitStatus;
    auto finish = [&](int status) {
        if (exitStatus) return;
        exitStatus = status;
        ioContext().stop();
    };

    asio::signal_set signals(ioContext(), SIGINT, SIGTERM, SIGQUIT);
    signals.add(SIGHUP);
    asio::steady_timer shutdownLimit(ioContext());

    printOut("ZVweb запущен (PID: " + std::to_string(::getpid()) + ")\n");
    printOut("Сервер: http://" + address + ":" + std::to_string(port) + "\n");

    if (auto listening = server.listen(address, static_cast<std::uint16_t>(port)); !listening) {
        removePIDFile();
        return 1;
    }
    asio::co_spawn(ioContext(), server.serve(), [&](std::exception_ptr error, Result<void> served) {
        if (error || !served) finish(1);
    });
    signals.async_wait([&](const boost::system::error_code& ec, int number) {
        if (ec) return;
        printOut("\nПолучен сигнал " + std::string(signalName(number)) + ", завершение работы...\n");
        // Stop signals that arrive during the shutdown are held, not acted on.
        signals.async_wait([](const boost::system::error_code&, int) {});
        shutdownLimit.expires_after(std::chrono::seconds(10));
        shutdownLimit.async_wait([&](const boost::system::error_code& timerError) {
            if (!timerError) finish(1);
        });
        asio::co_spawn(ioContext(), server.shutdown(), [&](std::exception_ptr error) {
            if (error) {
                finish(1);
                return;
            }
            if (exitStatus) return;
            printOut("ZVweb остановлен\n");
            finish(0);
        });
    });
    ioContext().run();
    removePIDFile();
    return exitStatus.value_or(1);
}

}  // namespace zv
