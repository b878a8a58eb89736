#include "program_machine.h"

#include "actions/config_editor.h"
#include "actions/install.h"
#include "datafile/loader.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "menus/progress.h"
#include "package/contents.h"
#include "package/copy.h"
#include "package/diskettes.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "startup/main_menu.h"
#include "startup/startup.h"
#include "sysfiles/config.h"
#include "sysfiles/startup_files.h"

namespace testing_support {

std::uint16_t key(char c) {
    return *pc::key_for_char(static_cast<unsigned char>(c));
}

void reset_program_state(pc::KeySource* keys, std::uint8_t start_mode) {
    // The menus free what they saved of the screen before the screen goes.
    menus_reset();
    progress_reset();
    screen_reset();
    // Open files are closed through the kernel before it forgets them.
    crt::reset();
    pc::machine_reset();
    // A fresh BIOS has no key source, so it is set after.
    pc::bios_reset(start_mode);
    pc::set_key_source(keys);
    reset_drive_state();
    reset_data_tables();
    reset_startup_state();
    reset_contents_state();
    reset_copy_state();
    reset_diskettes_state();
    reset_sysfiles_state();
    reset_configuration();
    reset_config_editor();
    reset_install_state();
}

std::uint16_t ScreenKeys::wait_key() {
    screens.push_back(frontend::screen_text(pc::video()));
    if (keys.empty()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
    Step s = keys.front();
    keys.pop_front();
    if (s.before) s.before();
    return s.key;
}

bool shows(const std::string& screen, const std::string& text) {
    return screen.find(text) != std::string::npos;
}

void open_main_menu(const char* data_file) {
    load_data_file(data_file);
    screen_layout();
    screen_begin();
    main_window_open("Test");
    menu_open("MAIN", "DST_DRIVE", drive_field_edit, drive_field_draw);
}

}  // namespace testing_support
