/*
 * Checks how the PC's characters and text screen turn into Unicode text. The first tests fix the
 * glyphs of code page 437 and their UTF-8 bytes. The others build a VideoState by hand with
 * blank_screen and put, with no BIOS call, and compare what screen_text makes of it.
 */
#include "pc/frontend/screen_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pc/frontend/cp437.h"

namespace {

TEST(Cp437, GlyphsOfTheCodeChart) {
    struct Case {
        std::uint8_t code;
        char32_t glyph;
    };
    const Case cases[] = {
        {0x00, U' '},      {0x01, U'\u263A'}, {0x10, U'\u25BA'}, {0x11, U'\u25C4'},
        {0x18, U'\u2191'}, {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'},
        {0x1E, U'\u25B2'}, {0x1F, U'\u25BC'}, {0x41, U'A'},      {0x7F, U'\u2302'},
        {0x81, U'\u00FC'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xBA, U'\u2551'},
        {0xBB, U'\u2557'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xCD, U'\u2550'},
        {0xDA, U'\u250C'}, {0xD9, U'\u2518'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'},
        {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frontend::cp437_to_unicode(c.code), c.glyph) << "code " << int(c.code);

    // Apart from 00h and 20h, each code has a glyph of its own and no control character.
    std::set<char32_t> seen;
    // Starts at 1 because 00h and 20h share the blank, which would count as a duplicate.
    for (int code = 1; code < 256; ++code) {
        const char32_t g = frontend::cp437_to_unicode(static_cast<std::uint8_t>(code));
        // Leaves out both control ranges, below 20h and from 7Fh to 9Fh. The no-break space of
        // FFh, A0h, is just outside.
        EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "code " << code;
        EXPECT_TRUE(seen.insert(g).second) << "code " << code;
    }
}

// One code for each length: one, two and three bytes.
TEST(Cp437, Utf8Encoding) {
    EXPECT_EQ(frontend::cp437_to_utf8(0x41), "A");
    EXPECT_EQ(frontend::cp437_to_utf8(0x81), "\xC3\xBC");
    EXPECT_EQ(frontend::cp437_to_utf8(0xC9), "\xE2\x95\x94");
}

pc::VideoState blank_screen(std::uint8_t mode, int cols, bool text) {
    pc::VideoState v;
    v.mode = mode;
    v.cols = cols;
    v.text = text;
    // Blanks (20h) in the usual grey on black (07h).
    v.cells.fill(0x0720);
    return v;
}

// Rows lie SCREEN_MAX_COLS apart whatever the mode's width. Nothing is checked, so the text must
// fit in its row. The cast to unsigned char keeps codes from 80h on from spreading their sign into
// the attribute.
void put(pc::VideoState& v, int row, int col, std::string_view codes, std::uint8_t attr = 0x1F) {
    for (std::size_t i = 0; i < codes.size(); ++i)
        v.cells[row * pc::SCREEN_MAX_COLS + col + static_cast<int>(i)] =
            static_cast<std::uint16_t>(attr << 8 | static_cast<unsigned char>(codes[i]));
}

TEST(ScreenText, RowsAsUtf8WithTrailingBlanksRemoved) {
    pc::VideoState v = blank_screen(3, 80, true);
    put(v, 0, 0, "\xC9\xCD\xBB");
    // The length is given because the 00h would end a C string, and the literal is split because c
    // would be read as a further hex digit.
    put(v, 1, 2,
        std::string("a\0b\xFF"
                    "c   ",
                    8));
    put(v, 24, 79, "\x10");
    put(v, 5, 70, std::string("\0\xFF  ", 4));  // only blanks: an empty line
    const std::string text = frontend::screen_text(v);

    std::string expected = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\n  a b c\n";
    // Rows 2 to 23 are empty, row 5 with its 00h and FFh among them. The last row keeps its 79
    // leading blanks.
    for (int row = 2; row < 24; ++row) expected += "\n";
    expected += std::string(79, ' ') + "\xE2\x96\xBA\n";
    EXPECT_EQ(text, expected);
}

TEST(ScreenText, FortyColumnsAndGraphicsModes) {
    pc::VideoState v = blank_screen(1, 40, true);
    put(v, 0, 39, "x");
    put(v, 0, 40, "y");  // beyond the mode's columns: not on the screen
    std::string text = frontend::screen_text(v);
    EXPECT_EQ(text.substr(0, 41), std::string(39, ' ') + "x\n");

    // The cells hold text, yet a graphics mode still gives 25 empty lines.
    pc::VideoState g = blank_screen(0x12, 80, false);
    put(g, 3, 3, "hidden");
    EXPECT_EQ(frontend::screen_text(g), std::string(25, '\n'));
}

}  // namespace
