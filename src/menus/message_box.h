// Message boxes: an HMENU of the data file run as a one-line horizontal menu
// under the highlighted item of the current menu; and the cancel check of
// long work, which asks with one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "menus/menu.h"
#include "pc/crt/crt.h"

// The formatted message line: at most 99 characters and a NUL.
constexpr std::size_t MESSAGE_LINE_SIZE = 100;

// Shows the box `key` with the answer `initial_key` highlighted (the first
// when none has that key), the message completed with `args`. Returns the
// chosen answer's index, 0 being the first the data file lists, or -1 for Esc.
std::int16_t message_box_args(const char* key, const char* initial_key, crt::FormatArgs args);

template <typename... A>
std::int16_t message_box(const char* key, const char* initial_key, const A&... args) {
    return message_box_args(key, initial_key, {crt::FormatArg(args)...});
}

// Between files of long work: 1 when the user pressed Esc and confirmed the
// cancel. Never waits for a key.
std::int16_t user_cancelled();

// The message-box side of the engine, used by menu_start, menu_draw_item and
// menu_run.
struct BoxGeometry {
    int top, left, height, width;
};
// Formats the message line of `state` into `message` and sizes and places
// the box under `outer`'s highlighted item.
BoxGeometry message_box_layout(const MenuState& state, const MenuState* outer,
                               char (&message)[MESSAGE_LINE_SIZE]);
void message_box_print_message(MenuState& state, const char* message);
void message_box_draw_answer(MenuState& state);
// The target index of a key, from t = current + n (taken mod n by the
// caller); `chosen` is set when the key picks an answer at once.
int message_box_key(const MenuState& state, std::int16_t key, int t, int& chosen);
