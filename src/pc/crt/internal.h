// Pieces the runtime's own files share; nothing outside src/pc/crt uses them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/crt/crt.h"

namespace crt::detail {

constexpr int NO_BYTE = -1;

// What the runtime knows of a handle beyond what DOS keeps.
struct HandleInfo {
    bool open = false;
    bool text = false;
    bool append = false;
    bool at_ctrl_z = false;  // text input ended at a Ctrl-Z
    int held = NO_BYTE;      // text: byte read ahead after a CR at the end of a read
};

// The runtime's program-wide state, in one place so that reset() can clear it.
struct RuntimeState {
    // DOS hands out handles up to 254; the kernel's table is smaller, and
    // the runtime keeps no limit of its own.
    HandleInfo handles[256];
    std::vector<Stream*> streams;  // open streams, in order of opening
    std::string standard_output;
    OutOfMemoryHandler out_of_memory = nullptr;
};
extern RuntimeState state;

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

// error_number for a DOS error code.
int errno_from_dos(std::uint16_t code);

// A text file that ends in a Ctrl-Z loses it, so that what is appended is
// not hidden behind it. The handle must be open for reading and writing.
void drop_trailing_ctrl_z(int handle);

// What close_all does after the streams: closes every handle still open.
void close_all_handles();
// Flushes and closes every stream (fclose of each); forgets them even when
// that fails.
void close_all_streams();

}  // namespace crt::detail
