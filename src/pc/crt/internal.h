// Pieces the runtime's own files share; nothing outside src/pc/crt uses them.
#pragma once

#include <string_view>

#include "pc/crt/crt.h"

namespace crt::detail {

// The leading decimal number of a text, as atoi reads it (0 when none).
long long leading_decimal(std::string_view s);

// Where the scanner takes its characters: a string or a stream. get gives
// 0-255 or END_OF_FILE; unget puts back the one character just read.
class ScanSource {
public:
    virtual int get() = 0;
    virtual void unget(int c) = 0;

protected:
    ~ScanSource() = default;
};

int scan(ScanSource& in, std::string_view format, ScanArgs args);

}  // namespace crt::detail
