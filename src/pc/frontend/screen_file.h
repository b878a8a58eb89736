// The screen as text: one line per row, code page 437 as UTF-8.
#pragma once

#include <string>

#include "pc/bios/bios.h"

namespace frontend {

// 25 lines, each the row's characters (codes 00h, 20h and FFh as blanks),
// trailing blanks removed, LF line ends. A graphics mode gives 25 empty lines.
std::string screen_text(const pc::VideoState& video);

// Writes screen_text(pc::last_drawn_screen()) to a host file; false with a reason on failure.
bool write_screen_file(const std::string& path, std::string& error);

}  // namespace frontend
