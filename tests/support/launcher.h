// The built launcher run as a user runs it, for the end-to-end tests: its exit
// status and what it wrote to standard output and standard error.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace testing_support {

struct LauncherRun {
    int status = -1;  // 128 + the signal when one ended it
    std::string out, err;
    std::string terminal;  // what it wrote to its pseudo-terminal
};

struct LauncherOptions {
    std::string input;         // standard input
    bool no_terminal = false;  // a new session: no controlling terminal
    // A new session whose controlling terminal is a fresh 80x25 pseudo-terminal
    // (standard streams still go to files).
    bool pseudo_terminal = false;
    std::vector<std::string> env;  // NAME=VALUE for the launcher's environment
    // With a pseudo-terminal: the run is killed once it has drawn this text,
    // or after kill_after_seconds.
    std::string kill_when_drawn;
    int kill_after_seconds = 20;
};

// Runs the launcher with args; its standard streams go through run.in, run.out
// and run.err in tmp.
inline LauncherRun run_launcher(const TempDir& tmp, const std::vector<std::string>& args,
                                const LauncherOptions& options = {}) {
    tmp.write("run.in", options.input);
    const std::string in = tmp.path() + "/run.in", out = tmp.path() + "/run.out",
                      err = tmp.path() + "/run.err";
    int master = -1;
    std::string slave;
    if (options.pseudo_terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
        slave = ptsname(master);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        if (options.no_terminal || options.pseudo_terminal) setsid();
        if (options.pseudo_terminal) {
            const int tty = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
            if (tty < 0) _exit(126);
            const winsize size{25, 80, 0, 0};
            ioctl(tty, TIOCSWINSZ, &size);
            close(master);
        }
        for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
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
    LauncherRun r;
    int wstatus = 0;
    if (master >= 0) {
        // Read what it draws, so that it never blocks on a full terminal.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(options.kill_after_seconds);
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            const bool drawn = !options.kill_when_drawn.empty() &&
                               r.terminal.find(options.kill_when_drawn) != std::string::npos;
            if (drawn || std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) r.terminal.append(buf, static_cast<std::size_t>(n));
            }
        }
        close(master);
    } else {
        waitpid(pid, &wstatus, 0);
    }
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = tmp.read("run.out");
    r.err = tmp.read("run.err");
    return r;
}

}  // namespace testing_support
