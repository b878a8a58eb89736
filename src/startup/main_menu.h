// The installer's top level: the main menu with the two drive fields, and the
// drive and cancel checks every action shares.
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

// A drive type argument of check_drives that accepts every type.
constexpr std::int16_t ANY_DRIVE = -1;

// Runs the main menu until the user leaves it.
void run_main_menu();

// Before an action changes anything: the source and destination must have
// the required types (ANY_DRIVE: any); on a fixed destination, the control
// directory is asked about when present (present_question) or reported when
// absent (absent_error). Either key may be null. 0 lets the action go ahead.
std::int16_t check_drives(std::int16_t source_type, std::int16_t destination_type,
                          const char* present_question, const char* absent_error);

// Between files of long work: 1 when the user pressed Esc and confirmed the
// cancel. Never waits for a key.
std::int16_t user_cancelled();

// The drive fields' handlers, given to menu_open for "MAIN".
void drive_field_edit();
void drive_field_draw(Window* window, std::uint16_t flag);
