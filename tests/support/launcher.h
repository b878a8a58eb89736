// The built launcher run as a user runs it, for the end-to-end tests: its exit
// status and what it wrote to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "temp_dir.h"

namespace testing_support {

struct LauncherRun {
    int status = -1;  // 128 + the signal when one ended it
    std::string out, err;
};

struct LauncherOptions {
    std::string input;         // standard input
    bool no_terminal = false;  // a new session: no controlling terminal
};

// Runs the launcher with args; its standard streams go through run.in, run.out
// and run.err in tmp.
inline LauncherRun run_launcher(const TempDir& tmp, const std::vector<std::string>& args,
                                const LauncherOptions& options = {}) {
    tmp.write("run.in", options.input);
    const std::string in = tmp.path() + "/run.in", out = tmp.path() + "/run.out",
                      err = tmp.path() + "/run.err";
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.no_terminal) setsid();
        const int fi = open(in.c_str(), O_RDONLY);
        const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(INSTKEL_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(INSTKEL_BINARY, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    LauncherRun r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = tmp.read("run.out");
    r.err = tmp.read("run.err");
    return r;
}

}  // namespace testing_support
