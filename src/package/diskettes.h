// Diskette sets: their names, the prompts that ask for a diskette, the
// volume label check of a source diskette and the preparation (wipe, label)
// of each new destination diskette.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/drives.h"

// A set name part (prefix or tag): at most 9 characters and a NUL.
constexpr std::size_t SET_PART_SIZE = 10;

// The label of a set diskette in its 8.3 form: prefix, tag, '_', '.', two
// digits, state. DOS stores it without the dot.
constexpr const char* SET_LABEL_FORMAT = "%3s%4s_.%02d%c";
// Wide enough for the longest parts the buffers above allow.
constexpr std::size_t SET_LABEL_SIZE = 32;

// The state character of a label: more diskettes follow, or the last one.
constexpr char DISK_FOLLOWS = '&';
constexpr char DISK_LAST = '#';

// Prefix and tag of the current set_kind's set, for a label (label_form 1)
// or for a request shown to the user (label_form 0). A set kind other than
// SET_PROGRAM to SET_LANGUAGE ends the program with "CFILE_'%s'%d" "bad class" -2.
void set_name_parts(char (&prefix)[SET_PART_SIZE], char (&tag)[SET_PART_SIZE], int label_form);

// The label (or, with state '?', the search pattern) of diskette `number`
// of the current set, in its 8.3 form.
void format_set_label(char (&label)[SET_LABEL_SIZE], int number, char state);

// Asks for the diskette of the current set that `slot` counts up to; on a
// refused request asks "VER_CANCEL". 0 when the user says the diskette is
// in, 1 when the cancel was confirmed.
std::int16_t request_diskette(const DriveSlot& slot);

// Asks until the source drive holds the expected diskette of the set,
// recognised by its volume label; counts it (or marks it the last). A fixed
// source needs none. 0, or 1 when the user cancelled.
std::int16_t await_source_diskette();

// Forgets the directories made so far, then for DISK_FOLLOWS prepares the
// next destination: a new diskette asked for and wiped, or on a fixed disk in
// a program set the old installation removed and the start-up lines added.
// A removable destination is then labelled with `state`. 0, or 1 when the
// user cancelled. A label that cannot be written ends the program with
// "FILE_ERR_'%s'" "chglabel". A diskette that carries a label given in this
// run was written by it: it is refused, and the request comes again.
std::int16_t start_destination_diskette(char state);

// Tests: no label given yet.
void reset_diskettes_state();
