// A real DOS emulator as a test client: DOSBox run headless (SDL's dummy
// drivers), its commands in the configuration's autoexec, what they print
// redirected to files in a host directory it mounts, and exit at the end.
// What DOSBox sees on a medium the program made must be what the program
// meant to write.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct DosboxMount {
    enum class Kind { floppy, hdd, dir };
    char letter = 'A';
    std::string host_path;  // an image file, or a host directory for dir
    Kind kind = Kind::floppy;
};

// Why DOSBox cannot be run here, or empty.
std::string dosbox_missing();

struct DosboxRun {
    bool finished = false;  // exited by itself within the time
    std::string log;        // its own messages
    // What each step's mount command printed ("" when it mounted quietly).
    std::vector<std::string> mount_messages;
};

// A medium and the DOS command lines to run on it.
struct DosboxStep {
    DosboxMount mount;
    std::vector<std::string> commands;
};

// Runs the steps in order, each medium mounted for its commands only (DOSBox
// reads some geometries wrongly on a floppy letter past B: while others are
// mounted), and exits. `out_dir` is mounted as Y: for the commands' output;
// `work_dir` takes the configuration file.
DosboxRun run_dosbox(const std::string& work_dir, const std::string& out_dir,
                     const std::vector<DosboxStep>& steps, int timeout_seconds = 60);

// A file or directory as DOSBox's DIR lists it and COPY reads it.
struct DosboxEntry {
    bool dir = false;
    std::uint64_t size = 0;
    std::string when;   // "DD-MM-YYYY HH:MM", as DIR shows it (DOSBox: the creation stamp)
    std::string bytes;  // a file's contents
    bool operator==(const DosboxEntry&) const = default;
};
// For test failure messages: the entry without its bytes, only their size.
inline void PrintTo(const DosboxEntry& e, std::ostream* os) {
    *os << (e.dir ? "<DIR>" : std::to_string(e.size)) << " '" << e.when << "' (" << e.bytes.size()
        << " bytes read)";
}
// By path from the root, upper case, '/' between components ("KEL/DRV/KELHS2.SYS").
using DosboxTree = std::map<std::string, DosboxEntry>;

struct DosboxListing {
    DosboxTree tree;
    std::string error;  // why the medium could not be read, empty when it could
};

// Everything on the medium, directory by directory as DIR lists them, and
// every file's bytes copied out with COPY.
DosboxListing dosbox_tree(const std::string& work_dir, const DosboxMount& mount);
// The same for several media (one letter each), in as many runs as the deepest needs.
std::map<char, DosboxListing> dosbox_trees(const std::string& work_dir,
                                           const std::vector<DosboxMount>& mounts);

// The "DD-MM-YYYY HH:MM" DIR shows for a DOS packed date and time.
std::string dos_stamp(std::uint16_t date, std::uint16_t time);

}  // namespace testing_support
