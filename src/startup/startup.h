// The installer's program entry.
#pragma once

#include <cstdint>

#include "dos/paths.h"

// Set by the switch -m: work from a master copy on a hard disk onto diskettes.
extern std::int16_t master_mode;

// First the program's directory, then, from the title step on, the main
// window's title. The window keeps a reference to it, so it lives for the run.
extern char title_buffer[PATH_SIZE];

// Runs the installer with its DOS argument vector (argv[0] is the program's
// DOS path). Returns the exit status of a normal end; every other end unwinds
// through pc::program_exit.
int program_main(int argc, char* argv[]);

// The steps of the start-up that other code and tests call on their own.
// The switches after argv[0]: -f, -h, -i with drive letters, -m.
void parse_switches(int argc, char* argv[]);
// own_drive_type, source_slot.letter and destination_slot.letter from the
// program's drive letter and master_mode.
void choose_drives(char own_letter);
// The text of "TITLE%d%02d" with the version, and " [Master]" in master mode,
// into title_buffer (cut at 99 characters).
void format_title();

// Start-up state as before a run: master_mode and in_fatal_error cleared.
void reset_startup_state();
