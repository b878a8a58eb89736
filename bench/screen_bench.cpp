// Costs of the screen operations the menus lean on: opening a menu-sized
// window over the main window, closing it, moving it by one column, and a
// full Ctrl+L repaint. For each: INT 10h calls, cells written by the BIOS,
// cells whose displayed value changed, and the time per operation.
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "pc/bios/bios.h"
#include "screen/layout.h"
#include "screen/output.h"
#include "screen/video.h"
#include "screen/window.h"

namespace {

constexpr int MENU_TOP = 3, MENU_LEFT = 8, MENU_HEIGHT = 9, MENU_WIDTH = 40;
Cell menu_store[MENU_HEIGHT * MENU_WIDTH];
Window menu;

void machine() {
    pc::bios_reset(3);
    screen_reset();
    screen_layout();
    screen_begin();
    main_window_open("Installation and configuration 5.11");
    window_set_cursor(&main_window, 0, 1);
    window_set_attribute(&main_window, ATTR_HIGH);
    window_printf(&main_window, "%s", "Select an item");
    window_set_attribute(&main_window, ATTR_STANDARD);
    window_printf(&main_window, "  %s", "Enter: choose, Esc: back");
    flush_cells();
}

void menu_open() {
    window_open(&menu, "Main menu", MENU_TOP, MENU_LEFT, MENU_HEIGHT, MENU_WIDTH, ATTR_STANDARD,
                menu_store);
    window_frame(&menu, 1);
    const char* items[] = {"Install the program",
                           "Add languages",
                           "Remove an installation",
                           "Configure the hardware",
                           "Make diskettes",
                           "Destination drive",
                           "Leave"};
    for (int i = 0; i < 7; ++i) {
        window_set_cursor(&menu, i, 0);
        window_set_attribute(&menu, i == 0 ? ATTR_REVERSE : ATTR_STANDARD);
        window_printf(&menu, " %c. %s", '1' + i, items[i]);
        window_clear_to_eol(&menu);
    }
    window_set_attribute(&menu, ATTR_STANDARD);
    window_show(&menu, 1);
    flush_cells();
}

void menu_close() {
    window_close(&menu);
    flush_cells();
}

void repaint() {
    pc::key_push(0x260C);  // Ctrl+L
    pc::key_push(0x011B);  // Esc, so that get_key returns
    get_key();
}

// The same repaint with each row written left to right, so that alike
// neighbours join into runs; only for comparison with the one above.
void repaint_left_to_right() {
    for (Window* w = ring_head->next; w != ring_head; w = w->next)
        if (w->shown())
            for (int r = 0; r < w->height; ++r)
                for (int c = 0; c < w->width; ++c) window_put_cells(w, w->rows[r][c], r, c, 1);
    flush_cells();
}

Cell progress_store[15 * 40];
Window progress;

// One line of the progress window once it is full: the newline scrolls.
int progress_count = 0;
void progress_line() {
    window_printf(&progress, "\n%s C:\\KEL\\FILE%04d.DAT", "COPYING", ++progress_count % 10000);
    flush_cells();
}

struct Figures {
    std::size_t calls = 0, cells_written = 0, cells_changed = 0;
};

Figures measure(const std::function<void()>& op) {
    const auto before = pc::video().cells;
    pc::bios_clear_calls();
    pc::bios_record(true);
    op();
    pc::bios_record(false);
    Figures f;
    for (const auto& c : pc::bios_calls()) {
        if (c.interrupt != 0x10) continue;
        ++f.calls;
        if (c.in.ah() == 0x09) f.cells_written += c.in.cx;
    }
    const auto& after = pc::video().cells;
    for (std::size_t i = 0; i < after.size(); ++i) f.cells_changed += before[i] != after[i];
    return f;
}

void report(const char* what, const Figures& f, double micros) {
    std::printf("%-34s %10zu %14zu %14zu %12.2f\n", what, f.calls, f.cells_written, f.cells_changed,
                micros);
}

double time_per_op(int rounds, const std::function<void()>& setup, const std::function<void()>& op,
                   const std::function<void()>& undo) {
    using clock = std::chrono::steady_clock;
    clock::duration total{};
    for (int i = 0; i < rounds; ++i) {
        setup();
        const auto t0 = clock::now();
        op();
        total += clock::now() - t0;
        undo();
    }
    return std::chrono::duration<double, std::micro>(total).count() / rounds;
}

}  // namespace

int main() {
    constexpr int ROUNDS = 2000;
    const auto nothing = [] {};
    std::printf("%-34s %10s %14s %14s %12s\n", "operation", "INT 10h", "cells written",
                "cells changed", "us per op");

    // Each figure is taken on its own line: C++ may evaluate arguments in any order.
    machine();
    const Figures open = measure(menu_open);
    menu_close();
    const double open_us = time_per_op(ROUNDS, nothing, menu_open, menu_close);
    report("open a 9x40 menu over the main", open, open_us);

    menu_open();
    const Figures close = measure(menu_close);
    const double close_us = time_per_op(ROUNDS, menu_open, menu_close, nothing);
    report("close it", close, close_us);

    menu_open();
    const Figures move = measure([] {
        window_move(&menu, MENU_TOP, MENU_LEFT + 1);
        flush_cells();
    });
    int left = MENU_LEFT + 1;
    const double move_us = time_per_op(
        ROUNDS, nothing,
        [&] {
            left = left == MENU_LEFT ? MENU_LEFT + 1 : MENU_LEFT;
            window_move(&menu, MENU_TOP, left);
            flush_cells();
        },
        nothing);
    report("move it by one column", move, move_us);

    const Figures full = measure(repaint);
    const double repaint_us = time_per_op(ROUNDS, nothing, repaint, nothing);
    report("Ctrl+L repaint (main + menu)", full, repaint_us);
    const Figures ltr = measure(repaint_left_to_right);
    const double ltr_us = time_per_op(ROUNDS, nothing, repaint_left_to_right, nothing);
    report("  same, rows left to right", ltr, ltr_us);

    menu_close();
    window_open(&progress, "Installing", 2, 38, 15, 40, ATTR_STANDARD, progress_store);
    window_show(&progress, 1);
    for (int i = 0; i < 14; ++i) progress_line();
    const Figures scroll = measure(progress_line);
    const double scroll_us = time_per_op(ROUNDS, nothing, progress_line, nothing);
    report("progress line with scroll (15x40)", scroll, scroll_us);
    return 0;
}
