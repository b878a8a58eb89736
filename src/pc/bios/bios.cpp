// INT 10h (page 0) over a virtual text screen and INT 16h over a key buffer.
#include "pc/bios/bios.h"

#include <deque>

#include "pc/exit.h"

namespace pc {

namespace {

constexpr std::uint16_t BLANK_CELL = 0x0720;  // a blank with attribute 07h

struct ModeInfo {
    std::uint8_t mode;
    int cols;
    bool text;
};

// Graphics modes report their text columns through 0Fh but show no text here.
constexpr ModeInfo MODES[] = {
    {0x00, 40, true},  {0x01, 40, true},  {0x02, 80, true},  {0x03, 80, true},  {0x04, 40, false},
    {0x05, 40, false}, {0x06, 80, false}, {0x07, 80, true},  {0x0D, 40, false}, {0x0E, 80, false},
    {0x10, 80, false}, {0x12, 80, false}, {0x13, 40, false},
};

struct Bios {
    VideoState video;
    VideoState before_mode_set;       // the screen the last mode set cleared, if drawn on
    bool drawn_since_mode_set = false;
    std::deque<std::uint16_t> keys;
    bool recording = false;
    std::vector<BiosCall> calls;
    Display* display = nullptr;
    KeySource* source = nullptr;
};

Bios& bios() {
    static Bios state;
    return state;
}

const ModeInfo* find_mode(std::uint8_t mode) {
    for (const ModeInfo& m : MODES) {
        if (m.mode == mode) return &m;
    }
    return nullptr;
}

void set_mode(VideoState& v, const ModeInfo& m) {
    v.mode = m.mode;
    v.cols = m.cols;
    v.text = m.text;
    v.cells.fill(BLANK_CELL);
    v.cursor_row = 0;
    v.cursor_col = 0;
    v.cursor_start = 6;
    v.cursor_end = 7;
}

void notify() {
    if (bios().display) bios().display->screen_changed();
}

void record(std::uint8_t interrupt, const Regs& r) {
    Bios& b = bios();
    if (b.recording) b.calls.push_back({interrupt, r});
}

// AH = 09h: CX cells from the cursor on, row after row as video memory lies,
// never past the last cell of the screen. The cursor stays where it is.
void write_repeated(VideoState& v, std::uint8_t ch, std::uint8_t attr, std::uint16_t count) {
    if (!v.text) return;
    if (v.cursor_row < 0 || v.cursor_row >= SCREEN_ROWS || v.cursor_col < 0 ||
        v.cursor_col >= v.cols)
        return;
    const std::uint16_t cell = static_cast<std::uint16_t>(attr << 8 | ch);
    int row = v.cursor_row, col = v.cursor_col;
    for (std::uint16_t i = 0; i < count && row < SCREEN_ROWS; ++i) {
        v.cells[row * SCREEN_MAX_COLS + col] = cell;
        if (++col == v.cols) {
            col = 0;
            ++row;
        }
    }
}

}  // namespace

const VideoState& video() {
    return bios().video;
}

const VideoState& last_drawn_screen() {
    const Bios& b = bios();
    return b.drawn_since_mode_set || b.video.mode_sets == 0 ? b.video : b.before_mode_set;
}

bool cursor_visible() {
    const VideoState& v = bios().video;
    return v.text && (v.cursor_start & 0x20) == 0 &&
           (v.cursor_start & 0x1F) <= (v.cursor_end & 0x1F);
}

void bios_reset(std::uint8_t start_mode) {
    Bios& b = bios();
    b = Bios{};
    const ModeInfo* m = find_mode(start_mode);
    set_mode(b.video, m ? *m : *find_mode(3));
}

bool video_mode_known(std::uint8_t mode) {
    return find_mode(mode) != nullptr;
}

void bios_record(bool on) {
    bios().recording = on;
}
const std::vector<BiosCall>& bios_calls() {
    return bios().calls;
}
void bios_clear_calls() {
    bios().calls.clear();
}
void set_display(Display* display) {
    bios().display = display;
}
void set_key_source(KeySource* source) {
    bios().source = source;
}
Display* current_display() {
    return bios().display;
}
KeySource* current_key_source() {
    return bios().source;
}
void key_push(std::uint16_t key) {
    bios().keys.push_back(key);
}
std::size_t keys_buffered() {
    return bios().keys.size();
}

void int10(Regs& r) {
    record(0x10, r);
    VideoState& v = bios().video;
    switch (r.ah()) {
        case 0x00: {
            // An unknown mode leaves the screen as it was, as a BIOS without it does.
            const ModeInfo* m = find_mode(r.al() & 0x7F);
            if (!m) return;
            // Two mode sets with nothing drawn between keep the screen before both.
            if (bios().drawn_since_mode_set) bios().before_mode_set = v;
            bios().drawn_since_mode_set = false;
            set_mode(v, *m);
            ++v.mode_sets;
            notify();
            return;
        }
        case 0x01:
            v.cursor_start = r.ch();
            bios().drawn_since_mode_set = true;
            v.cursor_end = r.cl();
            notify();
            return;
        case 0x02:
            if (r.bh() != 0) return;  // only page 0 exists
            v.cursor_row = r.dh();
            bios().drawn_since_mode_set = true;
            v.cursor_col = r.dl();
            notify();
            return;
        case 0x09:
            if (r.bh() != 0) return;
            write_repeated(v, r.al(), r.bl(), r.cx);
            bios().drawn_since_mode_set = true;
            notify();
            return;
        case 0x0F:
            r.set_al(v.mode);
            r.set_ah(static_cast<std::uint8_t>(v.cols));
            r.set_bh(0);
            return;
        default:
            return;
    }
}

void int16(Regs& r) {
    record(0x16, r);
    Bios& b = bios();
    switch (r.ah()) {
        case 0x00:
        case 0x10: {
            if (!b.keys.empty()) {
                r.ax = b.keys.front();
                b.keys.pop_front();
                return;
            }
            if (!b.source) throw ProgramExit{EXIT_KEYS_EXHAUSTED};
            r.ax = b.source->wait_key();
            return;
        }
        case 0x01:
        case 0x11: {
            std::uint16_t key = 0;
            if (b.keys.empty() && b.source && b.source->poll_key(key)) b.keys.push_back(key);
            if (b.keys.empty()) {
                r.zero = true;
                return;
            }
            r.zero = false;
            r.ax = b.keys.front();
            return;
        }
        default:
            return;
    }
}

}  // namespace pc
