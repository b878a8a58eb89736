// Thin INT 21h callers for the kernel tests: each returns the registers after
// the call, so a test can look at carry and AX as a program would.
#pragma once

#include <cstdint>
#include <string>

#include "pc/kernel/kernel.h"
#include "pc/regs.h"

namespace kt {

inline pc::Regs call(std::uint16_t ax, pc::Regs r = {}) {
    // AH is the function and AL its subfunction or mode, both in ax. The registers come in by
    // value, so the caller's own set stays as it was and can be used for a second call.
    r.ax = ax;
    pc::int21(r);
    return r;
}

// AX on failure, 0 on success.
inline std::uint16_t status(const pc::Regs& r) {
    // On success AX may be a handle or a byte count, so it is dropped here; use the returned
    // registers where that value matters.
    return r.carry ? r.ax : 0;
}

// The access mode goes into AL: 0 reads, 1 writes, 2 does both. Mode 2 thus calls with AX = 3D02h.
inline pc::Regs dos_open(const char* path, std::uint8_t access = 0) {
    pc::Regs r;
    // The same pointer register serves for names and for buffers that a read fills, so const has
    // to be cast away for a name.
    r.ds_dx = const_cast<char*>(path);
    return call(static_cast<std::uint16_t>(0x3D00 | access), r);
}

inline pc::Regs dos_create(const char* path, std::uint16_t attr = 0) {
    pc::Regs r;
    r.ds_dx = const_cast<char*>(path);
    r.cx = attr;
    return call(0x3C00, r);
}

inline pc::Regs dos_close(std::uint16_t h) {
    pc::Regs r;
    r.bx = h;
    return call(0x3E00, r);
}

// CX takes 16 bits of the length, so data must stay below 65536 bytes. An empty string gives CX 0,
// which is no idle write: it cuts the file at the current position.
inline pc::Regs dos_write(std::uint16_t h, const std::string& data) {
    pc::Regs r;
    r.bx = h;
    r.cx = static_cast<std::uint16_t>(data.size());
    r.ds_dx = const_cast<char*>(data.data());
    return call(0x4000, r);
}

inline pc::Regs dos_read(std::uint16_t h, char* buf, std::uint16_t n) {
    pc::Regs r;
    r.bx = h;
    r.cx = n;
    r.ds_dx = buf;
    return call(0x3F00, r);
}

// Reads from the current position, not from the start of the file. An error ends the loop just as
// the end of the file does, and what was read until then is returned.
inline std::string read_all(std::uint16_t h) {
    std::string out;
    char buf[512];
    for (;;) {
        pc::Regs r = dos_read(h, buf, sizeof buf);
        if (r.carry || r.ax == 0) return out;
        out.append(buf, r.ax);
    }
}

inline pc::Regs dos_seek(std::uint16_t h, std::uint8_t whence, std::int32_t offset) {
    pc::Regs r;
    r.bx = h;
    // The signed offset is split over CX:DX through an unsigned value. For -5, which is FFFFFFFBh,
    // CX becomes FFFFh and DX FFFBh. The new position comes back in DX:AX.
    r.cx = static_cast<std::uint16_t>(static_cast<std::uint32_t>(offset) >> 16);
    r.dx = static_cast<std::uint16_t>(offset);
    return call(static_cast<std::uint16_t>(0x4200 | whence), r);
}

inline pc::Regs path_call(std::uint16_t ax, const char* path, std::uint16_t cx = 0) {
    pc::Regs r;
    r.ds_dx = const_cast<char*>(path);
    r.cx = cx;
    return call(ax, r);
}

inline pc::Regs dos_mkdir(const char* p) {
    return path_call(0x3900, p);
}
inline pc::Regs dos_rmdir(const char* p) {
    return path_call(0x3A00, p);
}
inline pc::Regs dos_chdir(const char* p) {
    return path_call(0x3B00, p);
}
inline pc::Regs dos_unlink(const char* p) {
    return path_call(0x4100, p);
}
// The attributes come back in CX, so tests read cx and not ax.
inline pc::Regs get_attr(const char* p) {
    return path_call(0x4300, p);
}
inline pc::Regs set_attr(const char* p, std::uint16_t a) {
    return path_call(0x4301, p, a);
}

inline pc::Regs dos_rename(const char* from, const char* to) {
    pc::Regs r;
    r.ds_dx = const_cast<char*>(from);
    r.es_di = const_cast<char*>(to);
    return call(0x5600, r);
}

// Drive 0 is the current one, 1 is A:, 3 is C:. The path has neither drive letter nor leading
// backslash, so the root gives an empty string. Pass out to see the error code behind "<error>".
inline std::string cwd(std::uint8_t drive = 0, pc::Regs* out = nullptr) {
    char buf[64] = {};
    pc::Regs r;
    r.dx = drive;
    r.ds_si = buf;
    r = call(0x4700, r);
    if (out) *out = r;
    return r.carry ? "<error>" : std::string(buf);
}

inline pc::Regs removable(std::uint8_t drive) {
    pc::Regs r;
    r.bx = drive;
    return call(0x4408, r);
}

// A 43-byte find record as the DTA, with the fields the tests look at.
struct Find {
    // Time starts at byte 22, date at 24 and size at 26, low byte first; the name fills the last
    // 13 bytes, from 30 on. The bytes before the attribute belong to the search, so keep the
    // record unchanged between first() and next().
    std::uint8_t rec[43] = {};
    std::uint8_t attr() const { return rec[21]; }
    std::uint16_t time() const { return static_cast<std::uint16_t>(rec[22] | rec[23] << 8); }
    std::uint16_t date() const { return static_cast<std::uint16_t>(rec[24] | rec[25] << 8); }
    std::uint32_t size() const {
        return static_cast<std::uint32_t>(rec[26] | rec[27] << 8 | rec[28] << 16 | rec[29] << 24);
    }
    std::string name() const { return reinterpret_cast<const char*>(rec + 30); }

    std::uint16_t first(const char* pattern, std::uint16_t mask) {
        // There is one current DTA for the program, so it is pointed at this record before each
        // step. That lets two searches run side by side without writing into each other's records.
        set_dta();
        return status(path_call(0x4E00, pattern, mask));
    }
    std::uint16_t next() {
        set_dta();
        return status(call(0x4F00));
    }
    void set_dta() {
        pc::Regs r;
        r.ds_dx = rec;
        call(0x1A00, r);
    }
};

// Every name a search gives, in order, "|"-joined; or "error N".
inline std::string find_all(const char* pattern, std::uint16_t mask) {
    Find f;
    std::uint16_t e = f.first(pattern, mask);
    // The number is the decimal DOS code: "error 2" for file not found, "error 21" for a drive
    // that is not ready. A later failure of next() simply ends the list.
    if (e) return "error " + std::to_string(e);
    std::string out = f.name();
    // g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    while (f.next() == 0) out += "|" + f.name();
#pragma GCC diagnostic pop
    return out;
}

}  // namespace kt
