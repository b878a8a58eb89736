// Shell commands for tests that look from outside: the host's FAT tools
// (mtools, fsck.fat, mkfs.fat), the manual's renderers, scripts.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testing_support {

// A shell command's standard output, and its exit status in `status` (-1
// when it did not exit).
inline std::string run_command(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int w = ::pclose(p);
    if (status) *status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return out;
}

// The same for the FAT tools: mtools is told not to refuse images whose
// geometry it doubts.
inline std::string shell(const std::string& cmd, int* rc = nullptr) {
    return run_command("MTOOLS_SKIP_CHECK=1 " + cmd, rc);
}

// One word for the shell, whatever it holds.
inline std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// A FAT tool's command with what it says on standard error too.
inline std::string sh(const std::string& cmd, int* rc = nullptr) {
    return shell(cmd + " 2>&1", rc);
}

inline std::string q(const std::string& s) {
    return sh_quote(s);
}

// fsck.fat's complaint about a FAT volume image, empty when it is clean.
inline std::string fsck_complaint(const std::string& image) {
    int rc = 0;
    std::string out = sh("fsck.fat -n " + q(image), &rc);
    return rc == 0 ? std::string{} : out;
}

}  // namespace testing_support
