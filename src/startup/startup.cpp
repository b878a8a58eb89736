#include "startup/startup.h"

#include <cstring>

#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "dos/dos.h"
#include "dos/drives.h"
#include "package/contents.h"
#include "screen/layout.h"
#include "startup/main_menu.h"

std::int16_t master_mode = 0;
char title_buffer[PATH_SIZE];

namespace {

const char* const SWITCHES_KEY = "Switches:  -f[A-Z..] -h[A-Z..] -i[A-Z..]";

void out_of_ram() {
    fatal_error("OUT_OF_RAM");
}

char to_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::uint8_t dos_major_version() {
    DosCallBlock block;
    block.ax = 0x3000;
    call_dos(block);
    return static_cast<std::uint8_t>(block.ax & 0xFF);
}

// The first letter A..Z whose drive has the type.
char first_drive_of_type(std::int16_t type) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (probe_drive_type(static_cast<std::uint16_t>(letter)) == type) return letter;
    }
    fatal_error("NO_DRV_TYPE");
}

}  // namespace

void parse_switches(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (to_lower(arg[0]) != '-') continue;
        std::int16_t value;
        switch (to_lower(arg[1])) {
            case 'f':
                value = DRIVE_REMOVABLE;
                break;
            case 'h':
                value = DRIVE_FIXED;
                break;
            case 'i':
                value = DRIVE_NONE;
                break;
            case 'm':
                master_mode = 1;
                continue;
            default:
                fatal_error(SWITCHES_KEY);
        }
        for (const char* p = arg + 2; *p; ++p) {
            const char c = to_lower(*p);
            if (c >= 'a' && c <= 'z') drive_type_override[c - 'a'] = value;
        }
    }
}

void choose_drives(char own_letter) {
    own_drive_type = probe_drive_type(static_cast<std::uint16_t>(own_letter));
    const std::int16_t source_type = master_mode ? DRIVE_FIXED : DRIVE_REMOVABLE;
    const std::int16_t destination_type = master_mode ? DRIVE_REMOVABLE : DRIVE_FIXED;

    const char source =
        own_drive_type == source_type ? own_letter : first_drive_of_type(source_type);
    const char destination =
        own_drive_type == destination_type ? own_letter : first_drive_of_type(destination_type);
    source_slot.letter = static_cast<std::uint16_t>(source);
    destination_slot.letter = static_cast<std::uint16_t>(destination);
}

void format_title() {
    // A title that does not fit is cut at 99 characters, suffix included.
    crt::snprintf(title_buffer, sizeof title_buffer, message_text("TITLE%d%02d"), VERSION_MAJOR,
                  VERSION_MINOR);
    if (master_mode) {
        const std::size_t used = std::strlen(title_buffer);
        crt::snprintf(title_buffer + used, sizeof title_buffer - used, "%s", " [Master]");
    }
}

int program_main(int argc, char* argv[]) {
    crt::set_out_of_memory_handler(out_of_ram);
    // DOS reports its version when the program starts; it is judged only after
    // the data file is loaded, so the refusal speaks the data file's words.
    const std::uint8_t dos_major = dos_major_version();

    parse_switches(argc, argv);

    program_directory(argc > 0 ? argv[0] : "", title_buffer);

    char data_path[PATH_SIZE];
    std::memcpy(data_path, title_buffer, sizeof data_path);
    path_join(data_path, "instkel.dat");
    load_data_file(data_path);

    if (dos_major < 3) fatal_error("NEEDS_DOS_3");

    choose_drives(title_buffer[0]);

    // Nothing is listed yet; freeing also drops what an earlier run in the same
    // process left behind.
    free_class_lists();

    build_product_tags();

    screen_layout();
    screen_begin();

    format_title();

    // The main window keeps a reference to the title, which lives in title_buffer
    // for the rest of the run.
    main_window_open(title_buffer);

    run_main_menu();

    free_class_lists();

    screen_end();
    return 0;
}

void reset_startup_state() {
    master_mode = 0;
    in_fatal_error = 0;
    title_buffer[0] = '\0';
}
