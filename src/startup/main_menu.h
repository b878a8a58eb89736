// The installer's top level: the main menu with the two drive fields.
#pragma once

#include <cstdint>

#include "screen/window.h"

// Item positions of the menu "MAIN" that the program relies on.
constexpr std::int16_t MAIN_DESTINATION = 0;
constexpr std::int16_t MAIN_SOURCE = 1;
constexpr std::int16_t MAIN_INSTALL = 2;
constexpr std::int16_t MAIN_LANGUAGES = 3;
constexpr std::int16_t MAIN_REMOVE = 4;
constexpr std::int16_t MAIN_CONFIGURE = 5;

// Runs the main menu until the user leaves it.
void run_main_menu();

// The drive fields' handlers, given to menu_open for "MAIN".
void drive_field_edit();
void drive_field_draw(Window* window, std::uint16_t flag);
