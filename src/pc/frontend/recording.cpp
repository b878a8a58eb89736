/*
 * Turns successive PC text screens into terminal escape sequences and stores each visible change
 * as one timed JSON line. A tap takes the place of the installed display and key source, forwards
 * to both, and decides when the last drawn screen is handed to the recorder. There the screen is
 * reduced to a frame of what can be seen, and the encoder compares it with the frame the terminal
 * already shows. Each output builds on the ones before it, so frames must be encoded in order and
 * none of the output may be dropped.
 */
#include "pc/frontend/recording.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pc/exit.h"
#include "pc/frontend/cp437.h"
#include "pc/frontend/terminal.h"

namespace frontend {

namespace {

constexpr int ROWS = pc::SCREEN_ROWS;
constexpr int COLS = pc::SCREEN_MAX_COLS;
constexpr std::uint16_t BLANK = 0x0720;
constexpr double TAKE_INTERVAL = 0.04;  // as often as the terminal front end draws

bool is_blank(std::uint8_t ch) {
    return ch == 0x00 || ch == 0x20 || ch == 0xFF;
}

// What of a mode 7 attribute shows, as the terminal front end shows it;
// nullopt for the invisible ones (black on black).
std::optional<std::uint8_t> mono_attr(std::uint8_t attr) {
    // Examples: 70h gives reverse, 07h gives no bits, 09h gives bold and underline. The intensity
    // bit plays no part in the invisible test, so 08h is invisible too.
    const int fg = attr & 0x07, bg = (attr >> 4) & 0x07;
    std::uint8_t m = (attr & 0x08) ? MONO_BOLD : 0;
    if (bg == 7 && fg == 0) return static_cast<std::uint8_t>(m | MONO_REVERSE);
    if (bg == 0 && fg == 0) return std::nullopt;
    if (fg == 1) m |= MONO_UNDERLINE;
    return m;
}

void append_number(std::string& out, int n) {
    out += std::to_string(n);
}

}  // namespace

Frame frame_of(const pc::VideoState& v) {
    Frame f;
    f.mono = v.mode == 7;
    // Cells that are not read below keep this value: the right half in a 40-column mode, and the
    // whole screen in a graphics mode, which also has no cursor.
    f.cells.fill(f.mono ? 0x0020 : BLANK);
    if (!v.text) return f;
    for (int row = 0; row < ROWS; ++row) {
        for (int col = 0; col < v.cols && col < COLS; ++col) {
            const std::uint16_t cell = v.cell(row, col);
            std::uint8_t ch = static_cast<std::uint8_t>(cell & 0xFF);
            std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            if (f.mono) {
                const auto m = mono_attr(attr);
                if (!m) ch = 0x20;
                attr = m.value_or(0);
                // A blank shows only its underline and reverse.
                if (is_blank(ch)) attr &= MONO_UNDERLINE | MONO_REVERSE;
            } else if (is_blank(ch)) {
                // Attribute 1Eh on a blank becomes 17h, so a change of a blank's foreground alone
                // causes no output.
                attr = static_cast<std::uint8_t>((attr & 0xF0) | 0x07);
            }
            if (is_blank(ch)) ch = 0x20;
            f.cells[row * COLS + col] = static_cast<std::uint16_t>(attr << 8 | ch);
        }
    }
    // As pc::cursor_visible() has it, of this screen.
    f.cursor = (v.cursor_start & 0x20) == 0 && (v.cursor_start & 0x1F) <= (v.cursor_end & 0x1F) &&
               v.cursor_row >= 0 && v.cursor_row < ROWS && v.cursor_col >= 0 &&
               v.cursor_col < v.cols;
    if (f.cursor) {
        f.cursor_row = v.cursor_row;
        f.cursor_col = v.cursor_col;
    }
    return f;
}

// Takes positions from 0, while the terminal counts from 1 and reads a left-out number as 1: row
// 0, column 0 is ESC[H, row 4, column 0 is ESC[5H, and row 4, column 9 is ESC[5;10H.
void FrameEncoder::move_to(std::string& out, int row, int col) {
    if (row == row_ && col == col_) return;
    if (row == row_ && col_ >= 0 && col > col_) {
        // A short gap is cheaper written again than jumped, where its colours are the pen's.
        const int gap = col - col_;
        // A jump over 2 to 9 columns takes four bytes, hence the limit of 4. Rewriting from shown_
        // is correct because update() works from left to right, so the cells before col are
        // already up to date.
        bool same_pen = gap <= 4;
        for (int c = col_; same_pen && c < col; ++c)
            same_pen = (shown_.cells[row * COLS + c] >> 8) == attr_;
        if (same_pen) {
            for (int c = col_; c < col; ++c)
                append_utf8(out, cp437_to_unicode(shown_.cells[row * COLS + c] & 0xFF));
        } else {
            out += "\x1b[";
            if (gap > 1) append_number(out, gap);
            out += 'C';
        }
    } else {
        out += "\x1b[";
        if (row > 0 || col > 0) {
            append_number(out, row + 1);
            if (col > 0) {
                out += ';';
                append_number(out, col + 1);
            }
        }
        out += 'H';
    }
    row_ = row;
    col_ = col;
}

// In mono the leading 0 drops the old bits before the new ones are added. In colour only the
// changed halves are sent; the early return ensures that at least one differs, as an empty ESC[m
// would reset all colours.
void FrameEncoder::set_attr(std::string& out, std::uint8_t attr, bool mono) {
    if (attr == attr_) return;
    out += "\x1b[";
    if (mono) {
        out += '0';
        if (attr & MONO_BOLD) out += ";1";
        if (attr & MONO_UNDERLINE) out += ";4";
        if (attr & MONO_REVERSE) out += ";7";
    } else {
        // The blink bit shows as a bright background, as with blinking turned off.
        const int fg = ansi_colour(attr & 0x0F), bg = ansi_colour(attr >> 4);
        const bool fg_changed = attr_ < 0 || (attr_ & 0x0F) != (attr & 0x0F);
        const bool bg_changed = attr_ < 0 || (attr_ >> 4) != (attr >> 4);
        if (fg_changed) append_number(out, fg < 8 ? 30 + fg : 90 + fg - 8);
        if (fg_changed && bg_changed) out += ';';
        if (bg_changed) append_number(out, bg < 8 ? 40 + bg : 100 + bg - 8);
    }
    out += 'm';
    attr_ = attr;
}

std::string FrameEncoder::update(const Frame& next) {
    std::string out;
    if (!started_ || next.mono != shown_.mono) {
        // From a known state: the pen at the blank's colours, every cell blank.
        started_ = true;
        // An unknown pen makes set_attr() write both colours. They must come before the clear,
        // which erases with the current background.
        attr_ = -1;
        shown_ = Frame{};
        shown_.mono = next.mono;
        shown_.cells.fill(next.mono ? 0x0020 : BLANK);
        set_attr(out, next.mono ? 0 : 0x07, next.mono);
        out += "\x1b[H\x1b[2J";
        row_ = col_ = 0;
        cursor_shown_ = true;
    }
    for (int row = 0; row < ROWS; ++row) {
        for (int col = 0; col < COLS; ++col) {
            const std::uint16_t cell = next.cells[row * COLS + col];
            if (cell == shown_.cells[row * COLS + col]) continue;
            const std::uint8_t attr = static_cast<std::uint8_t>(cell >> 8);
            // A run of blanks of one colour is erased at once.
            int run = 1;
            if ((cell & 0xFF) == 0x20) {
                while (col + run < COLS && next.cells[row * COLS + col + run] == cell) ++run;
            }
            move_to(out, row, col);
            set_attr(out, attr, next.mono);
            const bool to_end = col + run == COLS;
            // ESC[K takes three bytes, so it pays from three blanks on; ESC[nX needs a longer run.
            // Shorter runs are written cell by cell, the rest being counted again on the next
            // pass.
            if ((to_end && run >= 3) || run >= 6) {
                // Erased with the pen's background; the cursor stays.
                if (to_end) {
                    out += "\x1b[K";
                } else {
                    out += "\x1b[";
                    append_number(out, run);
                    out += 'X';
                }
                for (int i = 0; i < run; ++i) shown_.cells[row * COLS + col + i] = cell;
                // The loop's own step adds the last one: a run of 10 at column 20 goes on at
                // column 30, while col_ stays 20 because erasing does not move the cursor.
                col += run - 1;
                continue;
            }
            append_utf8(out, cp437_to_unicode(cell & 0xFF));
            shown_.cells[row * COLS + col] = cell;
            // After the last column the terminal's cursor waits to wrap: place it anew.
            if (++col_ == COLS) row_ = col_ = -1;
        }
    }
    // Placed after all drawing, which moves the cursor, and before it is made visible. A hidden
    // cursor stays where the drawing left it.
    if (next.cursor) move_to(out, next.cursor_row, next.cursor_col);
    if (next.cursor != cursor_shown_) {
        out += next.cursor ? "\x1b[?25h" : "\x1b[?25l";
        cursor_shown_ = next.cursor;
    }
    shown_.cursor = next.cursor;
    shown_.cursor_row = next.cursor_row;
    shown_.cursor_col = next.cursor_col;
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass for control codes.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;  // UTF-8 passes as it is
        }
    }
    out += '"';
    return out;
}

