#include "actions/config_editor.h"

#include <cstring>
#include <vector>

#include "actions/drive_check.h"
#include "datafile/menus.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "dos/paths.h"
#include "menus/field.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "screen/layout.h"
#include "screen/output.h"
#include "screen/video.h"
#include "sysfiles/config.h"
#include "sysfiles/startup_files.h"

std::uint16_t configuration_modified = 0;

namespace {

constexpr std::uint16_t SHIFT_KEY_COUNT = 4;
// Shift-key values in the order of the BIOS shift-state bits.
const char* const SHIFT_KEY_TEXTS[SHIFT_KEY_COUNT] = {"SH_RIGHT", "SH_LEFT", "SH_CTRL", "SH_ALT"};

constexpr std::uint16_t ADAPTER_COUNT = 4;
// Values 1 to 4; shown as they stand, not through the message table.
const char* const ADAPTER_NAMES[ADAPTER_COUNT] = {"CGA", "Hercules", "EGA", "VGA/MCGA"};

const MenuItem& current_item() {
    return current_menu->def->items[current_menu->current];
}

// The field's position in config_keys, or -1 for an item named otherwise.
std::int16_t edited_position() {
    return config_key_position(current_item().key.c_str());
}

bool is_shift_key(std::int16_t position) {
    return position == CONFIG_HOTSHF1 || position == CONFIG_HOTSHF2;
}

bool is_choice(std::int16_t position) {
    return is_shift_key(position) || position == CONFIG_SCANNER || position == CONFIG_GFXADAP;
}

int hex_digit(std::int16_t key) {
    if (key >= '0' && key <= '9') return key - '0';
    if (key >= 'A' && key <= 'F') return key - 'A' + 10;
    if (key >= 'a' && key <= 'f') return key - 'a' + 10;
    return -1;
}

// The scanner field also shows the scanner address of the item below it:
// that one is drawn plain, the scanner field highlighted, and the menu is
// left in highlighted mode.
void redraw_scanner_and_address() {
    const std::uint16_t scanner = current_menu->current;
    if (scanner + 1 < current_menu->def->item_count) {
        current_menu->current = static_cast<std::uint16_t>(scanner + 1);
        current_menu->mode = MODE_PLAIN;
        menu_draw_item();
        current_menu->current = scanner;
    }
    current_menu->mode = MODE_HIGHLIGHTED;
    menu_draw_item();
}

// Space: the scanner after the one with the current code (after the first
// when no code matches, and the first again after the last); its base
// address becomes the scanner address.
void next_scanner() {
    const std::vector<OptionEntry>& scanners = find_option_set("SCANNER");
    if (scanners.empty()) return;
    std::size_t index = 0;
    for (std::size_t i = 0; i < scanners.size(); ++i) {
        if (scanners[i].code == static_cast<std::int16_t>(config_keys[CONFIG_SCANNER].value)) {
            index = i;
            break;
        }
    }
    const OptionEntry& next = scanners[(index + 1) % scanners.size()];
    config_keys[CONFIG_SCANNER].value = static_cast<std::uint16_t>(next.code);
    config_keys[CONFIG_SCANADDR].value = next.value;
    redraw_scanner_and_address();
}

}  // namespace

void config_field_draw(Window* window, std::uint16_t flag) {
    const std::int16_t position = edited_position();
    if (position < 0) return;
    if (flag) {
        window_printf(window, "%s", message_text(is_choice(position) ? "ENTER_SPC" : "ENTER_HEX"));
        return;
    }
    const std::uint16_t value = config_keys[position].value;
    switch (position) {
        case CONFIG_HOTSHF1:
        case CONFIG_HOTSHF2:
            if (value < SHIFT_KEY_COUNT)
                window_printf(window, "%s", message_text(SHIFT_KEY_TEXTS[value]));
            break;
        case CONFIG_SCANNER:
            if (const OptionEntry* entry = find_scanner(value))
                window_printf(window, "%s", entry->text);
            break;
        case CONFIG_GFXADAP:
            // 0 (none chosen yet) and 5 to 7 have no name: the field stays blank.
            if (value >= 1 && value <= ADAPTER_COUNT)
                window_printf(window, "%s", ADAPTER_NAMES[value - 1]);
            break;
        default: {
            const int digits = current_item().value_width > 2 ? current_item().value_width - 2 : 0;
            window_printf(window, "0x%0*X", digits, value);
            break;
        }
    }
}

