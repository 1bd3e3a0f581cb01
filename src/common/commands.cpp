#include "common/commands.h"

#include "common/asio.h"
#include "common/files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/signal_set.hpp>

extern char** environ;

namespace zv {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has ended, whatever it wrote is already in the pipe; anything later
// comes from a grandchild that inherited the pipe. Read on while data keeps coming, but
// not forever.
constexpr auto kDrainIdle = std::chrono::milliseconds(100);
constexpr auto kDrainMax = std::chrono::seconds(1);

std::string errnoText(int error) { return std::strerror(error); }

// One SIGCHLD watcher for the whole process. Only the children it was told about are
// waited for, each with WNOHANG, so children started by other code are left alone.
class Reaper {
public:
    using ExitHandler = std::function<void(int status, std::optional<Error> error)>;

    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }

    // Must be called before the loop gets a chance to run after the spawn, which holds
    // as long as nothing is awaited in between.
    void watch(pid_t pid, ExitHandler handler) {
        pending_.emplace(pid, std::move(handler));
        arm();
    }

private:
    Reaper() : signals_(ioContext()) {
        boost::system::error_code ec;
        signals_.add(SIGCHLD, ec);
        // Asio installs its handler without SA_RESTART; a child ending should not make
        // slow system calls elsewhere in the process fail with EINTR.
        struct sigaction action {};
        if (!ec && ::sigaction(SIGCHLD, nullptr, &action) == 0) {
            action.sa_flags |= SA_RESTART | SA_NOCLDSTOP;
            ::sigaction(SIGCHLD, &action, nullptr);
        }
    }

    // The wait is armed only while children are pending, so an idle loop can run out of
    // work. Signals arriving in between are queued by the set and do no harm.
    void arm() {
        if (armed_ || pending_.empty()) return;
        armed_ = true;
        signals_.async_wait([this](const boost::system::error_code& ec, int) {
            armed_ = false;
            if (ec == boost::asio::error::operation_aborted) return;
            reap();
            arm();
        });
    }

    void reap() {
        for (auto it = pending_.begin(); it != pending_.end();) {
            int status = 0;
            pid_t done;
            do {
                done = ::waitpid(it->first, &status, WNOHANG);
            } while (done < 0 && errno == EINTR);
            if (done == 0) {
                ++it;
                continue;
            }
            std::optional<Error> error;
            if (done < 0) error = Error{"wait: " + errnoText(errno)};
            auto handler = std::move(it->second);
            it = pending_.erase(it);
            handler(status, std::move(error));
        }
    }

    boost::asio::signal_set signals_;
    std::map<pid_t, ExitHandler> pending_;
    bool armed_ = false;
};

// A descriptor that landed on 0, 1 or 2 (the server's own standard streams were
// closed) would be clobbered by the child's dup2 calls; move it above them.
bool liftAboveStdio(FileDescriptor& fd) {
    if (fd.get() > 2) return true;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd.reset(moved);
    return true;
}

bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program is found before the spawn rather than by posix_spawnp: a child that
// cannot exec is then reported with a clear text instead of depending on how the libc
// (or an emulator) passes an exec failure back.
Result<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        struct stat info;
        if (::stat(name.c_str(), &info) != 0) return fail("fork/exec " + name + ": " + errnoText(errno));
        if (S_ISDIR(info.st_mode)) return fail("fork/exec " + name + ": " + errnoText(EISDIR));
        if (::access(name.c_str(), X_OK) != 0) return fail("fork/exec " + name + ": " + errnoText(errno));
        return name;
    }
    if (!name.empty()) {
        const char* path = ::getenv("PATH");
        std::string_view dirs = path ? path : "/bin:/usr/bin";
        for (;;) {
            const auto colon = dirs.find(':');
            std::string dir(dirs.substr(0, colon));
            if (dir.empty()) dir = ".";
            const std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
            if (colon == std::string_view::npos) break;
            dirs.remove_prefix(colon + 1);
        }
    }
    return fail("exec: \"" + name + "\": executable file not found in $PATH");
}

std::string durationText(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGSYS: return "bad system call";
    default: return nullptr;
    }
}

// The state one running command shares with its timers and the reaper.
struct Run {
    Run(boost::asio::any_io_executor executor, int readFd, pid_t childPid)
        : pipe(executor, readFd),
          exitWait(executor, Clock::time_point::max()),
          drain(executor),
          limit(executor),
          pid(childPid) {}

    boost::asio::posix::stream_descriptor pipe;
    boost::asio::steady_timer exitWait;  // never expires; cancelled when the child ends
    boost::asio::steady_timer drain;
    boost::asio::steady_timer limit;
    pid_t pid;
    std::string output;

    bool exited = false;
    bool timedOut = false;
    int status = 0;
    std::optional<Error> waitError;
    bool pipeDone = false;
    Clock::time_point lastData{};
    Clock::time_point exitedAt{};

