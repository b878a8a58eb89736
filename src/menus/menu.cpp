/*
 * Runs a stack of menus on a text screen. menu_open builds a state, menu_start links it over the
 * current one and draws it, menu_run turns keys into a selection or an in-place field edit, and
 * menu_close uncovers the menu beneath. Vertical menus and message boxes share this path and part
 * where is_box decides, the box side being handed to the message_box functions. Drawing works on
 * current_menu and its current and mode fields, so those must be set before a draw call.
 */
#include "menus/menu.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "datafile/loader.h"
#include "datafile/messages.h"
#include "menus/message_box.h"
#include "screen/layout.h"
#include "screen/output.h"

// The innermost open menu, or null; the ones beneath it hang off its outer links.
MenuState* current_menu = nullptr;
// Position of the vertical menu opened last; menu_start steps it forward and menu_close steps it
// back, so the two must stay paired.
std::int16_t menu_cascade_row = CASCADE_START_ROW;
std::int16_t menu_cascade_column = CASCADE_START_COLUMN;
DescriptionBoxes description_boxes;

namespace {

bool is_box(const MenuState& s) {
    return s.def->message_format.has_value();
}

int item_count(const MenuState& s) {
    return static_cast<int>(s.def->items.size());
}

std::uint8_t mode_attribute(std::uint16_t mode) {
    switch (mode) {
        case MODE_HIGHLIGHTED:
            return ATTR_REVERSE;
        case MODE_EDITED:
            return ATTR_HIGH;
        default:
            return ATTR_STANDARD;
    }
}

// The window manager has room for 25 rows and 80 columns only; a data file
// that asks for more gets a cut window rather than a write past the row table.
void clamp_size(int& height, int& width) {
    height = std::clamp(height, 1, WINDOW_MAX_ROWS);
    width = std::clamp(width, 1, WINDOW_MAX_COLS);
}

// Sizes go through clamp_size first, which keeps the product small. The caller owns the cells and
// releases them with std::free.
Cell* new_store(int height, int width) {
    return static_cast<Cell*>(
        checked_alloc(static_cast<std::size_t>(height * width) * sizeof(Cell)));
}

// Items 0 to 8 get '1' to '9', and item 9 gets 'A'. vertical_key holds the inverse mapping, so
// change both together.
char hot_key(int index) {
    return static_cast<char>(index < 9 ? '1' + index : 'A' + (index - 9));
}

bool is_letter(int key) {
    return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z');
}

// The target of a key in a vertical menu, from t = current + n.
int vertical_key(const MenuState& s, std::int16_t key, int t, int& chosen) {
    // The result may lie outside 0 to n - 1, as menu_run reduces it modulo n. With three items, Up
    // on item 0 gives 3 - 1 = 2, the last item, and Down on item 2 gives 6, which wraps to 0.
    const int n = item_count(s);
    switch (key) {
        case KEY_HOME:
            return 0;
        case KEY_END:
            return n - 1;
        case KEY_UP:
            return t - 1;
        case KEY_DOWN:
            return t + 1;
        default:
            break;
    }
    // '0' yields k = -1 and selects nothing; a digit beyond the last item is ignored as well.
    if (key >= '0' && key <= '9') {
        const int k = key - '1';
        if (k >= 0 && k < n) {
            chosen = 1;
            return k;
        }
    } else if (is_letter(key)) {
        // Clearing bit 0x20 folds lower case to upper: 'b' becomes 'B', 66 - 56 = 10, the eleventh
        // item.
        const int k = (key & ~0x20) - '8';  // 'A' is the tenth item
        if (k >= 9 && k < n) {
            chosen = 1;
            return k;
        }
    }
    return t;
}

// The state was constructed in raw memory by menu_open, so its destructor is called by hand and
// the memory goes back through std::free, not delete. The store goes first, while its pointer can
// still be read.
void free_state(MenuState* s) {
    std::free(s->store);
    s->~MenuState();
    std::free(s);
}

void draw_vertical_item(MenuState& s) {
    const MenuDef& d = *s.def;
    const MenuItem& item = d.items[s.current];
    Window* w = &s.window;
    const std::uint8_t text = mode_attribute(s.mode);
    // During an edit the three parts of the row differ: key standard, label high, value reverse.
    // Otherwise all share one attribute.
    const std::uint8_t key = s.mode == MODE_EDITED ? ATTR_STANDARD : text;
    const std::uint8_t value = s.mode == MODE_EDITED ? ATTR_REVERSE : text;
    const int row = menu_item_spacing(d) * s.current;

    window_set_cursor(w, row, 0);
    window_set_attribute(w, key);
    window_printf(w, " %c. ", hot_key(s.current));
    window_set_attribute(w, text);
    window_printf(w, "%s", item.label);
    window_set_attribute(w, key);
    // Clearing has to precede the value, which it would otherwise wipe out.
    window_clear_to_eol(w);
    if (item.value_width != 0) {
        window_set_attribute(w, value);
        window_set_cursor(w, row, d.text_width + 6);
        // The handler prints at the cursor and in the attribute set just above. It is passed no
        // item number; s.current tells which item is meant.
        if (s.draw_handler != nullptr) s.draw_handler(w, 0);
    }
}

}  // namespace

