// The one exit for conditions the installer cannot recover from.
#pragma once

#include <cstdint>

#include "pc/crt/crt.h"

// 0 until fatal_error starts; a message lookup then yields a missing key itself.
extern std::int16_t in_fatal_error;

// Gives the screen back, prints the fatal line from the data file's texts and
// ends the program with status 1.
[[noreturn]] void fatal_error_args(const char* key, crt::FormatArgs args);

template <typename... A>
[[noreturn]] void fatal_error(const char* key, const A&... args) {
    fatal_error_args(key, {crt::FormatArg(args)...});
}
