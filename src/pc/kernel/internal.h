// The kernel's program-wide state and the helpers its INT 21h functions share.
// Internal to src/pc/kernel.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pc/kernel/kernel.h"
#include "pc/media/medium.h"

namespace pc::kernel_detail {

constexpr int DRIVE_COUNT = 26;
constexpr int HANDLE_COUNT = 20;
constexpr std::size_t MAX_PATH_CHARS = 127;  // what DOS takes in a path argument
constexpr std::size_t CWD_BUFFER =
    64;  // 47h: the path without drive and leading backslash, NUL included
constexpr std::size_t MAX_SEARCHES = 64;  // searches kept alive for 4Fh
constexpr std::size_t FIND_RECORD_BYTES = 43;

struct Drive {
    std::optional<DriveKind> kind;
    std::string host_dir;                   // hdd, net
    std::vector<std::string> media;         // floppy
    std::optional<std::size_t> inserted;    // floppy
    MediumFormat format = FORMAT_1440K;     // floppy media
    std::optional<MediumFormat> capacity;   // hdd, when given
    std::shared_ptr<media::Medium> medium;  // made on first access, dropped on a change
    unsigned generation = 0;                // bumped whenever the medium changes
    media::Path cwd;                        // current directory, from the root
    std::set<std::string> listed;           // the media list, for looking names up
    std::string next_number;                // where the search for a new medium's name goes on
};

enum class Device { none, con, aux, prn, nul };

struct Handle {
    bool open = false;
    Device device = Device::none;  // a character device instead of a file
    bool label = false;            // the handle 3Ch gives for a volume label
    int drive = -1;
    unsigned generation = 0;
    std::unique_ptr<media::File> file;
    std::uint64_t position = 0;
    std::uint8_t access = 2;  // 0 read, 1 write, 2 both
};

struct Search {
    int drive = 0;
    unsigned generation = 0;
    std::vector<media::Entry> results;
    std::size_t next = 0;
};

struct Fault {
    FaultOp op;
    std::uint64_t at_call;  // fails when the op's call count reaches this
    std::uint16_t error;
};

struct State {
    std::array<Drive, DRIVE_COUNT> drives;
    int current_drive = 0;
    std::uint8_t version_major = 5, version_minor = 0;
    std::array<std::uint8_t, 128> default_dta{};  // the DTA DOS gives a program at PSP:80h
    void* dta = nullptr;
    std::array<Handle, HANDLE_COUNT> handles;
    std::map<std::uint32_t, Search> searches;
    std::uint32_t next_search_key = 1;
    std::vector<Fault> faults;
    std::array<std::uint64_t, static_cast<std::size_t>(FaultOp::count)> calls{};
    std::uint64_t all_calls = 0;
    struct AnyFault {
        std::uint64_t at_call;  // of all_calls
        std::uint16_t error;
        bool from_then_on;
    };
    std::optional<AnyFault> any_fault;
    std::optional<FaultOp> fired;  // by the last injected fault
};

State& state();

// 0 when the call may go ahead; otherwise the injected error. Counts the call.
std::uint16_t check_fault(FaultOp op);

// Drive index 0-25 of a letter, or -1.
int drive_index(char letter);
// The medium of a drive, made on first use: 15 when the drive is unmapped, 21
// when a removable drive holds no medium.
std::uint16_t medium_of(int drive, media::Medium*& out);
// Drops what was kept of a drive's medium: medium object, searches, current directory.
void medium_changed(int drive);

// label and label_pattern: a volume label's name in the last component, which
// may hold blanks (a label is no file name; DOS pads short parts of it with them).
enum class PathUse { file, pattern, directory, label, label_pattern };

struct Resolved {
    int drive = 0;
    media::Path path;              // from the root; the last component may hold wildcards (pattern)
    Device device = Device::none;  // the last component names a DOS device
};

// Parses and checks a DOS path without touching any medium beyond asking
// whether the drive holds one: drive letter, current directory, ".", "..",
// 8.3 components. 3 for anything malformed or hostile.
std::uint16_t resolve(const char* dos_path, PathUse use, Resolved& out);
// The records the INT 21h functions resolve into (0, and 1 for a rename's
// second path): kept from call to call so that their paths keep their room.
// A function holds one only until it returns.
Resolved& scratch_path(int which);

// Makes a resolved directory the current directory of its drive (3Bh).
std::uint16_t change_directory_to(const Resolved& dir);

}  // namespace pc::kernel_detail
