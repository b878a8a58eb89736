// What the launcher tells on standard error besides usage errors: things a
// user may not have meant, and where a run that ended at once went wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/options.h"

namespace host {

// Each listed medium that does not exist, once, before the machine is built:
// "A: disk2.ing does not exist: a blank diskette", so that a typo shows.
std::vector<std::string> missing_media_notes(const LaunchOptions& options);

// When the program ended with the open error of its own data file (its
// fatal line names the key itself, as no texts were loaded): where it
// looked, on the host too, and what carries the file. Needs the machine the
// program ran on.
std::optional<std::string> data_file_note(int status, const std::string& program_output);

}  // namespace host