// Both the window height and the item rows depend on this: five items need 2 * 4 + 3 = 11 rows,
// six only 1 * 5 + 3 = 8.
int menu_item_spacing(const MenuDef& def) {
    return def.items.size() <= 5 ? 2 : 1;
}

void menu_open(const char* name, const char* initial_key, EditHandler edit, DrawHandler draw) {
    const MenuDef& def = find_menu(name);
    MenuState* s = new (checked_alloc(sizeof(MenuState))) MenuState{};
    s->edit_handler = edit;
    s->draw_handler = draw;
    menu_start(s, def, initial_key);
}

// Takes over s, which menu_close or menus_reset later frees. Only a pointer to d is kept, so the
// definition must outlive the menu.
void menu_start(MenuState* s, const MenuDef& d, const char* initial_key) {
    MenuState* outer = current_menu;
    s->outer = outer;
    if (outer != nullptr) {
        // Only the innermost menu has a highlighted frame.
        window_set_attribute(&outer->window, ATTR_STANDARD);
        window_frame(&outer->window, 0);
    }
    current_menu = s;
    s->def = &d;
    s->mode = MODE_PLAIN;
    s->progress_count = 0;

    const int n = item_count(*s);
    char message[MESSAGE_LINE_SIZE] = "";
    int top, left, height, width;
    if (is_box(*s)) {
        const BoxGeometry g = message_box_layout(*s, outer, message);
        top = g.top;
        left = g.left;
        height = g.height;
        width = g.width;
    } else {
        height = menu_item_spacing(d) * (n - 1) + 3;
        width = d.text_width + d.value_width + 9;
        const int title_width = static_cast<int>(d.title.size()) + 4;
        if (title_width >= width) width = title_width;
        // Message boxes skip this step, which is why menu_close undoes it for vertical menus only.
        menu_cascade_row = static_cast<std::int16_t>(menu_cascade_row + CASCADE_STEP_ROWS);
        menu_cascade_column = static_cast<std::int16_t>(menu_cascade_column + CASCADE_STEP_COLUMNS);
        top = menu_cascade_row;
        left = menu_cascade_column;
    }
    // Must come before the allocation, so that the store and the window agree on the size.
    clamp_size(height, width);

    s->store = new_store(height, width);
    window_open(&s->window, d.title.c_str(), top, left, height, width, ATTR_STANDARD, s->store);
    window_frame(&s->window, 1);
    if (is_box(*s)) message_box_print_message(*s, message);

    // An absent or unknown key falls back to the first item; among duplicates the first match
    // wins.
    int initial = 0;
    if (initial_key != nullptr) {
        for (int i = 0; i < n; ++i) {
            if (d.items[i].key == initial_key) {
                initial = i;
                break;
            }
        }
    }
    // The other items are drawn while mode is still plain. The initial one comes last, leaving
    // current and mode as menu_run expects them.
    for (int i = 0; i < n; ++i) {
        if (i == initial) continue;
        s->current = static_cast<std::uint16_t>(i);
        menu_draw_item();
    }
    s->current = static_cast<std::uint16_t>(initial);
    s->mode = MODE_HIGHLIGHTED;
    menu_draw_item();

    window_show(&s->window, 1);
    menu_instruction_line();
    menu_description_box();
}

void menu_draw_item() {
    MenuState* s = current_menu;
    if (s == nullptr) return;
    if (is_box(*s))
        message_box_draw_answer(*s);
    else
        draw_vertical_item(*s);
}

// Returns the chosen item's index, or -1 on Esc or when there is nothing to choose from. The menu
// stays open either way; closing it is up to the caller.
std::int16_t menu_run() {
    MenuState* s = current_menu;
    if (s == nullptr || s->def->items.empty()) return -1;
    const int n = item_count(*s);
    const bool box = is_box(*s);
    int chosen = 0;
    for (;;) {
        if (chosen != 0) return static_cast<std::int16_t>(s->current);
        const std::int16_t key = get_key();
        if (key == KEY_ESC) return -1;
        if (key == KEY_ENTER) {
            chosen = 1;
        } else {
            // Adding n keeps the target from going negative when Up is pressed on item 0.
            int t = s->current + n;
            t = box ? message_box_key(*s, key, t, chosen) : vertical_key(*s, key, t, chosen);
            t %= n;
            if (t != s->current) {
                // The old item is redrawn plain before current moves on, or its highlight would
                // stay behind.
                s->mode = MODE_PLAIN;
                menu_draw_item();
                s->current = static_cast<std::uint16_t>(t);
                s->mode = MODE_HIGHLIGHTED;
                menu_draw_item();
                menu_description_box();
            }
        }
        if (chosen != 0 && !box && s->def->items[s->current].value_width != 0) {
            // A field item is edited in place; the menu goes on.
            s->mode = MODE_EDITED;
            menu_draw_item();
            menu_instruction_line();
            // Any menu the handler opens must be closed before it returns, because the redraw that
            // follows acts on current_menu.
            if (s->edit_handler != nullptr) s->edit_handler();
            s->mode = MODE_HIGHLIGHTED;
            menu_draw_item();
            menu_instruction_line();
            chosen = 0;
        }
    }
}

