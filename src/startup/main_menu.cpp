#include "startup/main_menu.h"

#include "actions/actions.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "dos/paths.h"
#include "menus/field.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "pc/crt/crt.h"
#include "screen/output.h"
#include "screen/video.h"
#include "startup/startup.h"

namespace {

// The slot a drive field edits: the destination for item 0, the source otherwise.
DriveSlot& edited_slot() {
    return current_menu->current == MAIN_DESTINATION ? destination_slot : source_slot;
}

bool is_letter(std::int16_t key) {
    return (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z');
}

char to_upper(std::int16_t key) {
    return static_cast<char>(key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key);
}

// In master mode any drive that exists will do; otherwise the destination
// must be a fixed disk and the source a diskette drive.
bool drive_letter_acceptable(std::uint16_t letter) {
    const std::int16_t type = probe_drive_type(letter);
    if (master_mode) return type >= 0;
    const std::int16_t needed = current_menu->current == MAIN_DESTINATION ? DRIVE_FIXED : DRIVE_REMOVABLE;
    return type == needed;
}

}  // namespace

void drive_field_draw(Window* window, std::uint16_t flag) {
    if (flag) {
        window_printf(window, "%s", message_text("ENTER_DRV"));
        return;
    }
    window_printf(window, "%c:", static_cast<char>(edited_slot().letter));
}

void drive_field_edit() {
    DriveSlot& slot = edited_slot();
    field_key_loop(
        slot.letter,
        [](std::uint16_t& letter, std::int16_t key) {
            if (!is_letter(key)) return false;
            letter = static_cast<std::uint16_t>(to_upper(key));
            return true;
        },
        [](const std::uint16_t& letter) {
            if (drive_letter_acceptable(letter)) return true;
            message_box("ERR_DRIVE%c", "OK", static_cast<char>(letter));
            return false;
        });
}

void run_main_menu() {
    menu_open("MAIN", "DST_DRIVE", drive_field_edit, drive_field_draw);
    for (;;) {
        const std::int16_t choice = menu_run();
        if (choice == MAIN_INSTALL) {
            if (master_mode) {
                run_master_menu();
            } else if (own_drive_type != DRIVE_FIXED) {
                install_program();
            } else {
                // Started from a fixed disk there are no diskettes to install from.
                message_box("ERR_INST", "OK");
            }
        } else if (choice == MAIN_LANGUAGES) {
            install_languages();
        } else if (choice == MAIN_REMOVE) {
            uninstall();
        } else if (choice == MAIN_CONFIGURE) {
            configure();
        } else if (message_box("VER_EXIT", "NO") == 0) {
            break;
        }
    }
    menu_close();
}

std::int16_t check_drives(std::int16_t source_type, std::int16_t destination_type,
                          const char* present_question, const char* absent_error) {
    refresh_slot(source_slot);
    if (source_type != ANY_DRIVE && source_slot.kind != source_type) {
        message_box("ERR_DRIVE%c", "OK", static_cast<char>(source_slot.letter));
        return 1;
    }
    refresh_slot(destination_slot);
    if (destination_type != ANY_DRIVE && destination_slot.kind != destination_type) {
        message_box("ERR_DRIVE%c", "OK", static_cast<char>(destination_slot.letter));
        return 1;
    }
    if (destination_slot.kind != DRIVE_FIXED) return 0;

    char control_dir[PATH_SIZE];
    slot_root_path(control_dir, destination_slot, true);
    const char letter = static_cast<char>(destination_slot.letter);
    if (crt::access(control_dir, crt::ACCESS_EXISTS) != 0) {
        if (!absent_error) return 0;
        message_box(absent_error, "OK", letter);
        return 1;
    }
    if (!present_question) return 0;
    return message_box(present_question, "NO", letter);
}

std::int16_t user_cancelled() {
    if (!key_waiting()) return 0;
    if (read_key() != KEY_ESC) return 0;
    return message_box("VER_CANCEL", "NO") == 0 ? 1 : 0;
}
