// Under the Debug build's sanitizers a report ends the process with a code of
// its own, never with the program's fatal status 1, which tests expect of a
// fatal end: run by ctest, the tests and the programs they start get it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// The exit status of a child that runs `fault`.
template <typename F>
int status_of(F fault) {
    const pid_t child = fork();
    if (child == 0) {
        fault();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SanitizerExitCodes, AReportIsNeverTheFatalStatus) {
    if (!SANITIZED) GTEST_SKIP() << "built without sanitizers";
    const int heap = status_of([] {
        volatile char* p = new char[4];
        volatile char c = p[std::atoi("4")];
        (void)c;
    });
    const int overflow = status_of([] {
        volatile int big = INT_MAX;
        volatile int sum = big + std::atoi("1");
        (void)sum;
    });
    EXPECT_EQ(heap, 86);
    EXPECT_EQ(overflow, 87);
}

}  // namespace
