// The installer's program entry.
#pragma once

// Runs the installer with its DOS argument vector (argv[0] is the program's
// DOS path). Returns the exit status of a normal end; every other end unwinds
// through pc::program_exit.
int program_main(int argc, char* argv[]);
