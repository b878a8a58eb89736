// Ending the emulated program: one exception type, caught only by the launcher.
#pragma once

namespace pc {

struct ProgramExit {
    int status;
};

// Exit status the launcher returns when the program waits for a key after the
// key script has run out.
constexpr int EXIT_KEYS_EXHAUSTED = 3;

[[noreturn]] inline void program_exit(int status) {
    throw ProgramExit{status};
}

}  // namespace pc
