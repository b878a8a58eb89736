/*
 * Checks the lookups that turn curses keys and typed characters into 16-bit BIOS key codes, and
 * BIOS colour numbers into ANSI ones. The key tests walk tables of inputs with their expected
 * codes, then ask for inputs that must give no value at all. A code has the scan code in its high
 * byte and the character in its low byte.
 */
#include <gtest/gtest.h>

#include "pc/frontend/terminal.h"

// After gtest: curses defines short macro names.
#include <curses.h>

namespace {

TEST(TerminalKeys, FunctionKeysToBiosCodes) {
    struct Case {
        int key;
        std::uint16_t code;
    };
    // Keys without a character have a low byte of 0, while Backspace is scan code 0x0E with
    // character 0x08. Curses numbers shifted function keys onward from F12, so KEY_F(13) is
    // Shift-F1.
    const Case cases[] = {
        {KEY_UP, 0x4800},    {KEY_DOWN, 0x5000},  {KEY_LEFT, 0x4B00},      {KEY_RIGHT, 0x4D00},
        {KEY_HOME, 0x4700},  {KEY_END, 0x4F00},   {KEY_PPAGE, 0x4900},     {KEY_NPAGE, 0x5100},
        {KEY_IC, 0x5200},    {KEY_DC, 0x5300},    {KEY_BACKSPACE, 0x0E08}, {KEY_ENTER, 0x1C0D},
        {KEY_F(1), 0x3B00},  {KEY_F(10), 0x4400}, {KEY_F(11), 0x8500},     {KEY_F(12), 0x8600},
        {KEY_F(13), 0x5400}, {KEY_F(24), 0x8800}, {KEY_BTAB, 0x0F00},
    };
    for (const Case& c : cases) {
        const auto code = frontend::bios_key_for_curses_key(c.key);
        ASSERT_TRUE(code.has_value()) << "curses key " << c.key;
        EXPECT_EQ(*code, c.code) << "curses key " << c.key;
    }
    EXPECT_FALSE(frontend::bios_key_for_curses_key(KEY_MOUSE).has_value());
}

TEST(TerminalKeys, CharactersToBiosCodes) {
    struct Case {
        char32_t c;
        bool alt;
        std::uint16_t code;
    };
    // Alt keeps the scan code and clears the character, so 'a' goes from 0x1E61 to 0x1E00. Control
    // characters keep their letter's scan code: 0x01 gives 0x1E01.
    const Case cases[] = {
        {U'\r', false, 0x1C0D},     {U'\n', false, 0x1C0D},     {0x1B, false, 0x011B},
        {U'\t', false, 0x0F09},     {0x7F, false, 0x0E08},      {0x08, false, 0x0E08},
        {U' ', false, 0x3920},      {U'a', false, 0x1E61},      {U'Z', false, 0x2C5A},
        {U'7', false, 0x0837},      {U'?', false, 0x353F},      {0x0C, false, 0x260C},
        {0x01, false, 0x1E01},      {0x1A, false, 0x2C1A},      {U'a', true, 0x1E00},
        {U'X', true, 0x2D00},       {U'1', true, 0x7800},       {U'0', true, 0x8100},
        {U'\u00FC', false, 0x0081}, {U'\u2554', false, 0x00C9},  // upper half: no scan code
    };
    for (const Case& c : cases) {
        const auto code = frontend::bios_key_for_char(c.c, c.alt);
        ASSERT_TRUE(code.has_value())
            << "char " << std::hex << static_cast<unsigned>(c.c) << " alt " << c.alt;
        EXPECT_EQ(*code, c.code) << "char " << std::hex << static_cast<unsigned>(c.c) << " alt "
                                 << c.alt;
    }
    EXPECT_FALSE(frontend::bios_key_for_char(U'\u4E00', false).has_value());
    EXPECT_FALSE(frontend::bios_key_for_char(U'[', true).has_value());
}

TEST(TerminalColours, BiosNumbersAreNotAnsiNumbers) {
    // BIOS: black blue green cyan red magenta brown grey, then the bright eight.
    const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    // BIOS has blue in bit 0 and red in bit 2, ANSI the reverse; bit 3, brightness, stays. So 3
    // becomes 6 and 9 becomes 12.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(frontend::ansi_colour(i), expected[i]) << "BIOS colour " << i;
}

}  // namespace
