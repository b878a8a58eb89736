#include "screen/video.h"

#include "pc/regs.h"

VideoLayer video_layer;

void video_layer_reset() {
    video_layer = VideoLayer{};
}

namespace {

void set_mode(std::uint8_t mode) {
    pc::Regs r;
    r.set_ah(0x00);
    r.set_al(mode);
    pc::int10(r);
    // A mode set brings back the BIOS's default cursor.
    video_layer.cursor_visible = true;
}

}  // namespace

void text_mode_begin() {
    pc::Regs r;
    r.set_ah(0x0F);
    pc::int10(r);
    video_layer.saved_mode = r.al();
    std::uint8_t working;
    switch (video_layer.saved_mode) {
        case 0:
        case 2:
            working = 2;
            break;
        case 7:
            working = 7;
            break;
        default:
            working = 3;
            break;  // colour text, also for graphics and 40-column modes
    }
    set_mode(working);
}

void text_mode_end() {
    // The mode set clears the screen, so a pending run would be lost anyway.
    video_layer.run_next = 0;
    set_mode(video_layer.saved_mode);
}

void put_cell(Cell cell, int row, int column) {
    const auto p = static_cast<std::uint16_t>(row * 256 + column);
    if (video_layer.run_next != 0) {
        if (p == video_layer.run_next && cell == video_layer.run_cell) {
            ++video_layer.run_next;
            return;
        }
        flush_cells();
    }
    video_layer.run_start = p;
    video_layer.run_next = static_cast<std::uint16_t>(p + 1);
    video_layer.run_cell = cell;
}

void flush_cells() {
    if (video_layer.run_next == 0) return;
    hide_cursor();
    pc::Regs pos;
    pos.set_ah(0x02);
    pos.set_bh(0);
    pos.dx = video_layer.run_start;  // DH row, DL column: the position word itself
    pc::int10(pos);
    pc::Regs wr;
    wr.set_ah(0x09);
    wr.set_al(static_cast<std::uint8_t>(video_layer.run_cell & 0xFF));
    wr.set_bh(0);
    wr.set_bl(static_cast<std::uint8_t>(video_layer.run_cell >> 8));
    wr.cx = static_cast<std::uint16_t>(video_layer.run_next - video_layer.run_start);
    pc::int10(wr);
    video_layer.run_next = 0;
}

void hide_cursor() {
    if (!video_layer.cursor_visible) return;
    pc::Regs r;
    r.set_ah(0x01);
    r.set_ch(0x0F);  // start line below end line: no cursor on screen
    r.set_cl(0x00);
    pc::int10(r);
    video_layer.cursor_visible = false;
}

std::int16_t read_key() {
    pc::Regs r;
    r.set_ah(0x00);
    pc::int16(r);
    if (r.al() != 0) return static_cast<std::int16_t>(r.al());
    return static_cast<std::int16_t>(r.ax);
}

int key_waiting() {
    pc::Regs r;
    r.set_ah(0x01);
    pc::int16(r);
    return r.zero ? 0 : 1;
}
