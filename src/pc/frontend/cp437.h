// Code page 437, the PC's character set, as Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace frontend {

// The glyph of a character code as the PC's text modes draw it. Codes 01h-1Fh
// and 7Fh are glyphs too (faces, arrows, triangles, the house), never control
// characters; 00h shows as a blank and FFh is the no-break space.
char32_t cp437_to_unicode(std::uint8_t code);

void append_utf8(std::string& out, char32_t c);
std::string cp437_to_utf8(std::uint8_t code);

}  // namespace frontend
