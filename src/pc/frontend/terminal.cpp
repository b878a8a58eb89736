#include "pc/frontend/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/exit.h"
#include "pc/frontend/cp437.h"
#include "pc/frontend/term_probe.h"
#include "pc/kernel/kernel.h"

namespace frontend {

namespace {

constexpr int NEED_COLS = 80;
constexpr int NEED_ROWS = 25;
// The status of a run left from a terminal too small to show it: that of an interrupt.
constexpr int QUIT_STATUS = 130;
// ncurses waits this long after an Esc for the rest of a key sequence; its
// default of a second makes Esc feel dead.
constexpr int ESC_DELAY_MS = 25;
// While the program draws without waiting (a copy in progress), the terminal
// is brought up to date at most this often.
constexpr auto DRAW_INTERVAL = std::chrono::milliseconds(40);
// The clock is read once per this many screen changes: a scrolling window
// makes thousands of BIOS calls a second, and a clock read costs more than one.
constexpr unsigned CHANGES_PER_CLOCK_READ = 256;

const int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

class Terminal : public pc::Display, public pc::KeySource {
  public:
    TerminalOpen open(std::string& why);
    void close();
    void give_back();  // also from signal handlers

    void screen_changed() override;
    std::uint16_t wait_key() override;
    bool poll_key(std::uint16_t& key) override;

  private:
    void take();
    void draw();
    bool draw_due() const { return std::chrono::steady_clock::now() - last_draw_ >= DRAW_INTERVAL; }
    void draw_too_small();
    void draw_status_line();
    void show_title();
    attr_t cell_attrs(std::uint8_t attr, short& pair, bool& invisible);
    short colour_pair(int fg, int bg);
    // One key from the terminal; false when none (with wait off) or one that
    // the front end handled itself.
    bool next_key(bool wait, std::uint16_t& key);
    void machine_menu();

    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    SCREEN* screen_ = nullptr;
    bool taken_ = false;
    bool dirty_ = true;
    unsigned changes_ = 0;  // since the clock was last read
    std::chrono::steady_clock::time_point last_draw_{};
    // What the terminal shows of the program's screen, cell for cell, so that
    // a draw hands ncurses only the cells that changed since the last one.
    // Invalid after anything else drew over the screen or cleared it.
    std::array<std::uint16_t, pc::SCREEN_ROWS * NEED_COLS> drawn_{};
    bool drawn_valid_ = false;
    std::uint8_t drawn_mode_ = 0;
    std::vector<short> pairs_;  // (fg * 16 + bg) -> pair, 0 when not made yet
    TitleControl title_;
    std::string title_shown_;  // empty: the title is the terminal's own
    short next_pair_ = 1;
    struct sigaction old_actions_[sizeof(SIGNALS) / sizeof(SIGNALS[0])] = {};
};

// Display columns of UTF-8 text: one a character, as host file names and the
// code page's glyphs take.
std::size_t columns(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string pad(std::string s, std::size_t width) {
    const std::size_t n = columns(s);
    if (n < width) s.append(width - n, ' ');
    return s;
}

// The last width columns of s, "..." in front when something was cut.
std::string cut_left(const std::string& s, std::size_t width) {
    if (columns(s) <= width) return s;
    if (width <= 3) return std::string(width, '.');
    std::size_t start = s.size(), kept = 0;
    while (start > 0 && kept < width - 3) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) ++kept;
    }
    return "..." + s.substr(start);
}

// A host path as text to show: control characters (which a terminal would
// obey, in a title too) become '?'.
std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return s;
}

// Text of the PC's character set (a volume label) in UTF-8.
std::string dos_text(const std::string& s) {
    std::string out;
    for (char c : s) append_utf8(out, cp437_to_unicode(static_cast<std::uint8_t>(c)));
    return out;
}

Terminal g_terminal;
bool g_installed = false;
volatile std::sig_atomic_t g_in_signal = 0;

