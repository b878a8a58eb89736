// BIOS video (INT 10h, page 0) over a virtual text screen, and the BIOS
// keyboard (INT 16h) over a key queue. The BIOS knows nothing of terminals:
// a front end watches the screen through a Display and feeds keys through a
// KeySource.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pc/regs.h"

namespace pc {

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_MAX_COLS = 80;

struct VideoState {
    std::uint8_t mode = 3;
    int cols = 80;     // 40 in modes 0 and 1
    bool text = true;  // graphics modes show no text
    int cursor_row = 0;
    int cursor_col = 0;
    std::uint8_t cursor_start = 6;  // cursor shape, CH and CL of INT 10h 01h
    std::uint8_t cursor_end = 7;
    // cell = character code (low byte) | attribute (high byte); row-major, 80 per row
    std::array<std::uint16_t, SCREEN_ROWS * SCREEN_MAX_COLS> cells{};
    // Mode sets (INT 10h 00h) the program made since bios_reset; a terminal
    // front end takes the terminal at the first one.
    unsigned mode_sets = 0;

    std::uint16_t cell(int row, int col) const { return cells[row * SCREEN_MAX_COLS + col]; }
};

const VideoState& video();
// The last text screen the program drew: the screen itself, or, when the
// program has drawn nothing since its last mode set (as when it gives the
// video mode back at its end), the screen as it was before that mode set.
// The screen file, screenshots and recordings end on it.
const VideoState& last_drawn_screen();
// Whether the hardware cursor shows: a text mode and a shape whose start line
// is not past its end line (CH = 0Fh, CL = 00h takes it off the screen) and
// whose "no cursor" bit (20h of CH) is clear.
bool cursor_visible();
// Fresh BIOS: the given mode set (screen cleared, default cursor), empty key
// buffer, no recorder, no display, no key source.
void bios_reset(std::uint8_t start_mode = 3);
// Whether the adapter has this mode (the text and graphics modes INT 10h 00h sets).
bool video_mode_known(std::uint8_t mode);

// The call recorder: every INT 10h and INT 16h call with its input registers, in order.
struct BiosCall {
    std::uint8_t interrupt;  // 0x10 or 0x16
    Regs in;
};
void bios_record(bool on);
const std::vector<BiosCall>& bios_calls();
void bios_clear_calls();

// A front end's view of the screen.
class Display {
  public:
    virtual ~Display() = default;
    virtual void screen_changed() = 0;  // cells, cursor or mode changed
};
void set_display(Display* display);  // nullptr: nobody watches
Display* current_display();

// Where keys come from when the BIOS buffer is empty.
class KeySource {
  public:
    virtual ~KeySource() = default;
    // INT 16h 00h with an empty buffer: block until a key (scan << 8 | char).
    // A source that has run out throws pc::ProgramExit{EXIT_KEYS_EXHAUSTED}.
    virtual std::uint16_t wait_key() = 0;
    // INT 16h 01h with an empty buffer: a key available now, or false.
    virtual bool poll_key(std::uint16_t& key) = 0;
};
void set_key_source(KeySource* source);  // nullptr: a blocking read with an empty buffer runs out
KeySource* current_key_source();

// Put a key into the BIOS buffer (tests, front ends).
void key_push(std::uint16_t key);
std::size_t keys_buffered();

// The key table: names (as key scripts write them) and INT 16h codes.
// Single-character names are the printable characters, matched exactly;
// longer names ("Enter", "Ctrl+L", "Alt+A", "F12") match without regard to case.
struct KeyName {
    const char* name;
    std::uint16_t code;  // scan code << 8 | character code
};
std::span<const KeyName> key_table();
std::optional<std::uint16_t> key_by_name(std::string_view name);
// The key that types a printable character (20h-7Eh) on a US keyboard.
std::optional<std::uint16_t> key_for_char(unsigned char c);

}  // namespace pc
