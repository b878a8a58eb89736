// The terminal front end (ncursesw): the virtual screen drawn on the
// controlling terminal, its keys turned into BIOS key codes, F12 for the
// machine menu.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace frontend {

enum class TerminalOpen {
    ready,     // installed as the BIOS's display and key source
    absent,    // no controlling terminal
    unusable,  // one that cannot place the cursor (TERM=dumb, unknown type, no cup)
};
// Checks for a usable controlling terminal and installs the terminal as the
// BIOS's display and key source. The terminal itself is taken at the
// program's first mode set (or first key wait). Otherwise the reason is in `why`.
TerminalOpen terminal_open(std::string& why);
// Gives the terminal back as it was and uninstalls; safe to call twice.
void terminal_close();

// The machine menu's line for one medium of a drive's list, exactly `width`
// columns: a mark on the inserted one, its number (aligned for `count`
// media), its volume label and as much of the end of its host path as fits.
// An image that another program holds is marked as in use instead of its label.
std::string machine_menu_entry(std::size_t number, std::size_t count, bool inserted,
                               const std::optional<std::string>& label, const std::string& path,
                               std::size_t width, bool in_use = false);
// Each floppy drive's inserted medium and the F12 hint: the status line under
// the screen, or the terminal's title where there is no row for it.
std::string machine_status();

// Terminal key translation: an ncurses function key, or a character typed
// (Unicode; `alt` when it came after an Esc prefix). Empty for keys a PC
// keyboard does not have.
std::optional<std::uint16_t> bios_key_for_curses_key(int key);
std::optional<std::uint16_t> bios_key_for_char(char32_t c, bool alt);

// BIOS colour number (0-15) to the ANSI number a terminal uses: red and blue
// trade places, and so do cyan and brown/yellow.
int ansi_colour(int bios_colour);

}  // namespace frontend
