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
    std::deque<std::uint16_t> keys;
    std::vector<BiosCall> calls;
    KeySource* source = nullptr;
};

Bios& bios() {
    static Bios state;
    return state;
}

// What every INT 10h call touches lives at namespace scope, constant-initialised:
// a call is then a few loads and stores, with no guard of a function-local static.
constinit VideoState g_video{};
constinit bool g_drawn_since_mode_set = false;
constinit bool g_recording = false;
constinit Display* g_display = nullptr;
// The screen the last mode set cleared, if drawn on; touched at mode sets only.
constinit VideoState g_before_mode_set{};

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
    if (g_display) g_display->screen_changed();
}

void record(std::uint8_t interrupt, const Regs& r) {
    if (g_recording) [[unlikely]]
        bios().calls.push_back({interrupt, r});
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
    return g_video;
}

const VideoState& last_drawn_screen() {
    return g_drawn_since_mode_set || g_video.mode_sets == 0 ? g_video : g_before_mode_set;
}

bool cursor_visible() {
    const VideoState& v = g_video;
    return v.text && (v.cursor_start & 0x20) == 0 &&
           (v.cursor_start & 0x1F) <= (v.cursor_end & 0x1F);
}

void bios_reset(std::uint8_t start_mode) {
    bios() = Bios{};
    g_video = VideoState{};
    g_before_mode_set = VideoState{};
    g_drawn_since_mode_set = false;
    g_recording = false;
    g_display = nullptr;
    const ModeInfo* m = find_mode(start_mode);
    set_mode(g_video, m ? *m : *find_mode(3));
}

bool video_mode_known(std::uint8_t mode) {
    return find_mode(mode) != nullptr;
}

void bios_record(bool on) {
    g_recording = on;
}
const std::vector<BiosCall>& bios_calls() {
    return bios().calls;
}
void bios_clear_calls() {
    bios().calls.clear();
}
void set_display(Display* display) {
    g_display = display;
}
void set_key_source(KeySource* source) {
    bios().source = source;
}
Display* current_display() {
    return g_display;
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

namespace {

void int10_all(Regs& r) {
    record(0x10, r);
    VideoState& v = g_video;
    switch (r.ah()) {
        case 0x00: {
            // An unknown mode leaves the screen as it was, as a BIOS without it does.
            const ModeInfo* m = find_mode(r.al() & 0x7F);
            if (!m) return;
            // Two mode sets with nothing drawn between keep the screen before both.
            if (g_drawn_since_mode_set) g_before_mode_set = v;
            g_drawn_since_mode_set = false;
            set_mode(v, *m);
            ++v.mode_sets;
            notify();
            return;
        }
        case 0x01:
            v.cursor_start = r.ch();
            g_drawn_since_mode_set = true;
            v.cursor_end = r.cl();
            notify();
            return;
        case 0x02:
            if (r.bh() != 0) return;  // only page 0 exists
            v.cursor_row = r.dh();
            g_drawn_since_mode_set = true;
            v.cursor_col = r.dl();
            notify();
            return;
        case 0x09:
            if (r.bh() != 0) return;
            write_repeated(v, r.al(), r.bl(), r.cx);
            g_drawn_since_mode_set = true;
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

}  // namespace

void int10(Regs& r) {
    // A window's text and every scroll of a progress window come as thousands
    // of these two: the cursor set on page 0, one cell written at it. Each is
    // a store or two into the screen, ahead of the general dispatch.
    if (!g_recording) [[likely]] {
        const unsigned ah = r.ax >> 8;
        if (ah == 0x02 && (r.bx >> 8) == 0) {
            g_video.cursor_row = r.dx >> 8;
            g_video.cursor_col = r.dx & 0xFF;
            g_drawn_since_mode_set = true;
            notify();
            return;
        }
        VideoState& v = g_video;
        if (ah == 0x09 && r.cx == 1 && (r.bx >> 8) == 0 && v.text &&
            static_cast<unsigned>(v.cursor_row) < static_cast<unsigned>(SCREEN_ROWS) &&
            static_cast<unsigned>(v.cursor_col) < static_cast<unsigned>(v.cols)) {
            v.cells[v.cursor_row * SCREEN_MAX_COLS + v.cursor_col] =
                static_cast<std::uint16_t>((r.bx & 0xFF) << 8 | (r.ax & 0xFF));
            g_drawn_since_mode_set = true;
            notify();
            return;
        }
    }
    int10_all(r);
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
