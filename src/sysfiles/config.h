// The hardware configuration: the eleven settings of config.dat.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConfigKey {
    const char* key;
    std::uint16_t lowest_bit;
    std::uint16_t highest_bit;
    std::uint16_t default_value;
    std::uint16_t value;  // current
};

constexpr std::size_t CONFIG_KEY_COUNT = 11;

// Positions in config_keys, which are also the line order of config.dat.
enum ConfigPosition : std::size_t {
    CONFIG_PORTADDR,
    CONFIG_WINADDR,
    CONFIG_HOTSHF1,
    CONFIG_HOTSHF2,
    CONFIG_ATTRSTD,
    CONFIG_ATTRHI,
    CONFIG_ATTRREV,
    CONFIG_SCANNER,
    CONFIG_GFXADAP,
    CONFIG_SCANADDR,
    CONFIG_MODNUM
};

extern ConfigKey config_keys[CONFIG_KEY_COUNT];

// True when value has no bit outside the entry's field.
bool config_value_valid(const ConfigKey& entry, std::uint16_t value);
// Position of a key (exact, case-sensitive) in config_keys, or -1.
std::int16_t config_key_position(const char* key);

// Fills every current value from the file; 0 when all eleven pairs were read
// in order and valid, 1 when defaults were used for some or all.
std::int16_t load_configuration(const char* path);
// Writes the eleven current values; failures end the program.
void save_configuration(const char* path);

struct OptionEntry;
// The entry of the "SCANNER" option set with the code, or null.
const OptionEntry* find_scanner(std::uint16_t code);

// Current values back to their defaults.
void reset_configuration();