void menu_close() {
    MenuState* s = current_menu;
    if (s == nullptr) return;
    if (!is_box(*s)) {
        menu_cascade_row = static_cast<std::int16_t>(menu_cascade_row - CASCADE_STEP_ROWS);
        menu_cascade_column = static_cast<std::int16_t>(menu_cascade_column - CASCADE_STEP_COLUMNS);
    }
    window_close(&s->window);
    MenuState* outer = s->outer;
    free_state(s);
    // Has to be set before the instruction line and description box are redrawn, since both read
    // current_menu.
    current_menu = outer;
    if (outer == nullptr) return;  // the last description box stays on the screen
    window_set_attribute(&outer->window, ATTR_STANDARD);
    window_frame(&outer->window, 1);
    menu_instruction_line();
    menu_description_box();
}

void menu_instruction_line() {
    MenuState* s = current_menu;
    if (s == nullptr) return;
    Window* w = &main_window;
    window_set_cursor(w, 0, 1);
    window_set_attribute(w, ATTR_HIGH);
    window_printf(w, "%s", message_text("INSTRUCT"));
    window_set_attribute(w, ATTR_STANDARD);
    window_printf(w, "  ");
    // A nonzero progress count replaces the key hints with the Esc text alone.
    if (s->progress_count != 0) {
        window_printf(w, "%s", message_text("PRESS_ESC"));
    } else {
        if (s->mode == MODE_EDITED) {
            // The second argument 1 asks the draw handler for its editing hint in this line; 0, in
            // draw_vertical_item, asks for the field's value.
            if (s->draw_handler != nullptr) s->draw_handler(w, 1);
        } else if (is_box(*s)) {
            window_printf(w, message_text("USE_ARROWS"), GLYPH_LEFT, GLYPH_RIGHT);
        } else {
            window_printf(w, message_text("USE_ARROWS"), GLYPH_UP, GLYPH_DOWN);
        }
        // This text and USE_ARROWS serve as format strings, so each must accept the two glyph
        // arguments passed.
        window_printf(w, message_text("THEN_ENTER"), GLYPH_ENTER_LEFT, GLYPH_ENTER_RIGHT);
    }
    window_clear_to_eol(w);
}

void menu_description_box() {
    MenuState* s = current_menu;
    if (s == nullptr) return;
    DescriptionBoxes& boxes = description_boxes;
    // Two slots alternate, so the new box is on the screen before the previous one is closed.
    const int slot = boxes.toggle;
    const int previous = slot ^ 1;
    boxes.toggle = static_cast<std::uint16_t>(previous);

    const MenuItem& item = s->def->items[s->current];
    const int lines = static_cast<int>(item.description_lines.size());
    int height = lines + 2;
    int width = std::max<int>(item.description_width, static_cast<int>(item.label.size())) + 4;
    clamp_size(height, width);
    // Centres the box on row 20 and column 40: three lines give height 5 and top 18.
    const int top = 20 - height / 2;
    const int left = 40 - width / 2;

    Window* w = &boxes.window[slot];
    boxes.store[slot] = new_store(height, width);
    window_open(w, item.label.c_str(), top, left, height, width, ATTR_REVERSE, boxes.store[slot]);
    for (int i = 0; i < lines && i < height - 2; ++i) {
        window_set_cursor(w, i, 1);
        window_printf(w, "%s", item.description_lines[i].text);
    }
    window_show(w, 1);

    // The very first box has no predecessor to close.
    if (boxes.first_box != 0) {
        boxes.first_box = 0;
    } else {
        window_close(&boxes.window[previous]);
        std::free(boxes.store[previous]);
        boxes.store[previous] = nullptr;
    }
}

// Drops all menus and description boxes without closing windows or redrawing anything; the stores
// must be freed before the assignment below overwrites their pointers.
void menus_reset() {
    while (current_menu != nullptr) {
        MenuState* outer = current_menu->outer;
        free_state(current_menu);
        current_menu = outer;
    }
    for (Cell*& store : description_boxes.store) {
        std::free(store);
        store = nullptr;
    }
    description_boxes = DescriptionBoxes{};
    menu_cascade_row = CASCADE_START_ROW;
    menu_cascade_column = CASCADE_START_COLUMN;
}
