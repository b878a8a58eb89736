// The installation driver: one pass that brings every file of one diskette
// set from the source drive to the destination drive, following the source's
// contents file.
#pragma once

#include <cstdint>

#include "package/contents.h"  // SET_PROGRAM, SET_SHARED, SET_LANGUAGE

// The set tag that accepts the first diskette of any language set.
constexpr const char* ANY_LANGUAGE_SET = "????";

// Runs one pass of set kind `kind` (SET_PROGRAM to SET_LANGUAGE) with
// `language` as language_tag and `set` as set_tag (at most 9 characters
// each; longer tags are refused through the fatal-error exit). 0 when every
// selected entry was copied and the set is complete; 1 when the user
// cancelled or the pass stopped.
std::int16_t install_set(std::int16_t kind, const char* language, const char* set);
