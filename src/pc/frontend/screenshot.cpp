#include "pc/frontend/screenshot.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace frontend {

namespace {

// Made by the build from font/vga8x16.hex.
constexpr std::uint8_t FONT[] = {
#include "vga8x16.inc"
};
static_assert(sizeof FONT == 256 * 16, "the font has 256 glyphs of 16 rows");

constexpr int CELL_HEIGHT = 16;

struct CellLook {
    int fg, bg;
    bool underline = false;
    bool invisible = false;
};

// Mode 7 as the monochrome adapter shows it: light grey, white for the
// intensity bit, black on grey for reverse, an underline for foreground 1.
CellLook mono_look(std::uint8_t attr) {
    const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    const int bright = (attr & 0x08) ? 15 : 7;
    if (bg == 7 && fg == 0) return {0, 7};
    if (bg == 0 && fg == 0) return {0, 0, false, true};
    return {bright, 0, fg == 1};
}

}  // namespace

const std::array<std::uint32_t, 16> VGA_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

const std::uint8_t* glyph_rows(std::uint8_t code) {
    return FONT + code * CELL_HEIGHT;
}

std::vector<std::uint8_t> render_screen(const pc::VideoState& v) {
    std::vector<std::uint8_t> pixels(PICTURE_WIDTH * PICTURE_HEIGHT, 0);
    if (!v.text) return pixels;
    const int scale = v.cols == 40 ? 2 : 1;  // 40 columns fill the width
    const int cell_width = 8 * scale;
    for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
        for (int col = 0; col < v.cols; ++col) {
            const std::uint16_t cell = v.cell(row, col);
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            // The blink bit shows as a bright background, as with blinking
            // turned off, and as the terminal shows it.
            CellLook look = v.mode == 7 ? mono_look(attr) : CellLook{attr & 0x0F, attr >> 4};
            const std::uint8_t* glyph = glyph_rows(static_cast<std::uint8_t>(cell & 0xFF));
            for (int y = 0; y < CELL_HEIGHT; ++y) {
                std::uint8_t bits = look.invisible ? 0 : glyph[y];
                if (look.underline && y == CELL_HEIGHT - 2) bits = 0xFF;
                std::uint8_t* line =
                    &pixels[(row * CELL_HEIGHT + y) * PICTURE_WIDTH + col * cell_width];
                for (int x = 0; x < cell_width; ++x)
                    line[x] = static_cast<std::uint8_t>(((bits << (x / scale)) & 0x80) ? look.fg
                                                                                       : look.bg);
            }
        }
    }
    // The cursor: the lines of its shape, in the colour of its cell's
    // foreground. Shapes up to line 7 are those of the 8-line cells the BIOS
    // counts in, and double on the 16-line ones.
    const bool shown = (v.cursor_start & 0x20) == 0 &&
                       (v.cursor_start & 0x1F) <= (v.cursor_end & 0x1F) && v.cursor_row >= 0 &&
                       v.cursor_row < pc::SCREEN_ROWS && v.cursor_col >= 0 && v.cursor_col < v.cols;
    if (shown) {
        int first = v.cursor_start & 0x1F, last = v.cursor_end & 0x1F;
        if (last < 8) {
            first *= 2;
            last = last * 2 + 1;
        }
        const std::uint8_t attr =
            static_cast<std::uint8_t>(v.cell(v.cursor_row, v.cursor_col) >> 8);
        const int colour = v.mode == 7 ? mono_look(attr).fg : attr & 0x0F;
        for (int y = first; y <= last && y < CELL_HEIGHT; ++y)
            for (int x = 0; x < cell_width; ++x)
                pixels[(v.cursor_row * CELL_HEIGHT + y) * PICTURE_WIDTH +
                       v.cursor_col * cell_width + x] = static_cast<std::uint8_t>(colour);
    }
    return pixels;
}

bool write_screen_png(const std::string& path, const pc::VideoState& video, std::string& error) {
    const std::vector<std::uint8_t> pixels = render_screen(video);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(f);
        error = "out of memory";
        return false;
    }
    // Four bits a pixel, two pixels a byte: the 16 colours need no more.
    std::vector<std::uint8_t> packed(PICTURE_WIDTH / 2 * PICTURE_HEIGHT);
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<std::uint8_t>(pixels[2 * i] << 4 | pixels[2 * i + 1]);
    std::vector<png_bytep> rows(PICTURE_HEIGHT);
    for (int y = 0; y < PICTURE_HEIGHT; ++y) rows[y] = &packed[y * PICTURE_WIDTH / 2];
    png_color palette[16];
    for (int i = 0; i < 16; ++i) {
        palette[i].red = static_cast<png_byte>(VGA_PALETTE[i] >> 16);
        palette[i].green = static_cast<png_byte>(VGA_PALETTE[i] >> 8);
        palette[i].blue = static_cast<png_byte>(VGA_PALETTE[i]);
    }
    // libpng reports its errors by longjmp: nothing here needs unwinding.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = "write failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, PICTURE_WIDTH, PICTURE_HEIGHT, 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette, 16);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace frontend
