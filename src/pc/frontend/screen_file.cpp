/*
 * Turns the text screen into UTF-8 lines and can save the last drawn one to a host file.
 */
#include "pc/frontend/screen_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "pc/frontend/cp437.h"

namespace frontend {

std::string screen_text(const pc::VideoState& video) {
    std::string out;
    for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
        std::string line;
        std::size_t keep = 0;  // length up to the last non-blank
        // In a graphics mode the loop never starts, and the row still gets its line end.
        for (int col = 0; video.text && col < video.cols; ++col) {
            const std::uint8_t ch = static_cast<std::uint8_t>(video.cell(row, col) & 0xFF);
            if (ch == 0x00 || ch == 0x20 || ch == 0xFF) {
                line += ' ';
            } else {
                append_utf8(line, cp437_to_unicode(ch));
                keep = line.size();
            }
        }
        // Counted in bytes, since one character may take several; a row of blanks shrinks to
        // nothing.
        line.resize(keep);
        out += line;
        out += '\n';
    }
    return out;
}

bool write_screen_file(const std::string& path, std::string& error) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    f << screen_text(pc::last_drawn_screen());
    // Closed before the test, so that an error in flushing is noticed too.
    f.close();
    if (!f) {
        error = "write failed";
        return false;
    }
    return true;
}

}  // namespace frontend
