// The screen as a picture: a 640x400 PNG as a VGA shows the text modes, 8x16
// cells of the PC's glyphs in the 16 colours of the VGA palette.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/bios/bios.h"

namespace frontend {

constexpr int PICTURE_WIDTH = 640, PICTURE_HEIGHT = 400;

// The VGA's 16 text colours as RGB, in the BIOS's order.
extern const std::array<std::uint32_t, 16> VGA_PALETTE;

// Each pixel's palette index, row after row. Modes 0 and 1 draw each cell 16
// pixels wide; mode 7 shows the attributes as intensity, underline and
// reverse; a graphics mode is black; the cursor, where it shows, is drawn.
std::vector<std::uint8_t> render_screen(const pc::VideoState& video);

// The 16 rows of a character code's glyph, the leftmost pixel in the high bit.
const std::uint8_t* glyph_rows(std::uint8_t code);

// Writes render_screen(video) as a PNG; false with the reason.
bool write_screen_png(const std::string& path, const pc::VideoState& video, std::string& error);

}  // namespace frontend
