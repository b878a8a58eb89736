// Drive types and the two drive slots every installer action works on.
#pragma once

#include <cstdint>

#include "dos/paths.h"

constexpr std::int16_t DRIVE_NONE = -1;
constexpr std::int16_t DRIVE_FIXED = 0;
constexpr std::int16_t DRIVE_REMOVABLE = 1;
constexpr std::int16_t DRIVE_PROBE = 2;  // in drive_type_override only: ask DOS

struct DriveSlot {
    std::uint16_t letter = 0;  // upper case
    std::int16_t type = DRIVE_NONE;
    std::uint16_t last_disk = 0;
    std::int16_t disk = 0;  // removable: the diskette of the set it is at, from 1
};

// Indexed by lower-case letter minus 'a'; every entry starts as DRIVE_PROBE.
extern std::int16_t drive_type_override[26];
extern DriveSlot source_slot;
extern DriveSlot destination_slot;
extern std::int16_t own_drive_type;

// The override entry when there is one, else what the removable-media query
// (4408h) leaves in AX: 15 -> DRIVE_NONE, 1 -> DRIVE_FIXED, anything else
// DRIVE_REMOVABLE. Letter in either case.
std::int16_t probe_drive_type(std::uint16_t letter);
// Sets type, disk and last_disk from the probe, a removable drive at its
// first diskette; an invalid drive ends the program with "FILE_ERR_'%s'"
// "isflop".
void refresh_slot(DriveSlot& slot);
// "X:\", or with with_control_dir the control directory ("CTRLDIR") below it.
void slot_root_path(char (&result)[PATH_SIZE], const DriveSlot& slot, bool with_control_dir);

// Every override back to DRIVE_PROBE, both slots and own_drive_type empty.
void reset_drive_state();
