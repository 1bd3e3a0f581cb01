// What the process says when an exception escapes. libstdc++'s own handler prints the
// exception's type and so links its C++ name demangler, about 50 KB of a router binary
// that must fit 6 MiB; defining the handler here keeps that code out. The message keeps
// what matters: the exception's own text.
#include <cstdlib>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace {

void say(const char* text) { [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, std::strlen(text)); }

}  // namespace

// The names are libstdc++'s.
namespace __gnu_cxx {  // NOLINT(readability-identifier-naming)

void __verbose_terminate_handler() {  // NOLINT(readability-identifier-naming)
    say("zvweb: terminated");
    if (std::exception_ptr escaped = std::current_exception()) {
        try {
            std::rethrow_exception(escaped);
        } catch (const std::exception& error) {
            say(" by an uncaught exception: ");
            say(error.what());
        } catch (...) {
            say(" by an uncaught exception");
        }
    }
    say("\n");
    std::abort();
}

}  // namespace __gnu_cxx
