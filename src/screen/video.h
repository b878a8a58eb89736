// The only place that touches the display and the keyboard: cells go out
// through INT 10h in batched runs, keys come in through INT 16h.
#pragma once

#include <cstdint>

// A cell: character code in the low byte, attribute in the high byte.
using Cell = std::uint16_t;

// Key codes the rest of the program acts on. A key with a character code
// gives that code; a key without one gives its scan code x 256.
constexpr std::int16_t KEY_ESC = 27;
constexpr std::int16_t KEY_ENTER = 13;
constexpr std::int16_t KEY_SPACE = 32;
constexpr std::int16_t KEY_CTRL_L = 12;
constexpr std::int16_t KEY_HOME = 0x4700;
constexpr std::int16_t KEY_UP = 0x4800;
constexpr std::int16_t KEY_LEFT = 0x4B00;
constexpr std::int16_t KEY_RIGHT = 0x4D00;
constexpr std::int16_t KEY_END = 0x4F00;
constexpr std::int16_t KEY_DOWN = 0x5000;

// The layer's one state record.
struct VideoLayer {
    std::uint8_t saved_mode = 0;  // the mode found by text_mode_begin
    bool cursor_visible = true;   // what we believe the hardware cursor shows
    // Pending run; positions are row * 256 + column, next 0 means none pending.
    std::uint16_t run_start = 0;
    std::uint16_t run_next = 0;
    Cell run_cell = 0;
};
extern VideoLayer video_layer;
void video_layer_reset();  // tests: back to the idle state, no run pending

void text_mode_begin();  // save the mode, set an 80-column text mode
void text_mode_end();    // set the saved mode again; a pending run is dropped
void put_cell(Cell cell, int row, int column);
void flush_cells();
void hide_cursor();
std::int16_t read_key();  // blocks
int key_waiting();        // 1 when a key waits (it stays in the buffer), else 0
