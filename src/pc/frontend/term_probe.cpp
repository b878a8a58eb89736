// Kept apart because <term.h> defines terminfo capability names
// (cursor_visible, lines, columns, ...) as macros.
#include <curses.h>
#include <term.h>

namespace frontend {

bool terminal_type_known(int fd) {
    int err = 0;
    if (setupterm(nullptr, fd, &err) != OK) return false;
    del_curterm(cur_term);
    return true;
}

}  // namespace frontend
