// The key table: every key a key script or a terminal can name, with the
// code INT 16h gives for it (scan code << 8 | character code) as a PC/AT
// keyboard with the US layout produces them.
#include <cctype>

#include "pc/bios/bios.h"

namespace pc {

namespace {

// Single-character names are the printable characters and are matched
// exactly ('d' and 'D' are different keys); longer names ignore case.
// clang-format off
constexpr KeyName KEY_TABLE[] = {
    // Named keys.
    {"Enter", 0x1C0D}, {"Esc", 0x011B}, {"Space", 0x3920}, {"Tab", 0x0F09},
    {"Backspace", 0x0E08},
    {"Up", 0x4800}, {"Down", 0x5000}, {"Left", 0x4B00}, {"Right", 0x4D00},
    {"Home", 0x4700}, {"End", 0x4F00}, {"PgUp", 0x4900}, {"PgDn", 0x5100},
    {"Ins", 0x5200}, {"Del", 0x5300},
    {"F1", 0x3B00}, {"F2", 0x3C00}, {"F3", 0x3D00}, {"F4", 0x3E00},
    {"F5", 0x3F00}, {"F6", 0x4000}, {"F7", 0x4100}, {"F8", 0x4200},
    {"F9", 0x4300}, {"F10", 0x4400}, {"F11", 0x8500}, {"F12", 0x8600},
    // Ctrl+letter: the letter's scan code, the control character.
    {"Ctrl+A", 0x1E01}, {"Ctrl+B", 0x3002}, {"Ctrl+C", 0x2E03}, {"Ctrl+D", 0x2004},
    {"Ctrl+E", 0x1205}, {"Ctrl+F", 0x2106}, {"Ctrl+G", 0x2207}, {"Ctrl+H", 0x2308},
    {"Ctrl+I", 0x1709}, {"Ctrl+J", 0x240A}, {"Ctrl+K", 0x250B}, {"Ctrl+L", 0x260C},
    {"Ctrl+M", 0x320D}, {"Ctrl+N", 0x310E}, {"Ctrl+O", 0x180F}, {"Ctrl+P", 0x1910},
    {"Ctrl+Q", 0x1011}, {"Ctrl+R", 0x1312}, {"Ctrl+S", 0x1F13}, {"Ctrl+T", 0x1414},
    {"Ctrl+U", 0x1615}, {"Ctrl+V", 0x2F16}, {"Ctrl+W", 0x1117}, {"Ctrl+X", 0x2D18},
    {"Ctrl+Y", 0x1519}, {"Ctrl+Z", 0x2C1A},
    // Alt+letter: the scan code alone.
    {"Alt+A", 0x1E00}, {"Alt+B", 0x3000}, {"Alt+C", 0x2E00}, {"Alt+D", 0x2000},
    {"Alt+E", 0x1200}, {"Alt+F", 0x2100}, {"Alt+G", 0x2200}, {"Alt+H", 0x2300},
    {"Alt+I", 0x1700}, {"Alt+J", 0x2400}, {"Alt+K", 0x2500}, {"Alt+L", 0x2600},
    {"Alt+M", 0x3200}, {"Alt+N", 0x3100}, {"Alt+O", 0x1800}, {"Alt+P", 0x1900},
    {"Alt+Q", 0x1000}, {"Alt+R", 0x1300}, {"Alt+S", 0x1F00}, {"Alt+T", 0x1400},
    {"Alt+U", 0x1600}, {"Alt+V", 0x2F00}, {"Alt+W", 0x1100}, {"Alt+X", 0x2D00},
    {"Alt+Y", 0x1500}, {"Alt+Z", 0x2C00},
    // Printable characters, row by row of the keyboard, unshifted then shifted.
    {" ", 0x3920},
    {"`", 0x2960}, {"1", 0x0231}, {"2", 0x0332}, {"3", 0x0433}, {"4", 0x0534},
    {"5", 0x0635}, {"6", 0x0736}, {"7", 0x0837}, {"8", 0x0938}, {"9", 0x0A39},
    {"0", 0x0B30}, {"-", 0x0C2D}, {"=", 0x0D3D},
    {"~", 0x297E}, {"!", 0x0221}, {"@", 0x0340}, {"#", 0x0423}, {"$", 0x0524},
    {"%", 0x0625}, {"^", 0x075E}, {"&", 0x0826}, {"*", 0x092A}, {"(", 0x0A28},
    {")", 0x0B29}, {"_", 0x0C5F}, {"+", 0x0D2B},
    {"q", 0x1071}, {"w", 0x1177}, {"e", 0x1265}, {"r", 0x1372}, {"t", 0x1474},
    {"y", 0x1579}, {"u", 0x1675}, {"i", 0x1769}, {"o", 0x186F}, {"p", 0x1970},
    {"[", 0x1A5B}, {"]", 0x1B5D}, {"\\", 0x2B5C},
    {"Q", 0x1051}, {"W", 0x1157}, {"E", 0x1245}, {"R", 0x1352}, {"T", 0x1454},
    {"Y", 0x1559}, {"U", 0x1655}, {"I", 0x1749}, {"O", 0x184F}, {"P", 0x1950},
    {"{", 0x1A7B}, {"}", 0x1B7D}, {"|", 0x2B7C},
    {"a", 0x1E61}, {"s", 0x1F73}, {"d", 0x2064}, {"f", 0x2166}, {"g", 0x2267},
    {"h", 0x2368}, {"j", 0x246A}, {"k", 0x256B}, {"l", 0x266C}, {";", 0x273B},
    {"'", 0x2827},
    {"A", 0x1E41}, {"S", 0x1F53}, {"D", 0x2044}, {"F", 0x2146}, {"G", 0x2247},
    {"H", 0x2348}, {"J", 0x244A}, {"K", 0x254B}, {"L", 0x264C}, {":", 0x273A},
    {"\"", 0x2822},
    {"z", 0x2C7A}, {"x", 0x2D78}, {"c", 0x2E63}, {"v", 0x2F76}, {"b", 0x3062},
    {"n", 0x316E}, {"m", 0x326D}, {",", 0x332C}, {".", 0x342E}, {"/", 0x352F},
    {"Z", 0x2C5A}, {"X", 0x2D58}, {"C", 0x2E43}, {"V", 0x2F56}, {"B", 0x3042},
    {"N", 0x314E}, {"M", 0x324D}, {"<", 0x333C}, {">", 0x343E}, {"?", 0x353F},
};
// clang-format on

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() == 1) return a[0] == b[0];
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::span<const KeyName> key_table() {
    return KEY_TABLE;
}

std::optional<std::uint16_t> key_by_name(std::string_view name) {
    for (const KeyName& k : KEY_TABLE) {
        if (same_name(k.name, name)) return k.code;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> key_for_char(unsigned char c) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    const char name[2] = {static_cast<char>(c), '\0'};
    return key_by_name(std::string_view(name, 1));
}

}  // namespace pc
