#include "actions/install.h"

#include "actions/drive_check.h"
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "menus/field.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "package/install.h"
#include "screen/layout.h"
#include "screen/output.h"
#include "screen/video.h"

std::int16_t current_product_tag = 0;

namespace {

// The tag the master menu shows and installs; an index out of the list (no
// tags loaded) gives the empty tag rather than a read past the list.
const char* chosen_tag() {
    if (current_product_tag < 0 ||
        current_product_tag >= static_cast<std::int16_t>(product_tags.size()))
        return "";
    return product_tags[static_cast<std::size_t>(current_product_tag)].c_str();
}

}  // namespace

void install_program() {
    const char* language = message_text("PLANGTAG");
    if (check_drives(DRIVE_REMOVABLE, DRIVE_FIXED, "VER_OVRWRT%c", nullptr) != 0) return;
    progress_open("PROG_INST");
    // The program set first: its pass clears the old installation and puts
    // the start-up lines back before anything else arrives.
    if (install_set(SET_PROGRAM, language, language) == 0 &&
        install_set(SET_SHARED, language, language) == 0 &&
        install_set(SET_LANGUAGE, language, language) == 0) {
        message_box("NTF_INST_OK", "OK");
    }
    progress_close();
}

void install_languages() {
    const char* language = message_text("PLANGTAG");
    // Languages are only added to an installation that is there.
    if (check_drives(DRIVE_REMOVABLE, DRIVE_FIXED, nullptr, "ERR_NO_KEL%c") != 0) return;
    progress_open("PROG_INST");
    if (install_set(SET_LANGUAGE, language, ANY_LANGUAGE_SET) == 0)
        message_box("NTF_INST_OK", "OK");
    progress_close();
}

void run_master_menu() {
    menu_open("MASTER", "LANGUAGE", language_field_edit, language_field_draw);
    for (;;) {
        const std::int16_t choice = menu_run();
        if (choice < MASTER_PROGRAM_SET || choice > MASTER_LANGUAGE_SET) break;
        // The item positions are the set kinds. The pass reports its own
        // failures, so its result needs no notice here.
        const char* tag = chosen_tag();
        progress_open("PROG_INST");
        install_set(choice, tag, tag);
        progress_close();
    }
    menu_close();
}

void language_field_draw(Window* window, std::uint16_t flag) {
    if (flag != 0) {
        window_printf(window, "%s", message_text("ENTER_SPC"));
        return;
    }
    window_printf(window, "%s", chosen_tag());
}

void language_field_edit() {
    field_key_loop(current_product_tag, [](std::int16_t& tag, std::int16_t key) {
        if (key != KEY_SPACE || product_tag_count <= 0) return false;
        tag = static_cast<std::int16_t>((tag + 1) % product_tag_count);
        return true;
    });
}

void reset_install_state() {
    current_product_tag = 0;
}
