// Removal of an installation: the product's lines in the start-up files and
// the control directory with everything below it, interruptible with Esc
// between any two files.
#pragma once

#include <cstdint>

#include "sysfiles/startup_files.h"

// Takes the product's lines out of the start-up files (fixed destination
// only) and removes the control directory of the destination, or everything
// on a diskette destination but its root and label. 0 when it ran to its
// end, 1 when the user cancelled.
// `unopenable`: what a start-up file that cannot be opened does (see
// remove_product_lines).
std::int16_t remove_installation(
    UnopenableStartupFile unopenable = UnopenableStartupFile::ends_program);

// Removes everything below `path` depth first, then `path` itself unless it
// is a drive root ("X:\"). 0, or 1 when cancelled.
std::int16_t remove_tree(const char* path);

// Makes the file plain and removes it. 0, or 1 when cancelled before the
// file was touched. A file that cannot be removed is passed over.
std::int16_t delete_file(const char* path);
