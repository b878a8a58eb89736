#include "menus/message_box.h"

#include <cstring>
#include <new>

#include "datafile/loader.h"
#include "screen/layout.h"
#include "screen/output.h"
#include "screen/video.h"

namespace {

int upper(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}
bool is_letter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

BoxGeometry message_box_layout(const MenuState& s, const MenuState* outer,
                               char (&message)[MESSAGE_LINE_SIZE]) {
    const MenuDef& d = *s.def;
    // The format comes from the data file: the buffer bounds it, whatever it asks for.
    crt::vsnformat(message, sizeof message, d.message_format.value_or(""), s.message_args);
    const int n = static_cast<int>(d.items.size());
    const int length = static_cast<int>(std::strlen(message));

    int width = d.text_width + 2 * n + length + 5;
    const int title_width = static_cast<int>(d.title.size()) + 4;
    if (title_width >= width) width = title_width;
    if (width > WINDOW_MAX_COLS) width = WINDOW_MAX_COLS;

    // The top edge goes just under the outer menu's highlighted item. Callers
    // always have a menu open; without one the box goes under the cascade.
    int row = 0;
    if (outer != nullptr) row = menu_item_spacing(*outer->def) * outer->current;
    return BoxGeometry{row + menu_cascade_row + 2, 40 - width / 2, 3, width};
}

void message_box_print_message(MenuState& s, const char* message) {
    Window* w = &s.window;
    window_set_cursor(w, 0, 0);
    // Only a box cut to the screen's width could wrap the line; keep it on its row.
    window_printf(w, " %.*s", w->width - 4, message);
}

void message_box_draw_answer(MenuState& s) {
    const MenuDef& d = *s.def;
    Window* w = &s.window;
    int column = w->width - 1;
    for (std::size_t j = s.current; j < d.items.size(); ++j)
        column -= static_cast<int>(d.items[j].label.size()) + 2;
    window_set_cursor(w, 0, column);
    window_set_attribute(w, s.mode == MODE_PLAIN ? ATTR_STANDARD : ATTR_REVERSE);
    window_printf(w, "%s", d.items[s.current].label);
}

int message_box_key(const MenuState& s, std::int16_t key, int t, int& chosen) {
    switch (key) {
        case KEY_SPACE:
        case KEY_RIGHT:
            return t + 1;
        case KEY_LEFT:
            return t - 1;
        default:
            break;
    }
    if (!is_letter(key)) return t;
    const std::vector<MenuItem>& answers = s.def->items;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const std::string& text = answers[i].label;
        if (!text.empty() && upper(static_cast<unsigned char>(text[0])) == upper(key)) {
            chosen = 1;
            return static_cast<int>(i);
        }
    }
    return t;
}

std::int16_t message_box_args(const char* key, const char* initial_key, crt::FormatArgs args) {
    const MenuDef& def = find_menu(key);
    MenuState* s = new (checked_alloc(sizeof(MenuState))) MenuState{};
    s->message_args = args;
    menu_start(s, def, initial_key);
    const std::int16_t result = menu_run();
    menu_close();
    return result;
}

std::int16_t user_cancelled() {
    if (!key_waiting()) return 0;
    if (read_key() != KEY_ESC) return 0;
    return message_box("VER_CANCEL", "NO") == 0 ? 1 : 0;
}
