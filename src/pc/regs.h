// The register block of the interrupt calls INT 10h, INT 16h and INT 21h.
#pragma once

#include <cstdint>

namespace pc {

// A 16-bit segment cannot hold a host address, so buffers passed by far pointer
// travel as host pointers beside the segment registers.
struct Regs {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    bool carry = false;
    bool zero = false;
    void* ds_dx = nullptr;  // DS:DX
    void* ds_si = nullptr;  // DS:SI
    void* es_bx = nullptr;  // ES:BX
    void* es_di = nullptr;  // ES:DI (the new name of 56h rename)

    static std::uint8_t hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
    static std::uint8_t lo(std::uint16_t r) { return static_cast<std::uint8_t>(r & 0xFF); }
    static void set_hi(std::uint16_t& r, std::uint8_t v) {
        r = static_cast<std::uint16_t>((r & 0x00FF) | (v << 8));
    }
    static void set_lo(std::uint16_t& r, std::uint8_t v) {
        r = static_cast<std::uint16_t>((r & 0xFF00) | v);
    }

    std::uint8_t ah() const { return hi(ax); }
    std::uint8_t al() const { return lo(ax); }
    std::uint8_t bh() const { return hi(bx); }
    std::uint8_t bl() const { return lo(bx); }
    std::uint8_t ch() const { return hi(cx); }
    std::uint8_t cl() const { return lo(cx); }
    std::uint8_t dh() const { return hi(dx); }
    std::uint8_t dl() const { return lo(dx); }
    void set_ah(std::uint8_t v) { set_hi(ax, v); }
    void set_al(std::uint8_t v) { set_lo(ax, v); }
    void set_bh(std::uint8_t v) { set_hi(bx, v); }
    void set_bl(std::uint8_t v) { set_lo(bx, v); }
    void set_ch(std::uint8_t v) { set_hi(cx, v); }
    void set_cl(std::uint8_t v) { set_lo(cx, v); }
    void set_dh(std::uint8_t v) { set_hi(dx, v); }
    void set_dl(std::uint8_t v) { set_lo(dx, v); }
};

// The three software interrupts the installer issues.
void int10(Regs& r);  // BIOS video (src/pc/bios)
void int16(Regs& r);  // BIOS keyboard (src/pc/bios)
void int21(Regs& r);  // DOS (src/pc/kernel)

}  // namespace pc
