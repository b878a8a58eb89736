#include "startup/main_menu.h"

#include "actions/actions.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "menus/field.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "screen/output.h"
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
    const std::int16_t needed =
        current_menu->current == MAIN_DESTINATION ? DRIVE_FIXED : DRIVE_REMOVABLE;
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
