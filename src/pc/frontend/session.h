// One run of the program on the machine: the front end chosen, the program
// started, its end caught, the terminal given back, the results written out.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace frontend {

using ProgramEntry = int (*)(int argc, char* argv[]);

struct SessionOptions {
    std::optional<std::string> keys_file;    // headless; "-" is standard input
    std::optional<std::string> screen_file;  // written when the run ends; a picture for *.png
    std::optional<std::string> record_file;  // an asciicast v2 recording of the run
    double record_step = 0.5;                // headless recordings: seconds per key
    std::vector<std::string> argv;           // argv[0] is the program's DOS path
};

// The machine (kernel, BIOS) must be set up. Returns the exit status: the
// program's own, 2 for a bad key script, screen file, recording file or
// missing terminal,
// 3 when the program waited for a key after the script ran out. The
// program's standard output goes to `out`, the launcher's messages to `err`.
int run_session(const SessionOptions& options, ProgramEntry entry, std::ostream& out,
                std::ostream& err);

}  // namespace frontend