void on_signal(int sig) {
    if (!g_in_signal) {
        g_in_signal = 1;
        g_terminal.give_back();
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

TerminalOpen Terminal::open(std::string& why) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !isatty(fd)) {
        if (fd >= 0) ::close(fd);
        why = "no terminal to run on";
        return TerminalOpen::absent;
    }
    if (!terminal_can_address_cursor(fd, why)) {
        ::close(fd);
        return TerminalOpen::unusable;
    }
    const int fd2 = dup(fd);
    in_ = fdopen(fd, "r");
    out_ = fd2 >= 0 ? fdopen(fd2, "w") : nullptr;
    if (!in_ || !out_) {
        why = "cannot open the terminal";
        close();
        return TerminalOpen::absent;
    }
    return TerminalOpen::ready;
}

void Terminal::take() {
    if (taken_ || !in_) return;
    // Wide glyphs need a UTF-8 locale; a bare C locale gets the C.UTF-8 one.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    set_escdelay(ESC_DELAY_MS);
    screen_ = newterm(nullptr, out_, in_);
    if (!screen_) return;
    set_term(screen_);
    taken_ = true;
    raw();  // Ctrl+C, Ctrl+S and the like are keys of the program
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    if (has_colors()) {
        start_color();
        pairs_.assign(16 * 16, 0);
        next_pair_ = 1;
    }
    title_ = terminal_title_control();
    title_shown_.clear();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i)
        sigaction(SIGNALS[i], &sa, &old_actions_[i]);
    dirty_ = true;
    drawn_valid_ = false;
    draw();
}

