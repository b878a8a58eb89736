/*
 * Keeps the windows in a ring headed by the backdrop and switches between the program's text mode
 * and the video mode found before it. The layout must run first, since beginning, ending and
 * repainting all walk the ring from its head and skip the head itself. Ending notes which windows
 * were showing, and the next beginning passes that note on to show them again.
 */
#include "screen/layout.h"

#include "screen/video.h"

Window backdrop;
Window main_window;
std::int16_t screen_active = 0;

namespace {

// Never drawn: the backdrop's zero cells stand for the bare screen.
Cell backdrop_store[WINDOW_MAX_ROWS * WINDOW_MAX_COLS];
Cell main_window_store[WINDOW_MAX_ROWS * WINDOW_MAX_COLS];

}  // namespace

void screen_layout() {
    ring_head = &backdrop;
    backdrop.next = &backdrop;
    backdrop.prev = &backdrop;
    window_open(&backdrop, "User Screen", 0, 0, WINDOW_MAX_ROWS, WINDOW_MAX_COLS, ATTR_STANDARD,
                backdrop_store);
    // The shown state is set by hand, without window_show.
    backdrop.state =
        static_cast<std::uint16_t>((backdrop.state & ~WINDOW_SHOWN_MASK) | 1 | WINDOW_PERMANENT);
}

void screen_begin() {
    if (screen_active != 0) return;
    screen_active = 1;
    text_mode_begin();
    for (Window* w = ring_head->next; w != ring_head; w = w->next)
        window_show(w, w->state & WINDOW_RESTORE);
}

void screen_end() {
    // A second pass would find the windows already hidden and wipe their restore flags.
    if (screen_active == 0) return;
    for (Window* w = ring_head->prev; w != ring_head; w = w->prev) {
        if (w->shown())
            w->state |= WINDOW_RESTORE;
        else
            w->state = static_cast<std::uint16_t>(w->state & ~WINDOW_RESTORE);
        w->state = static_cast<std::uint16_t>(w->state & ~WINDOW_SHOWN_MASK);
    }
    screen_active = 0;
    text_mode_end();
}

void main_window_open(const char* title) {
    window_open(&main_window, title, 0, 0, WINDOW_MAX_ROWS, WINDOW_MAX_COLS, ATTR_STANDARD,
                main_window_store);
    window_show(&main_window, 1);
}

std::int16_t get_key() {
    for (;;) {
        // Cells still held back must reach the screen before the wait; after Ctrl+L the loop
        // returns here to push out the repaint.
        flush_cells();
        hide_cursor();
        const std::int16_t key = read_key();
        if (key != KEY_CTRL_L) return key;
        for (Window* w = ring_head->next; w != ring_head; w = w->next) window_repaint(w);
    }
}

void screen_reset() {
    video_layer_reset();
    ring_head = nullptr;
    screen_active = 0;
    backdrop = Window{};
    main_window = Window{};
    for (Cell& c : backdrop_store) c = 0;
    for (Cell& c : main_window_store) c = 0;
}
