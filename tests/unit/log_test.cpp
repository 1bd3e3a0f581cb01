/*
 * Points stderr at a pipe, logs one line and matches the captured text against a date, time and
 * message pattern.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unistd.h>

namespace {

TEST(LogLine, PrefixesLocalTimeAndEndsWithLineFeed) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int savedStderr = ::dup(STDERR_FILENO);
    ASSERT_GE(savedStderr, 0);
    ::dup2(pipeFds[1], STDERR_FILENO);
    zv::logLine("geo scheduler: next run 03:00");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeFds[1]);

    std::string out;
    char buffer[256];
    // Reads until end of file, which arrives because both write ends, the stderr copy and the
    // original, were closed above.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);

    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} geo scheduler: next run 03:00\n)")))
        << out;
}

}  // namespace