void Terminal::give_back() {
    if (!taken_) return;
    taken_ = false;
    curs_set(1);
    endwin();
    if (!title_shown_.empty() && out_) {
        // write(2): this runs in signal handlers too.
        const std::string& s = title_.close;
        for (std::size_t done = 0; done < s.size();) {
            const ssize_t n = ::write(fileno(out_), s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        title_shown_.clear();
    }
}

void Terminal::close() {
    if (taken_) {
        give_back();
        for (std::size_t i = 0; i < sizeof(SIGNALS) / sizeof(SIGNALS[0]); ++i)
            sigaction(SIGNALS[i], &old_actions_[i], nullptr);
    }
    if (screen_) {
        delscreen(screen_);
        screen_ = nullptr;
    }
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    in_ = out_ = nullptr;
    pairs_.clear();
}

void Terminal::screen_changed() {
    if (!taken_ && pc::video().mode_sets > 0) take();
    if (!taken_) return;
    dirty_ = true;
    if (++changes_ < CHANGES_PER_CLOCK_READ) return;
    changes_ = 0;
    if (draw_due()) draw();
}

short Terminal::colour_pair(int fg, int bg) {
    if (pairs_.empty()) return 0;
    short& p = pairs_[fg * 16 + bg];
    if (p == 0) {
        if (next_pair_ >= COLOR_PAIRS) return 0;  // the terminal has no more: default colours
        p = next_pair_++;
        init_pair(p, static_cast<short>(fg), static_cast<short>(bg));
    }
    return p;
}

attr_t Terminal::cell_attrs(std::uint8_t attr, short& pair, bool& invisible) {
    pair = 0;
    invisible = false;
    const int fg = attr & 0x0F, bg = (attr >> 4) & 0x0F;
    if (pc::video().mode == 7) {
        // Monochrome: the attribute picks intensity, underline or reverse only.
        const int fg3 = fg & 7, bg3 = bg & 7;
        attr_t a = (fg & 8) ? A_BOLD : A_NORMAL;
        if (bg3 == 7 && fg3 == 0) return a | A_REVERSE;
        if (bg3 == 0 && fg3 == 0) {
            invisible = true;
            return A_NORMAL;
        }
        if (fg3 == 1) a |= A_UNDERLINE;
        return a;
    }
    if (pairs_.empty()) {
        // No colours at all: light on dark or dark on light.
        attr_t a = (fg & 8) ? A_BOLD : A_NORMAL;
        if ((bg & 7) > (fg & 7)) a |= A_REVERSE;
        return a;
    }
    if (COLORS >= 16) {
        // The blink bit shows as a bright background, as with blinking turned off.
        pair = colour_pair(ansi_colour(fg), ansi_colour(bg));
        return A_NORMAL;
    }
    pair = colour_pair(ansi_colour(fg & 7), ansi_colour(bg & 7));
    return (fg & 8) ? A_BOLD : A_NORMAL;
}

void Terminal::draw_too_small() {
    drawn_valid_ = false;
    erase();
    const std::string msg =
        "instkel needs a terminal of at least 80 columns and 25 rows; this one has " +
        std::to_string(COLS) + "x" + std::to_string(LINES) +
        ". Please enlarge it, or press Esc to quit.";
    int row = 0;
    for (std::size_t i = 0; i < msg.size() && row < LINES;
         i += static_cast<std::size_t>(COLS), ++row)
        mvaddnstr(row, 0, msg.c_str() + i, COLS);
    curs_set(0);
    refresh();
}

void Terminal::draw_status_line() {
    const std::string line = machine_status();
    attrset(A_REVERSE);
    mvaddnstr(NEED_ROWS, 0, line.c_str(), COLS);
    for (int c = static_cast<int>(columns(line)); c < COLS; ++c) addch(' ');
    attrset(A_NORMAL);
}

// With no row under the screen the title tells what the status line would.
void Terminal::show_title() {
    if (title_.begin.empty() || !out_) return;
    const std::string text = "instkel  " + machine_status();
    if (text == title_shown_) return;
    if (title_shown_.empty()) std::fputs(title_.open.c_str(), out_);
    std::fputs((title_.begin + text + title_.end).c_str(), out_);
    std::fflush(out_);
    title_shown_ = text;
}

void Terminal::draw() {
    if (!taken_) return;
    dirty_ = false;
    last_draw_ = std::chrono::steady_clock::now();
    if (LINES < NEED_ROWS || COLS < NEED_COLS) {
        draw_too_small();
        return;
    }
    const pc::VideoState& v = pc::video();
    // The mode decides what an attribute looks like (mode 7 is monochrome).
    const bool all = !drawn_valid_ || drawn_mode_ != v.mode;
    drawn_valid_ = true;
    drawn_mode_ = v.mode;
    for (int row = 0; row < NEED_ROWS; ++row) {
        for (int col = 0; col < NEED_COLS; ++col) {
            std::uint16_t cell = 0x0720;
            if (v.text && col < v.cols) cell = v.cell(row, col);
            std::uint16_t& shown = drawn_[static_cast<std::size_t>(row * NEED_COLS + col)];
            if (!all && shown == cell) continue;
            shown = cell;
            short pair = 0;
            bool invisible = false;
            const attr_t a = cell_attrs(static_cast<std::uint8_t>(cell >> 8), pair, invisible);
            wchar_t wch[2] = {
                static_cast<wchar_t>(invisible ? U' ' : cp437_to_unicode(cell & 0xFF)), 0};
            cchar_t cc;
            setcchar(&cc, wch, a, pair, nullptr);
            mvadd_wch(row, col, &cc);
        }
    }
    for (int row = NEED_ROWS; row < LINES; ++row) {
        move(row, 0);
        clrtoeol();
    }
    if (LINES > NEED_ROWS) draw_status_line();
    if (pc::cursor_visible() && v.cursor_row < NEED_ROWS && v.cursor_col < v.cols) {
        curs_set(1);
        move(v.cursor_row, v.cursor_col);
    } else {
        curs_set(0);
    }
    refresh();
    if (LINES == NEED_ROWS) show_title();
}

bool Terminal::next_key(bool wait, std::uint16_t& key) {
    timeout(wait ? -1 : 0);
    wint_t ch = 0;
    const int rc = wget_wch(stdscr, &ch);
    if (rc == ERR) return false;
    const bool too_small = LINES < NEED_ROWS || COLS < NEED_COLS;
    if (rc == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
            dirty_ = true;
            drawn_valid_ = false;
            return false;
        }
        if (too_small) return false;
        if (ch == static_cast<wint_t>(KEY_F(12))) {
            machine_menu();
            return false;
        }
        const auto k = bios_key_for_curses_key(static_cast<int>(ch));
        if (!k) return false;
        key = *k;
        return true;
    }
    if (too_small) {
        // The program cannot be seen, so its keys are not passed on; but
        // Ctrl+C or an Esc alone (not the start of an Alt key) ends the run,
        // as a shell's interrupt would.
        if (ch == 0x03) throw pc::ProgramExit{QUIT_STATUS};
        if (ch == 0x1B) {
            timeout(0);
            wint_t next = 0;
            if (wget_wch(stdscr, &next) == ERR) throw pc::ProgramExit{QUIT_STATUS};
        }
        return false;
    }
    if (ch == 0x1B) {
        // Alt+key arrives as Esc and the key at once; an Esc alone has nothing behind it.
        timeout(0);
        wint_t next = 0;
        const int rc2 = wget_wch(stdscr, &next);
        if (rc2 == OK) {
            if (const auto alt = bios_key_for_char(static_cast<char32_t>(next), true)) {
                key = *alt;
                return true;
            }
            unget_wch(static_cast<wchar_t>(next));
        } else if (rc2 == KEY_CODE_YES) {
            ungetch(static_cast<int>(next));
        }
    }
    const auto k = bios_key_for_char(static_cast<char32_t>(ch), false);
    if (!k) return false;
    key = *k;
    return true;
}

std::uint16_t Terminal::wait_key() {
    take();
    if (!taken_) throw std::runtime_error("the terminal could not be set up");
    for (;;) {
        if (dirty_) draw();
        std::uint16_t key = 0;
        if (next_key(true, key)) return key;
    }
}

bool Terminal::poll_key(std::uint16_t& key) {
    if (!taken_) return false;
    // A program that polls between files draws between the polls: the
    // terminal catches up at the draw interval, and at once when it waits.
    if (dirty_ && draw_due()) draw();
    const bool got = next_key(false, key);
    timeout(-1);
    if (dirty_ && draw_due()) draw();
    return got;
}

// F12: change diskettes while the program runs. Drawn over the program's
// screen, which is drawn again from the BIOS's cells when the menu closes.
void Terminal::machine_menu() {
    struct Item {
        std::string text;
        char drive = 0;
        int action = 0;  // 0 heading, 1 insert medium `index`, 2 new medium, 3 eject
        std::size_t index = 0;
    };
    int selected = -1;
    for (;;) {
        // Over the program's 80 x 25 screen, which a larger terminal shows at its top left.
        const int area_rows = std::min(LINES, 25), area_cols = std::min(COLS, 80);
        const int width = std::min(area_cols, 76);
        const std::size_t text_width = static_cast<std::size_t>(std::max(1, width - 4));
        std::vector<Item> items;
        const std::vector<char> drives = pc::floppy_drives();
        if (drives.empty()) items.push_back({"This machine has no floppy drives.", 0, 0, 0});
        for (char d : drives) {
            items.push_back({std::string("Drive ") + d + ":", d, 0, 0});
            const auto& media = pc::media_list(d);
            const auto ins = pc::inserted_medium(d);
            for (std::size_t i = 0; i < media.size(); ++i)
                items.push_back({machine_menu_entry(i + 1, media.size(), ins && *ins == i,
                                                    pc::medium_label(d, i), media[i], text_width,
                                                    ins && *ins == i && pc::medium_in_use(d)),
                                 d, 1, i});
            items.push_back({pad("   Insert a new blank medium", text_width), d, 2, 0});
            items.push_back({pad("   Eject", text_width), d, 3, 0});
        }
        auto selectable = [&](int i) {
            return i >= 0 && i < static_cast<int>(items.size()) && items[i].action != 0;
        };
        if (selected < 0) {
            // Open on the medium that is in the first drive.
            for (int i = 0; i < static_cast<int>(items.size()); ++i) {
                const auto ins =
                    items[i].drive ? pc::inserted_medium(items[i].drive) : std::nullopt;
                if (items[i].action == 1 && ins && *ins == items[i].index) {
                    selected = i;
                    break;
                }
            }
        }
        if (!selectable(selected)) {
            selected = -1;
            for (int i = 0; i < static_cast<int>(items.size()); ++i)
                if (selectable(i)) {
                    selected = i;
                    break;
                }
        }

        const int body = std::max(1, std::min(static_cast<int>(items.size()), area_rows - 6));
        const int height = body + 4;
        WINDOW* w = newwin(height, width, std::max(0, (area_rows - height) / 2),
                           std::max(0, (area_cols - width) / 2));
        if (!w) return;
        keypad(w, TRUE);
        int top = 0;
        if (selected >= 0) {
            if (selected < top) top = selected;
            if (selected >= top + body) top = selected - body + 1;
        }
        werase(w);
        box(w, 0, 0);
        mvwaddstr(w, 0, 2, " Machine ");
        for (int r = 0; r < body && top + r < static_cast<int>(items.size()); ++r) {
            const Item& it = items[top + r];
            if (top + r == selected) wattron(w, A_REVERSE);
            mvwaddstr(w, 1 + r, 2,
                      it.text.c_str());  // made to fit: a count of bytes would cut UTF-8
            wattroff(w, A_REVERSE);
        }
        mvwaddnstr(w, height - 2, 2, "Up/Down: choose   Enter: do it   Esc: back to the program",
                   width - 4);
        curs_set(0);
        wrefresh(w);

        wint_t ch = 0;
        wtimeout(w, -1);
        const int rc = wget_wch(w, &ch);
        delwin(w);
        touchwin(stdscr);
        if (rc == ERR) continue;
        if (rc == KEY_CODE_YES && ch == KEY_RESIZE) {
            drawn_valid_ = false;
            draw();
            continue;
        }
        const bool esc = rc == OK && ch == 0x1B;
        if (esc || (rc == KEY_CODE_YES && ch == static_cast<wint_t>(KEY_F(12)))) break;
        if (rc == KEY_CODE_YES && ch == KEY_UP) {
            for (int i = selected - 1; i >= 0; --i)
                if (selectable(i)) {
                    selected = i;
                    break;
                }
        } else if (rc == KEY_CODE_YES && ch == KEY_DOWN) {
            for (int i = selected + 1; i < static_cast<int>(items.size()); ++i)
                if (selectable(i)) {
                    selected = i;
                    break;
                }
        } else if ((rc == OK && (ch == '\r' || ch == '\n')) ||
                   (rc == KEY_CODE_YES && ch == KEY_ENTER)) {
            if (selected < 0) continue;
            const Item& it = items[selected];
            if (it.action == 1) {
                pc::insert_medium(it.drive, it.index);
            } else if (it.action == 2) {
                pc::insert_new_medium(it.drive);  // appends it to the list and inserts it
            } else if (it.action == 3) {
                pc::eject_medium(it.drive);
            }
            draw();  // the status line (or the title) shows the change
        }
    }
    dirty_ = true;
    drawn_valid_ = false;
    draw();
}

}  // namespace

