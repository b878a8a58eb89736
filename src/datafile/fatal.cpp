#include "datafile/fatal.h"

#include "datafile/messages.h"
#include "screen/layout.h"

std::int16_t in_fatal_error = 0;

void fatal_error_args(const char* key, crt::FormatArgs args) {
    // Only an allocation failing while the line below is being built can bring
    // us back here; reporting again would repeat the line, so just leave.
    if (in_fatal_error) crt::exit(1);
    in_fatal_error = 1;

    // The line below belongs on the plain DOS screen, in the starting video mode.
    if (screen_active) screen_end();

    // With in_fatal_error set a missing key stands for its own text, so this
    // works before the data file is loaded and when it lacks these keys.
    crt::vprintf(message_text("FATAL%d%02d"),
                 {crt::FormatArg(VERSION_MAJOR), crt::FormatArg(VERSION_MINOR)});
    crt::puts_stdout(":  ");
    crt::vprintf(message_text(key), args);
    crt::exit(1);
}
