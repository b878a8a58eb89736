// Kept apart because <term.h> defines terminfo capability names
// (cursor_visible, lines, columns, ...) as macros.
#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <string>

namespace frontend {

namespace {

bool capability(const char* name) {
    const char* s = tigetstr(name);
    return s != nullptr && s != reinterpret_cast<char*>(-1) && *s != '\0';
}

std::string term_name() {
    const char* t = std::getenv("TERM");
    return t && *t ? t : "(none)";
}

}  // namespace

// The screen is drawn by placing the cursor; a terminal that cannot (TERM=dumb,
// a printing terminal) would show a stream of text and no screen.
bool terminal_can_address_cursor(int fd, std::string& why) {
    int err = 0;
    if (setupterm(nullptr, fd, &err) != OK) {
        why = "the terminal type TERM=" + term_name() + " is unknown";
        return false;
    }
    const bool ok = capability("cup");
    del_curterm(cur_term);
    if (!ok) why = "the terminal TERM=" + term_name() + " cannot place the cursor";
    return ok;
}

}  // namespace frontend
