// The installation actions of the main menu (declared in actions/actions.h)
// and the language field of the master menu.
#pragma once

#include <cstdint>

#include "actions/actions.h"
#include "screen/window.h"

// Item positions of the menu "MASTER" that the program relies on: the
// language field, then one item per set kind.
constexpr std::int16_t MASTER_LANGUAGE = 0;
constexpr std::int16_t MASTER_PROGRAM_SET = 1;
constexpr std::int16_t MASTER_SHARED_SET = 2;
constexpr std::int16_t MASTER_LANGUAGE_SET = 3;

// The index into product_tags of the language chosen in the master menu; it
// keeps its value for the whole run.
extern std::int16_t current_product_tag;

// The language field's handlers, given to menu_open for "MASTER": Space steps
// current_product_tag through product_tags, Esc puts the old one back.
void language_field_edit();
void language_field_draw(Window* window, std::uint16_t flag);

// Tests: current_product_tag back to the first tag.
void reset_install_state();