std::string machine_menu_entry(std::size_t number, std::size_t count, bool inserted,
                               const std::optional<std::string>& label, const std::string& path,
                               std::size_t width, bool in_use) {
    std::string number_text = std::to_string(number);
    const std::size_t digits = std::to_string(std::max(count, number)).size();
    number_text.insert(0, digits - number_text.size(), ' ');
    std::string line = (inserted ? " * " : "   ") + number_text + "  ";
    // Labels are at most 11 characters of the PC's character set.
    const std::string shown_label = in_use ? "(in use)" : label ? dos_text(*label) : "(no label)";
    line += pad(shown_label, 11);
    line += "  ";
    const std::size_t used = columns(line);
    if (used >= width) return cut_left(line, width);  // no room for the path at all
    return line + pad(cut_left(printable(path), width - used), width - used);
}

std::string machine_status() {
    std::string line;
    for (char d : pc::floppy_drives()) {
        line += d;
        line += ": ";
        const auto& media = pc::media_list(d);
        const auto ins = pc::inserted_medium(d);
        if (ins && *ins < media.size()) {
            if (const auto label = pc::medium_label(d, *ins)) {
                line += dos_text(*label);
                line += ' ';
            }
            const std::string& path = media[*ins];
            const std::size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
            std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
            if (name.size() > 1 && name.back() == '/') name.pop_back();
            line += printable(name);
            if (pc::medium_in_use(d)) line += " in use elsewhere";
            line += " (";
            line += std::to_string(*ins + 1);
            line += " of ";
            line += std::to_string(media.size());
            line += ')';
        } else {
            line += "empty";
        }
        line += "   ";
    }
    line += "F12: machine menu";
    return line;
}

