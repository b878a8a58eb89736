// The copy of one contents entry from the source drive to the destination:
// both paths by the name rule, the destination's directories, the data
// through one buffer, the date and time carried over, and files that span
// diskettes on either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ContentsEntry;

constexpr std::size_t COPY_BUFFER_SIZE = 8192;

// Data read from the source but not yet written lives between copy_position
// and copy_position plus the pending count a copy passes along; that is how
// the rest of a file that filled one destination diskette reaches the next.
extern std::uint8_t copy_buffer[COPY_BUFFER_SIZE];
extern std::uint8_t* copy_position;

// A directory made, or found present, on the current destination diskette.
struct MadeDir {
    MadeDir* next;
    std::string path;
};
extern MadeDir* made_dirs;

// Copies the file of `entry`; `continuing` appends the next part of the
// previous file from a new source diskette. 0 when the file is complete;
// 1 otherwise, with not_found set to 1 only when the source file cannot be
// opened (left untouched in every other case).
std::int16_t copy_entry(const ContentsEntry* entry, std::int16_t continuing,
                        std::int16_t& not_found);

// Writes what is pending and the rest of the source into `destination`
// (appending or truncating) and gives it the date and time. The new pending
// count: 0 when the source is used up, above 0 when the destination filled
// up, -1 when the file cannot be created (nothing was taken then).
std::int16_t write_file_part(int source, std::int16_t pending, const char* destination,
                             std::int16_t append, std::uint16_t date, std::uint16_t time);

// Moves data from the source through the buffer to the destination. 0 at
// the end of the source, else the bytes that did not fit.
std::int16_t pump_file(int source, int destination, std::int16_t pending);

// Makes every directory of the file path `path` (a NUL-terminated buffer
// of at most 99 characters, changed during the call and restored), parents
// first, each once per destination diskette. One that finds no room on the
// disk is left out with everything below it; creating the file then fails.
void ensure_directories(char* path);

void forget_made_dirs();

// Tests: buffer, position and the directory list as at program start.
void reset_copy_state();
