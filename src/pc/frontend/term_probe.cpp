// Kept apart because <term.h> defines terminfo capability names
// (cursor_visible, lines, columns, ...) as macros.
#include "pc/frontend/term_probe.h"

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

// How the current terminal (after newterm) shows a title: its status line
// where terminfo has one (hs, tsl, fsl, dsl), else the window title of
// terminals that terminfo marks as xterm-like (XT), whose title is saved on
// the terminal's title stack and restored at the end.
// g++ 12 at -O3 warns of overlapping copies in these string assignments that
// cannot happen; it blames the function as a whole.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
TitleControl terminal_title_control() {
    TitleControl t;
    if (tigetflag("hs") > 0 && capability("tsl")) {
        t.begin = tiparm(tigetstr("tsl"), 0);
        if (capability("fsl")) t.end = tigetstr("fsl");
        t.close = capability("dsl") ? std::string(tigetstr("dsl")) : t.begin + t.end;
    } else if (tigetflag("XT") > 0) {
        t.open = "\033[22;0t";  // push the title
        t.begin = "\033]2;";
        t.end = "\007";
        t.close = "\033[23;0t";  // pop it
    }
    return t;
}
#pragma GCC diagnostic pop

}  // namespace frontend