TerminalOpen terminal_open(std::string& why) {
    if (g_installed) return TerminalOpen::ready;
    const TerminalOpen result = g_terminal.open(why);
    if (result != TerminalOpen::ready) return result;
    g_installed = true;
    pc::set_display(&g_terminal);
    pc::set_key_source(&g_terminal);
    return result;
}

void terminal_close() {
    if (!g_installed) return;
    g_installed = false;
    pc::set_display(nullptr);
    pc::set_key_source(nullptr);
    g_terminal.close();
}

int ansi_colour(int bios_colour) {
    // BIOS: black blue green cyan red magenta brown light-grey; ANSI: black red green yellow blue
    // magenta cyan white.
    static constexpr int TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return TO_ANSI[bios_colour & 7] + (bios_colour & 8);
}

std::optional<std::uint16_t> bios_key_for_curses_key(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(12)) {
        std::string name = "F";
        name += std::to_string(key - KEY_F(0));
        return pc::key_by_name(name);
    }
    // Many terminals report Shift+F1..F12 as F13..F24.
    if (key >= KEY_F(13) && key <= KEY_F(22))
        return static_cast<std::uint16_t>((0x54 + key - KEY_F(13)) << 8);
    if (key == KEY_F(23)) return std::uint16_t{0x8700};
    if (key == KEY_F(24)) return std::uint16_t{0x8800};
    switch (key) {
        case KEY_UP:
            return pc::key_by_name("Up");
        case KEY_DOWN:
            return pc::key_by_name("Down");
        case KEY_LEFT:
            return pc::key_by_name("Left");
        case KEY_RIGHT:
            return pc::key_by_name("Right");
        case KEY_HOME:
        case KEY_A1:
            return pc::key_by_name("Home");
        case KEY_END:
        case KEY_C1:
            return pc::key_by_name("End");
        case KEY_PPAGE:
        case KEY_A3:
            return pc::key_by_name("PgUp");
        case KEY_NPAGE:
        case KEY_C3:
            return pc::key_by_name("PgDn");
        case KEY_IC:
            return pc::key_by_name("Ins");
        case KEY_DC:
            return pc::key_by_name("Del");
        case KEY_BACKSPACE:
            return pc::key_by_name("Backspace");
        case KEY_ENTER:
            return pc::key_by_name("Enter");
        case KEY_BTAB:
            return std::uint16_t{0x0F00};  // Shift+Tab
        default:
            return std::nullopt;
    }
}

