// Screen use: the attributes, the backdrop at the head of the ring, the main
// window, the beginning and end of screen use and the key read of every menu.
#pragma once

#include <cstdint>

#include "screen/window.h"

constexpr std::uint8_t ATTR_STANDARD = 0x07;  // light grey on black
constexpr std::uint8_t ATTR_HIGH = 0x0F;      // bright white on black
constexpr std::uint8_t ATTR_REVERSE = 0x70;   // black on light grey

extern Window backdrop;
extern Window main_window;
// Set between screen_begin and screen_end.
extern std::int16_t screen_active;

void screen_layout();  // the ring of one: the backdrop, shown and permanent
void screen_begin();   // sets the text mode, shows the windows with the restore flag
void screen_end();     // hides every window without drawing, restores the video mode
// Opens main_window full-screen with the title (kept, not copied) and shows it.
void main_window_open(const char* title);
// Flushes, waits for a key and returns its code; Ctrl+L repaints every window
// and is never returned.
std::int16_t get_key();

// Tests: no ring, screen not active, fixed windows and video layer cleared.
void screen_reset();
