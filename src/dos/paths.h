// The installer's path names: 100-byte buffers, upper case, backslashes.
#pragma once

#include <cstddef>

// A path buffer holds at most PATH_SIZE - 1 characters and its NUL.
constexpr std::size_t PATH_SIZE = 100;

// Appends a relative component with one backslash between, or replaces
// everything after "X:" with a component that begins with '\'; then upper-
// cases the path (a-z only). A result that would not fit is cut at 99
// characters.
void path_join(char (&path)[PATH_SIZE], const char* component);
// Every '/' becomes '\'.
void to_backslashes(char* text);
// Letters a-z become A-Z; every other byte stays.
void to_upper_case(char* text);
// The absolute directory (upper case, "X:\...") holding the program whose
// path argv[0] gives, resolved against that drive's current directory.
// Ends the program with "FILE_ERR_'%s'" "curdir" when DOS cannot report it.
void program_directory(const char* program_path, char (&result)[PATH_SIZE]);
