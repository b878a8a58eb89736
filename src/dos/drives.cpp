#include "dos/drives.h"

#include "datafile/fatal.h"
#include "datafile/messages.h"
#include "dos/dos.h"

// Every letter starts as "ask DOS" until the switches say otherwise.
std::int16_t drive_type_override[26] = {
    DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE,
    DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE,
    DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE,
    DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE, DRIVE_PROBE};
DriveSlot source_slot;
DriveSlot destination_slot;
std::int16_t own_drive_type = DRIVE_NONE;

void reset_drive_state() {
    for (auto& entry : drive_type_override) entry = DRIVE_PROBE;
    source_slot = DriveSlot{};
    destination_slot = DriveSlot{};
    own_drive_type = DRIVE_NONE;
}

std::int16_t probe_drive_type(std::uint16_t letter) {
    std::uint16_t lower = letter;
    if (lower >= 'A' && lower <= 'Z') lower = static_cast<std::uint16_t>(lower - 'A' + 'a');
    if (lower >= 'a' && lower <= 'z' && drive_type_override[lower - 'a'] != DRIVE_PROBE)
        return drive_type_override[lower - 'a'];

    DosCallBlock block;
    block.ax = 0x4408;
    block.bx = static_cast<std::uint16_t>(letter & 0x1F);
    call_dos(block);
    // Only AX counts: redirected drives fail the query with "invalid
    // function" and are treated as fixed, an unknown drive fails with 15,
    // and any other failure is taken as a diskette drive.
    if (block.ax == 15) return DRIVE_NONE;
    if (block.ax == 1) return DRIVE_FIXED;
    return DRIVE_REMOVABLE;
}

void refresh_slot(DriveSlot& slot) {
    slot.type = probe_drive_type(slot.letter);
    if (slot.type < 0) fatal_error("FILE_ERR_'%s'", "isflop");
    slot.disk = slot.type == DRIVE_FIXED ? 0 : 1;
    slot.last_disk = slot.type == DRIVE_FIXED ? 1 : 0;
}

void slot_root_path(char (&result)[PATH_SIZE], const DriveSlot& slot, bool with_control_dir) {
    result[0] = static_cast<char>(slot.letter);
    result[1] = ':';
    result[2] = '\\';
    result[3] = '\0';
    if (with_control_dir) path_join(result, message_text("CTRLDIR"));
}
