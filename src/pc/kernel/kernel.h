// The DOS kernel of the emulated PC: drives, media, current directories,
// handles, search, labels and times, reached by the program through pc::int21.
// The functions here are the machine's own controls, for the launcher, the
// front ends and tests; the program never calls them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos_types.h"
#include "pc/regs.h"

namespace pc {

// Machine set-up. Letters are 'A'..'Z' in either case.
// Unmaps every drive, closes every handle, drops faults and cached state;
// version 5.0, current drive A:, DTA at its default.
void machine_reset();
// Removable drive: its media list (host directories), the first one inserted.
void map_floppy(char letter, const std::vector<std::string>& media,
                MediumFormat format = FORMAT_1440K);
// Fixed disk on a host directory that exists; capacity in bytes, unlimited when none.
void map_hdd(char letter, const std::string& host_dir,
             std::optional<std::uint64_t> capacity = std::nullopt);
// A host directory whose removable-media query fails with error 1.
void map_net(char letter, const std::string& host_dir);
// Medium size of a drive's media (floppy formats, or a byte count for an hdd).
void set_drive_capacity(char letter, MediumFormat format);

std::optional<DriveKind> drive_kind(char letter);
std::vector<char> floppy_drives();  // mapped floppy letters, ascending
std::string drive_host_dir(
    char letter);  // host directory of an hdd/net drive or the inserted medium

// Removable media: the front ends and key scripts change diskettes with these.
// Changing a medium drops anything the kernel had cached of the old one: the
// drive's current directory goes back to the root, its searches end (4Fh gives
// 18), and handles still open on the old medium fail with 21 until closed.
const std::vector<std::string>& media_list(char letter);
std::optional<std::size_t> inserted_medium(char letter);  // index into the media list
bool insert_medium(char letter, std::size_t index);       // false when out of range
// The volume label (stored form, as Medium::label) of a listed medium,
// inserted or not; nullopt when it has none or there is no such medium.
std::optional<std::string> medium_label(char letter, std::size_t index);
// A new blank medium beside the first, appended to the list and inserted; its host path.
std::string insert_new_medium(char letter);
void eject_medium(char letter);
// Whether the drive's medium is an image that another program holds locked
// (the drive is then not ready).
bool medium_in_use(char letter);

// DOS state the launcher sets before the program starts.
void set_dos_version(std::uint8_t major, std::uint8_t minor);
// Current drive (0 = A) and that drive's current directory ("\" or "\SUB\DIR").
// Returns 0 or a DOS error code.
std::uint16_t set_current_directory(const std::string& dos_path);

// Fault injection for tests: the Nth call (from 1, counted from now) of an
// operation fails with the given DOS error code.
enum class FaultOp {
    open,
    create,
    read,
    write,
    lseek,
    close,
    mkdir,
    rmdir,
    unlink,
    rename,
    set_time,
    get_time,
    set_label,
    find,
    attributes,
    chdir,
    getcwd,
    ioctl,
    commit,
    count  // not an operation: how many there are
};
void inject_fault(FaultOp op, int nth, std::uint16_t dos_error);
// The same over all those operations at once: the Nth call of any of them
// fails; with `from_then_on`, every later one too. One such fault at a time.
void inject_fault_any(std::uint64_t nth, std::uint16_t dos_error, bool from_then_on = false);
// Calls of those operations since the machine was reset.
std::uint64_t fault_op_calls();
// The operation the last injected fault failed (kept over clear_faults, until
// the next fault is injected); nullopt when none has fired.
std::optional<FaultOp> last_fault();
void clear_faults();

}  // namespace pc
