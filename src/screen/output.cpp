/*
 * Writes text into a window cell by cell, moving a cursor that counts from 0 inside the frame.
 * Grid rows and columns include the frame, so a cursor position is one less than its cell's on
 * both axes. Formatted text goes through a shared buffer and then character by character through
 * the same path as single characters, which handles tabs, wrapping and scrolling.
 */
#include "screen/output.h"

#include <cstring>

namespace {

// Shared by all windows, so window_printf is not reentrant.
char format_buffer[FORMAT_BUFFER_SIZE];

Cell blank(const Window* w) {
    // The attribute already sits in the high byte of a cell: 0x0700 gives 0x0720.
    return static_cast<Cell>(w->attribute | 0x20);
}

void new_line(Window* w) {
    w->cursor_col = 0;
    ++w->cursor_row;
    // With 25 rows the cursor may stand on 0 to 22; at 23, grid rows 2 to 23 move up by one and
    // the frame stays.
    if (w->cursor_row != w->height - 2) return;
    const int inner = w->width - 2;
    for (int i = 0; i <= w->height - 4; ++i) {
        std::memmove(w->rows[i + 1] + 1, w->rows[i + 2] + 1,
                     static_cast<std::size_t>(inner) * sizeof(Cell));
        window_repaint_row(w, i + 1);
    }
    w->cursor_row = static_cast<std::int16_t>(w->height - 3);
    // Blanks the whole bottom line, so the cursor must already be there at column 0.
    window_clear_to_eol(w);
}

}  // namespace

void window_set_cursor(Window* w, int row, int column) {
    if (row != -1) {
        if (row < 0) row = 0;
        if (row >= w->height - 3) row = w->height - 3;
        w->cursor_row = static_cast<std::int16_t>(row);
    }
    if (column != -1) {
        if (column < 0) column = 0;
        if (column >= w->width - 3) column = w->width - 3;
        w->cursor_col = static_cast<std::int16_t>(column);
    }
}

void window_fill(Window* w, Cell cell, int first_row, int rows, int column, int columns) {
    for (int r = first_row; r < first_row + rows; ++r)
        window_put_cells(w, cell, r, column, columns);
}

void window_clear(Window* w) {
    w->cursor_row = 0;
    w->cursor_col = 0;
    window_fill(w, blank(w), 1, w->height - 2, 1, w->width - 2);
}

void window_clear_to_eol(Window* w) {
    // At width 80 and cursor column 10 this blanks 68 cells, 11 to 78, and spares the frame at 79.
    window_put_cells(w, blank(w), w->cursor_row + 1, w->cursor_col + 1,
                     w->width - w->cursor_col - 2);
}

void window_put_char(Window* w, std::uint8_t ch) {
    switch (ch) {
        case '\t':
            // Goes to the next multiple of 8, so 3 gives 8 and 8 gives 16; the cells passed over
            // keep their contents.
            w->cursor_col = static_cast<std::int16_t>((w->cursor_col | 7) + 1);
            if (w->cursor_col >= w->width - 2) new_line(w);
            return;
        case '\n':
            new_line(w);
            return;
        case '\r':
            return;
        default:
            window_put_cells(w, static_cast<Cell>(w->attribute | ch), w->cursor_row + 1,
                             w->cursor_col + 1, 1);
            ++w->cursor_col;
            // Wraps as soon as the last column is filled: at width 80, 78 characters and a newline
            // go down two rows.
            if (w->cursor_col == w->width - 2) new_line(w);
            return;
    }
}

void window_vprintf(Window* w, std::string_view format, crt::FormatArgs args) {
    // A longer text is cut at the buffer's end rather than overrunning it.
    int n = crt::vsnformat(format_buffer, sizeof format_buffer, format, args);
    if (n > FORMAT_BUFFER_SIZE - 1) n = FORMAT_BUFFER_SIZE - 1;
    for (int i = 0; i < n && format_buffer[i] != '\0'; ++i)
        window_put_char(w, static_cast<std::uint8_t>(format_buffer[i]));
}
