// The installation driver: one pass that brings every file of one diskette
// set from the source drive to the destination drive, following the source's
// contents file.
#pragma once

#include <cstdint>

// Set kinds of a pass, each copying the class list of the same number.
constexpr std::int16_t SET_PROGRAM = 1;
constexpr std::int16_t SET_SHARED = 2;
constexpr std::int16_t SET_LANGUAGE = 3;

// The set tag that accepts the first diskette of any language set.
constexpr const char* ANY_LANGUAGE_SET = "????";

// Runs one pass of set kind `kind` (1 to 3) with `language` as language_tag
// and `set` as set_tag (at most 9 characters each; longer tags are refused
// through the fatal-error exit). 0 when every selected entry was copied and
// the set is complete; 1 when the user cancelled or the pass stopped.
std::int16_t install_set(std::int16_t kind, const char* language, const char* set);
