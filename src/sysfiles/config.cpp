#include "sysfiles/config.h"

#include <cstring>

#include "datafile/fatal.h"
#include "datafile/menus.h"
#include "pc/crt/crt.h"

// Table order is the line order of config.dat.
ConfigKey config_keys[CONFIG_KEY_COUNT] = {
    {"PORTADDR", 3, 11, 0x100, 0x100}, {"WINADDR", 10, 15, 0xD000, 0xD000},
    {"HOTSHF1", 0, 1, 3, 3},           {"HOTSHF2", 0, 1, 1, 1},
    {"ATTRSTD", 0, 7, 0x07, 0x07},     {"ATTRHI", 0, 7, 0x0F, 0x0F},
    {"ATTRREV", 0, 7, 0x70, 0x70},     {"SCANNER", 0, 6, 0, 0},
    {"GFXADAP", 0, 2, 0, 0},           {"SCANADDR", 0, 11, 0x100, 0x100},
    {"MODNUM", 0, 13, 0x0A, 0x0A},
};

bool config_value_valid(const ConfigKey& entry, std::uint16_t value) {
    unsigned width = entry.highest_bit - entry.lowest_bit + 1u;
    unsigned field = ((1u << width) - 1u) << entry.lowest_bit;
    return (value & ~field) == 0;
}

std::int16_t config_key_position(const char* key) {
    for (std::size_t i = 0; i < CONFIG_KEY_COUNT; ++i)
        if (std::strcmp(config_keys[i].key, key) == 0) return static_cast<std::int16_t>(i);
    return -1;
}

std::int16_t load_configuration(const char* path) {
    crt::Stream* file = crt::fopen(path, "r");
    // Defaults stand in for a file that is not there; one that is there but
    // cannot be read would put another scanner into CONFIG.SYS.
    if (!file && crt::error_number != crt::E_NOENT) fatal_error("OPEN_ERR_'%s'", path);
    std::size_t position = 0;
    if (file) {
        for (; position < CONFIG_KEY_COUNT; ++position) {
            char word[100] = {};
            // Read wider than 16 bits so that a number too large for the
            // field is refused instead of wrapping into a valid value.
            long number = 0;
            const ConfigKey& entry = config_keys[position];
            const int got = crt::fscanf(file, "%99s %x", word, &number);
            if (crt::ferror(file)) fatal_error("FILE_ERR_'%s'", "config read");
            if (got < 2) break;
            if (std::strcmp(word, entry.key) != 0) break;
            if (number < 0 || number > 0xFFFF) break;
            if (!config_value_valid(entry, static_cast<std::uint16_t>(number))) break;
            config_keys[position].value = static_cast<std::uint16_t>(number);
        }
    }
    for (std::size_t i = position; i < CONFIG_KEY_COUNT; ++i)
        config_keys[i].value = config_keys[i].default_value;
    if (file) crt::fclose(file);
    return position < CONFIG_KEY_COUNT ? 1 : 0;
}

void save_configuration(const char* path) {
    crt::Stream* file = crt::fopen(path, "w");
    if (!file) fatal_error("OPEN_ERR_'%s'", path);
    for (const ConfigKey& entry : config_keys)
        crt::fprintf(file, "%-12s %02x\n", entry.key, entry.value);
    // A full disk may only show when the buffer goes out, so flush before
    // asking, and count a failing close as a write error too.
    crt::fflush(file);
    if (crt::ferror(file)) fatal_error("FILE_ERR_'%s'", "config write");
    if (crt::fclose(file) != 0) fatal_error("FILE_ERR_'%s'", "config write");
}

void reset_configuration() {
    for (ConfigKey& entry : config_keys) entry.value = entry.default_value;
}

const OptionEntry* find_scanner(std::uint16_t code) {
    for (const OptionEntry& entry : find_option_set("SCANNER"))
        if (static_cast<std::uint16_t>(entry.code) == code) return &entry;
    return nullptr;
}
