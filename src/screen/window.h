// Overlapping framed text windows. Each window keeps its whole contents in a
// cell store of its own, so the screen is never read back; all windows that
// take part in drawing sit in one circular ring in stacking order, headed by
// the backdrop.
#pragma once

#include <cstdint>

#include "screen/video.h"

constexpr int WINDOW_MAX_ROWS = 25;
constexpr int WINDOW_MAX_COLS = 80;

// Bits of Window::state. The low byte is the shown byte (1 shown, 0 hidden).
constexpr std::uint16_t WINDOW_SHOWN = 0x0001;
constexpr std::uint16_t WINDOW_SHOWN_MASK = 0x00FF;
constexpr std::uint16_t WINDOW_RESTORE = 0x0100;    // screen_begin shows it
constexpr std::uint16_t WINDOW_PERMANENT = 0x0200;  // window_close keeps it linked

// Frame glyphs, code page 437.
constexpr std::uint8_t GLYPH_HORIZONTAL = 0xCD;    // ═
constexpr std::uint8_t GLYPH_VERTICAL = 0xBA;      // ║
constexpr std::uint8_t GLYPH_TOP_LEFT = 0xC9;      // ╔
constexpr std::uint8_t GLYPH_TOP_RIGHT = 0xBB;     // ╗
constexpr std::uint8_t GLYPH_BOTTOM_LEFT = 0xC8;   // ╚
constexpr std::uint8_t GLYPH_BOTTOM_RIGHT = 0xBC;  // ╝
constexpr std::uint8_t GLYPH_TITLE_LEFT = 0x10;    // ►
constexpr std::uint8_t GLYPH_TITLE_RIGHT = 0x11;   // ◄

struct Window {
    Window* next = nullptr;       // towards the bottom of the stack
    Window* prev = nullptr;       // towards the top of the stack
    const char* title = nullptr;  // not copied: the caller keeps it alive
    std::int16_t top = 0;         // screen row of the frame's upper-left corner
    std::int16_t left = 0;        // screen column of that corner
    std::uint16_t height = 0;     // rows, frame included
    std::uint16_t width = 0;      // columns, frame included
    std::int16_t cursor_row = 0;  // text cursor, interior coordinates
    std::int16_t cursor_col = 0;
    std::uint16_t attribute = 0;       // attribute x 256: attribute | character is a cell
    Cell* rows[WINDOW_MAX_ROWS] = {};  // rows[r]: first cell of store row r
    std::uint16_t state = 0;           // WINDOW_SHOWN / WINDOW_RESTORE / WINDOW_PERMANENT

    bool shown() const { return (state & WINDOW_SHOWN_MASK) != 0; }
};

// The ring's head, the backdrop, from screen_layout on.
extern Window* ring_head;

// True when a shown window above `w` covers screen cell (row, column); a
// window that is not linked is covered everywhere.
bool window_covered(const Window* w, int row, int column);

// The store must hold height x width cells; height 1-25, width 1-80.
void window_open(Window* w, const char* title, int top, int left, int height, int width,
                 std::uint8_t attribute, Cell* store);
void window_close(Window* w);
void window_show(Window* w, int flag);
void window_move(Window* w, int top, int left);
void window_link(Window* w, Window* after);
void window_unlink(Window* w);
void window_set_attribute(Window* w, int attribute);
// Writes `cell` `count` times along `row` from `column` (frame included).
void window_put_cells(Window* w, Cell cell, int row, int column, int count);
void window_repaint(Window* w);
void window_repaint_row(Window* w, int row);
void window_frame(Window* w, int highlight);
