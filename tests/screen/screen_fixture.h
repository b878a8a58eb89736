// A small machine for the screen tests: a fresh BIOS in a chosen start mode,
// the screen layer reset, and helpers that read the virtual screen and the
// recorded BIOS calls.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios/bios.h"
#include "screen/layout.h"
#include "screen/output.h"
#include "screen/video.h"
#include "screen/window.h"

namespace screen_test {

using Screen = std::array<std::uint16_t, pc::SCREEN_ROWS * pc::SCREEN_MAX_COLS>;

inline Screen snapshot() {
    return pc::video().cells;
}
inline std::uint16_t at(int row, int col) {
    return pc::video().cell(row, col);
}
inline char ch_at(int row, int col) {
    return static_cast<char>(at(row, col) & 0xFF);
}

// Characters of a screen row from `col`, `n` of them.
inline std::string text_at(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += ch_at(row, c);
    return s;
}

// The INT 10h calls with the given AH, in order.
inline std::vector<pc::Regs> video_calls(std::uint8_t ah) {
    std::vector<pc::Regs> out;
    for (const auto& call : pc::bios_calls())
        if (call.interrupt == 0x10 && call.in.ah() == ah) out.push_back(call.in);
    return out;
}

// How often each screen cell received a 09h write, from the recorded calls.
inline std::map<std::pair<int, int>, int> writes_per_cell() {
    std::map<std::pair<int, int>, int> count;
    int row = 0, col = 0;
    for (const auto& call : pc::bios_calls()) {
        if (call.interrupt != 0x10) continue;
        if (call.in.ah() == 0x02) {
            row = call.in.dh();
            col = call.in.dl();
        } else if (call.in.ah() == 0x09) {
            for (int k = 0; k < call.in.cx; ++k) ++count[{row, col + k}];
        }
    }
    return count;
}

// Fresh BIOS and screen layer; with `begin` the ring is set up and the
// screen begun, and the recorder runs from then on.
class ScreenTest : public ::testing::Test {
  protected:
    void start(std::uint8_t mode = 3, bool begin = true) {
        pc::bios_reset(mode);
        screen_reset();
        if (begin) {
            screen_layout();
            screen_begin();
        }
        pc::bios_clear_calls();
        pc::bios_record(true);
    }
    void SetUp() override { start(); }
    void TearDown() override {
        pc::bios_record(false);
        screen_reset();
    }
    // Opens a window with its own store and writes `text` into it (hidden).
    Window* make(const char* title, int top, int left, int height, int width,
                 std::uint8_t attr = ATTR_STANDARD, const char* text = "") {
        stores_.emplace_back(static_cast<std::size_t>(height * width));
        windows_.push_back(std::make_unique<Window>());
        Window* w = windows_.back().get();
        window_open(w, title, top, left, height, width, attr, stores_.back().data());
        window_printf(w, "%s", text);
        return w;
    }
    // Everything drawn so far on the screen, the recorder cleared.
    void settle() {
        flush_cells();
        pc::bios_clear_calls();
    }

  private:
    std::vector<std::vector<Cell>> stores_;
    std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace screen_test
