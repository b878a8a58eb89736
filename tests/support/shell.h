// Runs the host's FAT tools (mtools, fsck.fat, mkfs.fat) for tests that look
// at images from outside, as other programs would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testing_support {

// A shell command's standard output, and its exit status in `rc` (-1 when it
// did not exit). mtools is told not to refuse images whose geometry it doubts.
inline std::string shell(const std::string& cmd, int* rc = nullptr) {
    std::string out;
    FILE* p = ::popen(("MTOOLS_SKIP_CHECK=1 " + cmd).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (rc) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace testing_support