    static void onExit(const std::shared_ptr<Run>& self, int status, std::optional<Error> error) {
        self->exited = true;
        self->status = status;
        self->waitError = std::move(error);
        self->exitedAt = self->lastData = Clock::now();
        self->exitWait.cancel();
        self->limit.cancel();
        if (!self->pipeDone) armDrain(self, self->exitedAt + kDrainIdle);
    }

    static void armDrain(const std::shared_ptr<Run>& self, Clock::time_point at) {
        self->drain.expires_at(at);
        self->drain.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->pipeDone) return;
            const auto idleEnd = self->lastData + kDrainIdle;
            const auto hardEnd = self->exitedAt + kDrainMax;
            const auto now = Clock::now();
            if (now < idleEnd && now < hardEnd) {
                armDrain(self, std::min(idleEnd, hardEnd));
                return;
            }
            self->pipeDone = true;  // a read already completed but not yet resumed sees this
            boost::system::error_code ignored;
            self->pipe.cancel(ignored);
        });
    }

    static void armLimit(const std::shared_ptr<Run>& self, std::chrono::milliseconds timeLimit) {
        self->limit.expires_after(timeLimit);
        self->limit.async_wait([self](const boost::system::error_code& ec) {
            if (ec || self->exited) return;
            self->timedOut = true;
            // The whole group, so helpers the child started go too; the child itself as
            // well in case it moved to another group.
            ::kill(-self->pid, SIGKILL);
            ::kill(self->pid, SIGKILL);
        });
    }
};

Task<CommandResult> runCommand(std::string name, std::vector<std::string> args,
                               std::optional<std::chrono::milliseconds> timeLimit) {
    CommandResult result;
    const auto executor = co_await boost::asio::this_coro::executor;
    Reaper& reaper = Reaper::instance();  // the SIGCHLD handler must exist before the child
    const auto program = findProgram(name);
    if (!program) {
        result.error = program.error();
        co_return result;
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        result.error = Error{"pipe: " + errnoText(errno)};
        co_return result;
    }
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    FileDescriptor devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (devNull.get() < 0) {
        result.error = Error{"open /dev/null: " + errnoText(errno)};
        co_return result;
    }
    if (!liftAboveStdio(readEnd) || !liftAboveStdio(writeEnd) || !liftAboveStdio(devNull)) {
        result.error = Error{"fcntl: " + errnoText(errno)};
        co_return result;
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(name.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devNull.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    // Descriptors the server itself inherited without close-on-exec stay out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    // An ignored SIGPIPE (or any other ignored signal) would otherwise be inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < 32; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    writeEnd.reset();  // only the child may hold the write end, or EOF never comes
    devNull.reset();
    if (spawnError != 0) {
        result.error = Error{"fork/exec " + *program + ": " + errnoText(spawnError)};
        co_return result;
    }

    auto run = std::make_shared<Run>(executor, readEnd.release(), pid);
    reaper.watch(pid, [run](int status, std::optional<Error> error) { Run::onExit(run, status, std::move(error)); });
    if (timeLimit) Run::armLimit(run, *timeLimit);

    std::vector<char> buffer(32 * 1024);
    while (!run->pipeDone) {
        boost::system::error_code ec;
        const std::size_t n = co_await run->pipe.async_read_some(boost::asio::buffer(buffer),
                                                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (n > 0) {
            run->lastData = Clock::now();
            const std::size_t room = kCommandOutputLimit - std::min(kCommandOutputLimit, run->output.size());
            run->output.append(buffer.data(), std::min(n, room));
        }
        if (ec) break;
    }
    run->pipeDone = true;
    run->drain.cancel();
    boost::system::error_code ignored;
    run->pipe.close(ignored);

    if (!run->exited) {
        boost::system::error_code ec;
        co_await run->exitWait.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    run->limit.cancel();

    result.output = std::move(run->output);
    if (run->timedOut) {
        result.timedOut = true;
        result.error = Error{"killed after the time limit of " + durationText(*timeLimit)};
    } else if (run->waitError) {
        result.error = std::move(run->waitError);
    } else if (!(WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0)) {
        result.error = Error{describeWaitStatus(run->status)};
    }
    co_return result;
}

}  // namespace

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (const char* known = signalName(sig)) return std::string("signal: ") + known;
        return "signal: signal " + std::to_string(sig);
    }
    return "wait status " + std::to_string(status);
}

Task<CommandResult> executeCommand(std::string name, std::vector<std::string> args) {
    co_return co_await runCommand(std::move(name), std::move(args), std::nullopt);
}

Task<CommandResult> executeCommand(std::string name, std::vector<std::string> args,
                                   std::optional<std::chrono::milliseconds> timeLimit) {
    co_return co_await runCommand(std::move(name), std::move(args), timeLimit);
}

Task<CommandResult> executeServiceCommand(std::string name, std::vector<std::string> args) {
    co_return co_await runCommand(std::move(name), std::move(args), std::nullopt);
}

Task<CommandResult> executeServiceCommand(std::string name, std::vector<std::string> args,
                                          std::optional<std::chrono::milliseconds> timeLimit) {
    co_return co_await runCommand(std::move(name), std::move(args), timeLimit);
}

}  // namespace zv