std::optional<std::uint16_t> bios_key_for_char(char32_t c, bool alt) {
    if (alt) {
        if (c < 0x80 && std::isalpha(static_cast<int>(c))) {
            const char name[] = {
                'A', 'l', 't', '+', static_cast<char>(std::toupper(static_cast<int>(c))), 0};
            return pc::key_by_name(name);
        }
        if (c >= '1' && c <= '9') return static_cast<std::uint16_t>((0x78 + c - '1') << 8);
        if (c == '0') return std::uint16_t{0x8100};
        return std::nullopt;
    }
    switch (c) {
        case '\r':
        case '\n':
            return pc::key_by_name("Enter");
        case '\t':
            return pc::key_by_name("Tab");
        case 0x08:
        case 0x7F:
            return pc::key_by_name("Backspace");
        case 0x1B:
            return pc::key_by_name("Esc");
        case 0x00:
            return std::uint16_t{0x0300};  // Ctrl+@
        case 0x1C:
            return std::uint16_t{0x2B1C};  // Ctrl+Backslash
        case 0x1D:
            return std::uint16_t{0x1B1D};  // Ctrl+]
        case 0x1E:
            return std::uint16_t{0x071E};  // Ctrl+^
        case 0x1F:
            return std::uint16_t{0x0C1F};  // Ctrl+_
        default:
            break;
    }
    if (c >= 0x01 && c <= 0x1A) {
        const char name[] = {'C', 't', 'r', 'l', '+', static_cast<char>('A' + c - 1), 0};
        return pc::key_by_name(name);
    }
    if (c >= 0x20 && c < 0x7F) return pc::key_for_char(static_cast<unsigned char>(c));
    // A character of the code page's upper half comes as the BIOS gives
    // characters typed with Alt and the keypad: no scan code.
    for (int code = 0x80; code < 0x100; ++code)
        if (cp437_to_unicode(static_cast<std::uint8_t>(code)) == c)
            return static_cast<std::uint16_t>(code);
    return std::nullopt;
}

}  // namespace frontend
