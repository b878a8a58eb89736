// Drive types and the two drive slots every installer action works on.
#pragma once

#include <cstdint>

constexpr std::int16_t DRIVE_NONE = -1;
constexpr std::int16_t DRIVE_FIXED = 0;
constexpr std::int16_t DRIVE_REMOVABLE = 1;
constexpr std::int16_t DRIVE_PROBE = 2;  // in drive_type_override only: ask DOS

struct DriveSlot {
    std::uint16_t letter = 0;    // upper case
    std::int16_t kind = DRIVE_NONE;  // 1 or more: removable (diskette count of a set)
    std::uint16_t last_disk = 0;
};

// Indexed by lower-case letter minus 'a'; every entry starts as DRIVE_PROBE.
extern std::int16_t drive_type_override[26];
extern DriveSlot source_slot;
extern DriveSlot destination_slot;
extern std::int16_t own_drive_type;

std::int16_t probe_drive_type(std::uint16_t letter);
void refresh_slot(DriveSlot& slot);
