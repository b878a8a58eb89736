// The progress window: the steps of a long action, listed on the right half of
// the screen while the instruction line says that Esc interrupts the work.
#pragma once

#include <cstdint>

#include "screen/window.h"

constexpr int PROGRESS_TOP = 2;
constexpr int PROGRESS_LEFT = 38;
constexpr int PROGRESS_ROWS = 15;
constexpr int PROGRESS_COLUMNS = 40;

// The one progress window and its cells.
struct ProgressWindow {
    Window window;
    Cell store[PROGRESS_ROWS * PROGRESS_COLUMNS] = {};
    bool open = false;
};
extern ProgressWindow progress_window;

// Opens and shows the window titled with the text of `title_key`; the
// instruction line of the current menu switches to the Esc hint.
void progress_open(const char* title_key);
// A new line: the text of `key`, a blank, then `text`, in the high attribute
// when `highlight` is non-zero. On the screen at once.
void progress_line(int highlight, const char* key, const char* text);
// Restores the instruction line and closes the window.
void progress_close();

// Tests: the window closed and forgotten (the ring is not touched).
void progress_reset();