void config_field_edit() {
    const std::int16_t position = edited_position();
    if (position < 0) return;
    ConfigKey& entry = config_keys[position];
    const std::uint16_t saved_address = config_keys[CONFIG_SCANADDR].value;

    int result = FIELD_ABANDONED;
    if (is_shift_key(position)) {
        const std::uint16_t partner =
            config_keys[position == CONFIG_HOTSHF1 ? CONFIG_HOTSHF2 : CONFIG_HOTSHF1].value;
        // The two shift keys of the hot key are never the same key.
        result = field_key_loop(entry.value, [partner](std::uint16_t& value, std::int16_t key) {
            if (key != KEY_SPACE) return false;
            do {
                value = static_cast<std::uint16_t>((value + 1) % SHIFT_KEY_COUNT);
            } while (value == partner);
            return true;
        });
    } else if (position == CONFIG_SCANNER) {
        // next_scanner draws both items itself.
        result = field_key_loop(entry.value, [](std::uint16_t&, std::int16_t key) {
            if (key == KEY_SPACE) next_scanner();
            return false;
        });
        if (result == FIELD_ABANDONED) {
            config_keys[CONFIG_SCANADDR].value = saved_address;
            redraw_scanner_and_address();
        }
    } else if (position == CONFIG_GFXADAP) {
        result = field_key_loop(entry.value, [](std::uint16_t& value, std::int16_t key) {
            if (key != KEY_SPACE) return false;
            value = static_cast<std::uint16_t>(value + 1 > ADAPTER_COUNT ? 1 : value + 1);
            return true;
        });
    } else {
        const std::uint32_t kept = (1u << (entry.highest_bit + 1u)) - 1u;
        bool first_digit = true;
        result = field_key_loop(entry.value,
                                [kept, &first_digit](std::uint16_t& value, std::int16_t key) {
                                    const int digit = hex_digit(key);
                                    if (digit < 0) return false;
                                    if (first_digit) value = 0;
                                    first_digit = false;
                                    // Digits shifted beyond the highest bit fall away.
                                    value = static_cast<std::uint16_t>(
                                        (value * 16u + static_cast<std::uint32_t>(digit)) & kept);
                                    return true;
                                });
    }

    if (result == FIELD_ACCEPTED) {
        entry.value = static_cast<std::uint16_t>(entry.value & ~((1u << entry.lowest_bit) - 1u));
        configuration_modified = 1;
    }
}

void configure() {
    if (check_drives(ANY_DRIVE, DRIVE_FIXED, nullptr, "ERR_NO_KEL%c") != 0) return;

    char path[PATH_SIZE];
    slot_root_path(path, destination_slot, true);
    path_join(path, "config.dat");

    configuration_modified = static_cast<std::uint16_t>(load_configuration(path));
    // The file is missing or damaged: go on with defaults only when the user agrees.
    if (configuration_modified == 1 && message_box("ERR_DFLT_CFG", "YES") != 0) return;

    menu_open("CONFIG", "EXIT", config_field_edit, config_field_draw);
    for (;;) {
        const std::int16_t choice = menu_run();
        // Item 0 is never a save request.
        if (choice > 0 && current_menu->def->items[choice].key == "SAVE") {
            save_configuration(path);
            // The driver line in CONFIG.SYS carries the scanner settings.
            progress_open("PROG_CNFG");
            remove_product_lines();
            append_product_lines();
            progress_close();
            break;
        }
        if (configuration_modified == 0) break;
        if (message_box("VER_MODCFG", "NO") == 0) break;
    }
    menu_close();
}

void reset_config_editor() {
    configuration_modified = 0;
}
