// The hardware configuration editor: the eleven settings of config.dat as
// field items of the menu "CONFIG".
#pragma once

#include <cstdint>

#include "actions/actions.h"  // configure(), the configure action of the main menu
#include "screen/window.h"

// 1 when the values in memory differ, or may differ, from the file.
extern std::uint16_t configuration_modified;

// The configuration fields' handlers, given to menu_open for "CONFIG".
void config_field_edit();
void config_field_draw(Window* window, std::uint16_t flag);

// Tests: the modified flag back to 0.
void reset_config_editor();
