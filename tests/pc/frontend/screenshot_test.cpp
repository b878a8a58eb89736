#include "pc/frontend/screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include <set>
#include <string>

#include "../../support/temp_dir.h"

namespace {

pc::VideoState screen(std::uint8_t mode, int cols) {
    pc::VideoState v;
    v.mode = mode;
    v.cols = cols;
    v.cells.fill(0x0720);
    v.cursor_start = 0x20;  // no cursor
    return v;
}

// The palette index of pixel (x, y) of the cell at row, col, for cells `width` pixels wide.
int pixel(const std::vector<std::uint8_t>& p, int row, int col, int x, int y, int width = 8) {
    return p[(row * 16 + y) * frontend::PICTURE_WIDTH + col * width + x];
}

// Each pixel of a cell is its foreground where the glyph has a dot, else its background.
void expect_cell(const std::vector<std::uint8_t>& p, int row, int col, std::uint8_t code, int fg,
                 int bg, int scale = 1) {
    const std::uint8_t* g = frontend::glyph_rows(code);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8 * scale; ++x)
            ASSERT_EQ(pixel(p, row, col, x, y, 8 * scale), (g[y] << (x / scale)) & 0x80 ? fg : bg)
                << "code " << int(code) << " x " << x << " y " << y;
}

TEST(Screenshot, CellsInTheVgaPaletteAndFont) {
    pc::VideoState v = screen(3, 80);
    v.cells[0] = 0x1E41;            // 'A' yellow on blue
    v.cells[79] = 0xCEC9;           // blink bit: a bright red background
    v.cells[24 * 80 + 5] = 0x7010;  // the title's triangle, black on grey
    const auto p = frontend::render_screen(v);
    ASSERT_EQ(p.size(), 640u * 400u);
    expect_cell(p, 0, 0, 0x41, 14, 1);
    expect_cell(p, 0, 79, 0xC9, 14, 12);
    expect_cell(p, 24, 5, 0x10, 0, 7);
    expect_cell(p, 12, 40, 0x20, 7, 0);
    EXPECT_EQ(frontend::VGA_PALETTE[6], 0xAA5500u) << "brown, not dark yellow";
    // Every code has a glyph of its own, apart from the blanks.
    std::set<std::string> glyphs;
    for (int c = 0; c < 256; ++c)
        glyphs.insert(std::string(
            reinterpret_cast<const char*>(frontend::glyph_rows(static_cast<std::uint8_t>(c))), 16));
    EXPECT_EQ(glyphs.size(), 256u - 2) << "00h, 20h and FFh are the same blank";
}

TEST(Screenshot, ModesAndCursor) {
    // 40 columns fill the width: each glyph pixel twice as wide.
    pc::VideoState narrow = screen(1, 40);
    narrow.cells[39] = 0x0F5A;
    expect_cell(frontend::render_screen(narrow), 0, 39, 0x5A, 15, 0, 2);

    // Mode 7: reverse, an underline for foreground 1, black on black unseen.
    pc::VideoState mono = screen(7, 80);
    mono.cells[0] = 0x7041;
    mono.cells[1] = 0x0141;
    mono.cells[2] = 0x0041;
    const auto m = frontend::render_screen(mono);
    expect_cell(m, 0, 0, 0x41, 0, 7);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(m, 0, 1, x, 14), 7);
    expect_cell(m, 0, 2, 0x20, 0, 0);

    // A graphics mode is black.
    pc::VideoState graphics = screen(0x12, 80);
    graphics.text = false;
    const auto g = frontend::render_screen(graphics);
    EXPECT_EQ(std::count(g.begin(), g.end(), 0), 640 * 400);

    // The default cursor (lines 6-7 of the BIOS's 8) is the two lowest pairs of lines.
    pc::VideoState cursor = screen(3, 80);
    cursor.cursor_start = 6;
    cursor.cursor_end = 7;
    cursor.cursor_row = 2;
    cursor.cursor_col = 3;
    const auto c = frontend::render_screen(cursor);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(pixel(c, 2, 3, 0, y), y >= 12 ? 7 : 0) << y;
}

TEST(Screenshot, PngReadsBackAsDrawn) {
    testing_support::TempDir tmp;
    pc::VideoState v = screen(3, 80);
    for (int i = 0; i < 16; ++i)
        v.cells[i] = static_cast<std::uint16_t>((i << 4 | (15 - i)) << 8 | 0xDB);
    std::string why;
    ASSERT_TRUE(frontend::write_screen_png(tmp.path() + "/s.png", v, why)) << why;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (tmp.path() + "/s.png").c_str()));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 400u);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    const auto indices = frontend::render_screen(v);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint32_t c = frontend::VGA_PALETTE[indices[i]];
        ASSERT_EQ((rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2]), static_cast<int>(c))
            << i;
    }
    EXPECT_FALSE(frontend::write_screen_png(tmp.path() + "/no/such/dir/s.png", v, why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
