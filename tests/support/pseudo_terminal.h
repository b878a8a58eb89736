// Whether this machine can give a test a terminal: tests that need a
// pseudo-terminal, or tmux (which needs one too), skip at once with the
// reason instead of failing after their timeouts.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace testing_support {

// Why no pseudo-terminal can be had (a container without /dev/pts, say), or
// "" when one can.
inline std::string pseudo_terminal_missing() {
    static const std::string why = [] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0)
            return "no pseudo-terminal can be had: " + std::string(std::strerror(errno));
        std::string problem;
        const char* name =
            grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
        const int slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
        if (slave < 0)
            problem = "a pseudo-terminal cannot be opened: " + std::string(std::strerror(errno));
        else
            close(slave);
        close(master);
        return problem;
    }();
    return why;
}

// Why tmux cannot run a session here, or "".
inline std::string tmux_missing() {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) return "tmux is not installed";
    return pseudo_terminal_missing();
}

}  // namespace testing_support
