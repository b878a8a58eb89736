// The key loop every field editor follows, inside its edit handler.
#pragma once

#include <cstdint>

#include "menus/menu.h"
#include "screen/layout.h"

// Editing results.
constexpr int FIELD_ACCEPTED = 0;
constexpr int FIELD_ABANDONED = 1;

// Reads keys until Enter is accepted or Esc is pressed.
// - `change(value, key)` returns true when the key changed the value; the
//   item is then redrawn at once, showing the new value in the reverse
//   attribute.
// - `accept(value)` is asked on Enter; an editor that rejects the value shows
//   its message box there and returns false, and editing goes on.
// - Esc puts back the value the edit began with; the engine redraws the item
//   after the handler returns.
template <typename V, typename Change, typename Accept>
int field_key_loop(V& value, Change change, Accept accept) {
    const V saved = value;
    for (;;) {
        const std::int16_t key = get_key();
        if (key == KEY_ESC) {
            value = saved;
            return FIELD_ABANDONED;
        }
        if (key == KEY_ENTER) {
            if (accept(value)) return FIELD_ACCEPTED;
            continue;
        }
        if (change(value, key)) menu_draw_item();
    }
}

template <typename V, typename Change>
int field_key_loop(V& value, Change change) {
    return field_key_loop(value, change, [](const V&) { return true; });
}
