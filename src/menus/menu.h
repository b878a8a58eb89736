// The menu engine: runs the vertical menus and message boxes of the data file
// over the main window, keeps the instruction line and the description box of
// the highlighted item up to date, and stacks nested menus as a cascade.
#pragma once

#include <cstdint>

#include "datafile/menus.h"
#include "pc/crt/crt.h"
#include "screen/window.h"

// Field handlers of a vertical menu. The edit handler runs the field's key
// loop; the draw handler prints the field's value (flag 0) or, into the main
// window while the field is edited, its instruction (flag 1).
using EditHandler = void (*)();
using DrawHandler = void (*)(Window* window, std::uint16_t flag);

// How the current item is drawn.
constexpr std::uint16_t MODE_PLAIN = 0;
constexpr std::uint16_t MODE_HIGHLIGHTED = 1;
constexpr std::uint16_t MODE_EDITED = 2;

// Where the first vertical menu's corner goes, less one step of the cascade.
constexpr std::int16_t CASCADE_START_ROW = 1;
constexpr std::int16_t CASCADE_START_COLUMN = 3;
constexpr std::int16_t CASCADE_STEP_ROWS = 2;
constexpr std::int16_t CASCADE_STEP_COLUMNS = 5;

// Glyphs of the instruction line, code page 437.
constexpr std::uint8_t GLYPH_UP = 0x18;           // ↑
constexpr std::uint8_t GLYPH_DOWN = 0x19;         // ↓
constexpr std::uint8_t GLYPH_RIGHT = 0x1A;        // →
constexpr std::uint8_t GLYPH_LEFT = 0x1B;         // ←
constexpr std::uint8_t GLYPH_ENTER_LEFT = 0x11;   // ◄
constexpr std::uint8_t GLYPH_ENTER_RIGHT = 0xD9;  // ┘

// One open menu or message box, from checked_alloc at opening, freed at closing.
struct MenuState {
    MenuState* outer = nullptr;  // the menu current when this one opened
    const MenuDef* def = nullptr;
    std::uint16_t current = 0;         // highlighted item
    std::uint16_t mode = MODE_PLAIN;   // how the current item is drawn
    std::uint16_t progress_count = 0;  // progress windows open over this menu
    Window window;
    Cell* store = nullptr;               // the window's cells, from checked_alloc
    EditHandler edit_handler = nullptr;  // vertical menus only
    DrawHandler draw_handler = nullptr;
    // A message box keeps its message arguments instead of handlers. They live
    // in the caller's call of message_box, which the box never outlives.
    crt::FormatArgs message_args{};
};

// The innermost open menu; null when none is open.
extern MenuState* current_menu;
// The position of the innermost vertical menu.
extern std::int16_t menu_cascade_row;
extern std::int16_t menu_cascade_column;

// The description box: two slots, so that the new box is shown before the old
// one is closed and the cells they share are never written.
struct DescriptionBoxes {
    Window window[2];
    Cell* store[2] = {nullptr, nullptr};
    std::uint16_t toggle = 0;     // the slot of the next box
    std::uint16_t first_box = 1;  // no box on the screen yet
};
extern DescriptionBoxes description_boxes;

// Opens the VMENU `name` on the item `initial_key` (the first item when none
// has that key): the menu is drawn, shown and current.
void menu_open(const char* name, const char* initial_key, EditHandler edit, DrawHandler draw);
// The common opening of menus and message boxes.
void menu_start(MenuState* state, const MenuDef& def, const char* initial_key);
// Runs current_menu: the index of the chosen item, or -1 for Esc. The menu
// stays open; choosing a field item edits it and never ends the run.
std::int16_t menu_run();
// Closes current_menu; the outer menu becomes current and highlighted again.
void menu_close();
// Rows from one item of a vertical menu to the next: 2 for up to five items, else 1.
int menu_item_spacing(const MenuDef& def);
// Redraws the current item of current_menu in its mode.
void menu_draw_item();
// Rewrites the instruction line of the main window for current_menu.
void menu_instruction_line();
// Shows the description box of current_menu's highlighted item.
void menu_description_box();

// Tests: frees whatever menus and description boxes are left and puts the
// engine back to no menu open. It does not touch the window ring; reset the
// screen as well.
void menus_reset();