bool Recorder::open(const std::string& path, std::string& why) {
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        why = std::strerror(errno);
        return false;
    }
    const std::string header = "{\"version\": 2, \"width\": 80, \"height\": 25}\n";
    out_ << header;
    bytes_ = header.size();
    return true;
}

void Recorder::frame(double seconds, const pc::VideoState& video) {
    if (!out_.is_open()) return;
    const std::string data = encoder_.update(frame_of(video));
    if (data.empty()) return;
    char time[32];
    // The loop below keeps one digit after the point: 2.000000 becomes 2.0.
    std::snprintf(time, sizeof time, "%.6f", seconds);
    // Trailing zeros say nothing: 1.500000 is 1.5.
    std::string t = time;
    while (t.size() > 1 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
    const std::string line = "[" + t + ", \"o\", " + json_string(data) + "]\n";
    out_ << line;
    // Counts what was given to the stream, which may still hold it in its buffer; a failed write
    // is reported by close().
    bytes_ += line.size();
}

bool Recorder::close(std::string& why) {
    if (!out_.is_open()) return true;
    // Closing flushes the buffer, and the stream keeps the failure of an earlier write, so one
    // test covers them all.
    out_.close();
    if (!out_) {
        why = "write failed";
        return false;
    }
    return true;
}

RecordingTap::RecordingTap(Recorder& recorder, std::optional<double> step)
    : recorder_(recorder),
      step_(step),
      display_(pc::current_display()),
      keys_(pc::current_key_source()),
      start_(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                 .count()) {
    // The former display and key source were saved by the initialisers above, so the front end
    // must be installed before the tap is made.
    pc::set_display(this);
    pc::set_key_source(this);
}

RecordingTap::~RecordingTap() {
    // Clears only what is still this tap; the former front end is not put back.
    if (pc::current_display() == this) pc::set_display(nullptr);
    if (pc::current_key_source() == this) pc::set_key_source(nullptr);
}

double RecordingTap::now() const {
    if (step_) return clock_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
               .count() -
           start_;
}

void RecordingTap::take() {
    last_take_ = now();
    dirty_ = false;
    recorder_.frame(last_take_, pc::last_drawn_screen());
}

void RecordingTap::screen_changed() {
    dirty_ = true;
    // last_take_ starts at -1, so the first change is taken at once. A change inside the interval
    // stays marked dirty for a later change or key request.
    if (!step_ && now() - last_take_ >= TAKE_INTERVAL) take();
    if (display_) display_->screen_changed();
}

std::uint16_t RecordingTap::wait_key() {
    if (dirty_) take();
    if (!keys_) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
    const std::uint16_t key = keys_->wait_key();
    // Moved on only after the key arrives: with a step of 0.5 the screen before the first key is
    // at 0 and the one before the second at 0.5.
    if (step_) clock_ += *step_;
    return key;
}

bool RecordingTap::poll_key(std::uint16_t& key) {
    // Headless, all the screens between two keys show at one time: only a
    // key taken ahead needs the screen taken first.
    if (!step_ && dirty_ && now() - last_take_ >= TAKE_INTERVAL) take();
    if (!keys_ || !keys_->poll_key(key)) return false;
    if (step_) {
        // The program has not seen the key yet, so this is still the screen before it and is
        // stamped before the clock moves.
        if (dirty_) take();
        clock_ += *step_;
    }
    return true;
}

void RecordingTap::finish() {
    // Needs no dirty test, since an unchanged screen encodes to nothing and adds no event.
    take();
}

}  // namespace frontend
