// instkel: the launcher. Builds the emulated PC from the command line, picks
// the front end and runs the installer on it.
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "datafile/messages.h"
#include "host/notes.h"
#include "host/options.h"
#include "pc/crt/crt.h"
#include "pc/frontend/session.h"
#include "pc/media/host_calls.h"
#include "startup/startup.h"

namespace {

int launch(int argc, char* argv[]) {
    host::LaunchOptions options;
    frontend::SessionOptions session;
    try {
        options = host::parse_command_line(argc, argv);
        if (options.help) {
            std::cout << host::USAGE;
            return 0;
        }
        if (options.version) {
            std::cout << "instkel " << VERSION_MAJOR << '.' << VERSION_MINOR << '\n';
            return 0;
        }
        host::check_options(options);
        for (const std::string& note : host::missing_media_notes(options))
            std::cerr << "instkel: " << note << '\n';
        session = host::build_machine(options);
    } catch (const host::UsageError& e) {
        std::cerr << "instkel: " << e.what() << "\nTry 'instkel --help'.\n";
        return 2;
    }
    const int status = frontend::run_session(session, program_main, std::cout, std::cerr);
    if (const auto note = host::data_file_note(status, crt::standard_output()))
        std::cerr << "instkel: " << *note << '\n';
    // For the benchmarks: how many host system calls the media made.
    if (const char* path = std::getenv("INSTKEL_HOST_CALLS"))
        std::ofstream(path) << pc::media::host_call_count() << '\n';
    return status;
}

}  // namespace

// Whatever escapes is reported as a launcher error, not left to the runtime's
// terminate handler: the front end has given the terminal back by the time
// the exception arrives here.
int main(int argc, char* argv[]) {
    try {
        return launch(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "instkel: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "instkel: an unknown error ended the run\n";
    }
    return 2;
}
