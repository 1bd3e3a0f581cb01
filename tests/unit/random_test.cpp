/*
 * Proves that random bytes can still be had when the getrandom system call is missing. A forked
 * child blocks the call with a seccomp filter, draws twice and reports through its exit status,
 * which the parent checks.
 */
#include "common/random.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

enum ChildStatus { fallbackWorks = 0, noSeccomp = 10, getrandomStillWorks = 11, failed = 12, repeated = 13 };

// Makes getrandom(2) answer ENOSYS in this process, as on a kernel older than 3.17.
bool withoutGetrandom() {
    // When the call number matches, the jump skips nothing and the ENOSYS answer follows;
    // otherwise it skips one instruction and the call is allowed.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // The first prctl has to come first, as an unprivileged process may not install a filter
    // without it. A filter cannot be removed again, hence the child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

int childWithoutGetrandom() {
    if (!withoutGetrandom()) return noSeccomp;
    char probe;
    if (getrandom(&probe, 1, 0) != -1 || errno != ENOSYS) return getrandomStillWorks;
    auto first = zv::randomBytes(32);
    auto second = zv::randomBytes(32);
    if (!first || !second || first->size() != 32 || second->size() != 32) return failed;
    return *first == *second ? repeated : fallbackWorks;
}

TEST(RandomTest, FallsBackToTheDeviceOnKernelsWithoutGetrandom) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit keeps the child from running the parent's exit handlers or flushing its copied output
    // buffers.
    if (pid == 0) _exit(childWithoutGetrandom());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // qemu's user mode refuses seccomp filters.
    if (WEXITSTATUS(status) == noSeccomp) GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_EQ(WEXITSTATUS(status), fallbackWorks);
}

}  // namespace
