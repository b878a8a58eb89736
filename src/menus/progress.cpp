#include "menus/progress.h"

#include "datafile/messages.h"
#include "menus/menu.h"
#include "screen/layout.h"
#include "screen/output.h"

ProgressWindow progress_window;

void progress_open(const char* title_key) {
    ProgressWindow& p = progress_window;
    // One record: opening it twice would link it into the ring twice.
    if (p.open) return;
    window_open(&p.window, message_text(title_key), PROGRESS_TOP, PROGRESS_LEFT, PROGRESS_ROWS,
                PROGRESS_COLUMNS, ATTR_STANDARD, p.store);
    p.open = true;
    window_show(&p.window, 1);
    if (current_menu != nullptr) {
        ++current_menu->progress_count;
        menu_instruction_line();
    }
}

void progress_line(int highlight, const char* key, const char* text) {
    ProgressWindow& p = progress_window;
    if (!p.open) return;
    Window* w = &p.window;
    // Each line starts with its newline, so the newest is always the lowest.
    window_printf(w, "\n%s ", message_text(key));
    if (highlight != 0) window_set_attribute(w, ATTR_HIGH);
    window_printf(w, "%s", text);
    window_set_attribute(w, ATTR_STANDARD);
    // No key is awaited during the work, so nothing else would flush the line.
    flush_cells();
}

void progress_close() {
    ProgressWindow& p = progress_window;
    if (!p.open) return;
    if (current_menu != nullptr && current_menu->progress_count != 0) {
        --current_menu->progress_count;
        menu_instruction_line();
    }
    window_close(&p.window);
    p.open = false;
}

void progress_reset() {
    progress_window = ProgressWindow{};
}
