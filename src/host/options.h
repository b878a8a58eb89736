// The launcher's command line: machine options, front-end options and the
// program's own arguments after "--".
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/frontend/session.h"
#include "pc/kernel/kernel.h"

namespace host {

struct DriveSpec {
    char letter = 0;  // upper case
    pc::DriveKind kind = pc::DriveKind::hdd;
    std::vector<std::string> sources;  // host directories; one for hdd and net
    std::string spec;                  // as given, for messages
};

struct CapacitySpec {
    char letter = 0;
    bool named = false;         // one of the floppy formats
    pc::MediumFormat format{};  // when named
    std::uint64_t bytes = 0;    // the size in bytes either way
};

struct LaunchOptions {
    std::vector<DriveSpec> drives;
    std::vector<CapacitySpec> capacities;
    std::optional<std::string> program;  // DOS path of argv[0], as given
    std::optional<std::string> cwd;
    std::uint8_t dos_major = 5, dos_minor = 0;
    std::uint8_t video_mode = 3;
    std::optional<std::string> keys_file;
    std::optional<std::string> screen_file;
    std::optional<std::string> record_file;
    std::optional<double> record_step;
    std::vector<std::string> program_args;
    bool help = false;
    bool version = false;
};

// A launcher usage error; the message names the option.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command line as written; throws UsageError for what is malformed.
LaunchOptions parse_command_line(int argc, char* argv[]);

// What the options ask of the host and of each other, checked before any of
// the machine is built: at least one drive, capacities of mapped drives,
// host directories that exist.
void check_options(const LaunchOptions& options);

// Builds the PC from the options: drives, capacities, DOS version, BIOS in
// the starting mode, current directory. Throws UsageError for what the
// machine refuses (a missing host directory, a current directory that is not
// there). Returns what the session needs.
frontend::SessionOptions build_machine(const LaunchOptions& options);

extern const char* const USAGE;

}  // namespace host
