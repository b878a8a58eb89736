// An INT 10h call from a test, with its result registers.
#pragma once

#include <cstdint>

#include "pc/regs.h"

namespace testing_support {

inline pc::Regs call_int10(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                           std::uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    pc::int10(r);
    return r;
}

}  // namespace testing_support
