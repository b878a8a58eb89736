#include "pc/frontend/session.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/cp437.h"
#include "pc/frontend/key_script.h"
#include "pc/frontend/recording.h"
#include "pc/frontend/screen_file.h"
#include "pc/frontend/screenshot.h"
#include "pc/frontend/terminal.h"

namespace frontend {

namespace {

const char* const HEADLESS_HINT =
    "; run headless with --keys FILE (and --screen FILE to see the screen)\n";

// Read with the host's own calls: a stream would throw on a directory or a
// read error, and the reason is what the user needs to hear.
bool read_script(const std::string& name, std::string& text, std::string& why) {
    const int fd = name == "-" ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
            break;
        }
    }
    if (fd != STDIN_FILENO) ::close(fd);
    return why.empty();
}

// Without a terminal a program can still run to an end that needs no screen
// (a bad switch, a missing data file): the terminal is needed only from the
// first mode set or key read on, and the run stops there.
class NoTerminal : public pc::Display, public pc::KeySource {
  public:
    bool needed = false;

    void screen_changed() override { stop(); }
    std::uint16_t wait_key() override { stop(); }
    bool poll_key(std::uint16_t&) override { return false; }

  private:
    [[noreturn]] void stop() {
        needed = true;
        throw pc::ProgramExit{2};
    }
};

// Nothing of the front end may outlive the run, whatever way it ends.
struct FrontEndGuard {
    bool terminal = false;
    ~FrontEndGuard() { release(); }
    void release() {
        if (terminal) terminal_close();
        terminal = false;
        pc::set_key_source(nullptr);
        pc::set_display(nullptr);
    }
};

}  // namespace

int run_session(const SessionOptions& options, ProgramEntry entry, std::ostream& out,
                std::ostream& err) {
    FrontEndGuard guard;
    std::unique_ptr<ScriptKeySource> script;
    NoTerminal no_terminal;
    std::string no_terminal_why;
    if (options.keys_file) {
        std::string text, why;
        if (!read_script(*options.keys_file, text, why)) {
            err << "instkel: --keys: cannot read " << *options.keys_file << ": " << why << '\n';
            return 2;
        }
        try {
            std::vector<ScriptStep> steps = parse_key_script(text);
            check_key_script(steps);
            script = std::make_unique<ScriptKeySource>(std::move(steps), *options.keys_file);
        } catch (const KeyScriptError& e) {
            err << "instkel: key script " << *options.keys_file << " line " << e.line << ": "
                << e.what() << '\n';
            return 2;
        }
        pc::set_key_source(script.get());
    } else {
        switch (terminal_open(no_terminal_why)) {
            case TerminalOpen::ready:
                guard.terminal = true;
                break;
            case TerminalOpen::unusable:
                // Refused before the program runs: it would draw blind and
                // read the shell's keys as its own.
                err << "instkel: " << no_terminal_why << HEADLESS_HINT;
                return 2;
            case TerminalOpen::absent:
                pc::set_display(&no_terminal);
                pc::set_key_source(&no_terminal);
                break;
        }
    }
    const bool screen_to_stdout = options.screen_file && *options.screen_file == "-";
    if (options.screen_file && !screen_to_stdout) {
        // Found out now rather than after the run that the file cannot be written.
        std::ofstream probe(*options.screen_file, std::ios::binary | std::ios::app);
        if (!probe) {
            err << "instkel: --screen: cannot write " << *options.screen_file << '\n';
            return 2;
        }
    }

    Recorder recorder;
    std::unique_ptr<RecordingTap> tap;
    if (options.record_file) {
        std::string why;
        if (!recorder.open(*options.record_file, why)) {
            err << "instkel: --record: cannot write " << *options.record_file << ": " << why
                << '\n';
            return 2;
        }
        // Headless, time is the script's: a step for each key.
        tap = std::make_unique<RecordingTap>(
            recorder, script ? std::optional<double>(options.record_step) : std::nullopt);
    }

    std::vector<std::string> args = options.argv;
    if (args.empty()) args.push_back("INSTALL.EXE");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int status = 0;
    try {
        status = entry(static_cast<int>(args.size()), argv.data());
    } catch (const pc::ProgramExit& e) {
        status = e.status;
    } catch (const std::exception& e) {
        guard.release();
        err << "instkel: internal error: " << e.what() << '\n';
        status = 1;
    }
    crt::close_all();
    if (tap) {
        tap->finish();
        tap.reset();
        std::string why;
        if (!recorder.close(why))
            err << "instkel: --record: cannot write " << *options.record_file << ": " << why
                << '\n';
    }
    guard.release();
    if (no_terminal.needed) {
        err << "instkel: " << no_terminal_why << HEADLESS_HINT;
        status = 2;
    }

    bool screen_written = false;
    if (screen_to_stdout) {
        out << screen_text(pc::last_drawn_screen());
        screen_written = true;
    } else if (options.screen_file) {
        std::string why;
        const std::string& name = *options.screen_file;
        const bool picture =
            name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".png") == 0;
        screen_written = picture ? write_screen_png(name, pc::last_drawn_screen(), why)
                                 : write_screen_file(name, why);
        if (!screen_written)
            err << "instkel: --screen: cannot write " << *options.screen_file << ": " << why
                << '\n';
    }
    if (script && status == pc::EXIT_KEYS_EXHAUSTED) {
        err << "instkel: the key script " << *options.keys_file
            << " ran out: the program waits for a key after its last one; ";
        if (screen_written)
            err << "the screen is in "
                << (screen_to_stdout ? "standard output" : *options.screen_file) << '\n';
        else
            err << "give --screen FILE to see the screen it waits on\n";
    }
    // DOS prints in code page 437 and the host reads UTF-8: the letters of a
    // translated fatal line would otherwise arrive as stray bytes. ASCII and
    // control codes (the line ends) pass unchanged.
    for (const char c : crt::standard_output()) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80)
            out << c;
        else
            out << cp437_to_utf8(code);
    }
    out.flush();
    return status;
}

}  // namespace frontend
