/*
 * Checks source before destination and stops at the first mismatch, which it reports itself; a
 * non-zero result tells the calling action to quit without a further notice.
 */
#include "actions/drive_check.h"

#include "dos/drives.h"
#include "dos/paths.h"
#include "menus/message_box.h"
#include "pc/crt/crt.h"

std::int16_t check_drives(std::int16_t source_type, std::int16_t destination_type,
                          const char* present_question, const char* absent_error) {
    refresh_slot(source_slot);
    if (source_type != ANY_DRIVE && source_slot.type != source_type) {
        message_box("ERR_DRIVE%c", "OK", static_cast<char>(source_slot.letter));
        return 1;
    }
    refresh_slot(destination_slot);
    if (destination_type != ANY_DRIVE && destination_slot.type != destination_type) {
        message_box("ERR_DRIVE%c", "OK", static_cast<char>(destination_slot.letter));
        return 1;
    }
    // On a destination that is not fixed, the control directory is never looked for and both keys
    // are ignored.
    if (destination_slot.type != DRIVE_FIXED) return 0;

    char control_dir[PATH_SIZE];
    slot_root_path(control_dir, destination_slot, true);
    const char letter = static_cast<char>(destination_slot.letter);
    if (crt::access(control_dir, crt::ACCESS_EXISTS) != 0) {
        if (!absent_error) return 0;
        message_box(absent_error, "OK", letter);
        return 1;
    }
    if (!present_question) return 0;
    // The answer is handed on unchanged, and callers go ahead only on 0.
    return message_box(present_question, "NO", letter);
}
