// What terminfo says of the terminal, asked apart from the rest of the
// terminal front end because <term.h> defines macros that clash with it.
#pragma once

#include <string>

namespace frontend {

// Whether the terminal on `fd` can place the cursor; why not in `why`.
bool terminal_can_address_cursor(int fd, std::string& why);

// How the terminal taken by newterm shows a title: `open` once before the
// first, each title between `begin` and `end`, `close` at the end.
struct TitleControl {
    std::string open, begin, end, close;  // begin empty: no title to set
};
TitleControl terminal_title_control();

}  // namespace frontend
