// Text output into windows as into small terminals: a cursor inside the
// frame, tabs, newlines with scrolling, wrap at the right edge.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/crt/crt.h"
#include "screen/window.h"

// The one format buffer of window_printf: at most 129 characters and a NUL.
constexpr int FORMAT_BUFFER_SIZE = 130;

void window_set_cursor(Window* w, int row, int column);  // -1 keeps that coordinate
void window_clear(Window* w);
void window_clear_to_eol(Window* w);
void window_fill(Window* w, Cell cell, int first_row, int rows, int column, int columns);
void window_put_char(Window* w, std::uint8_t ch);
void window_vprintf(Window* w, std::string_view format, crt::FormatArgs args);

template <typename... A>
void window_printf(Window* w, std::string_view format, const A&... args) {
    window_vprintf(w, format, {crt::FormatArg(args)...});
}
