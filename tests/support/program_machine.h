// The pieces of a test machine for the installer itself: every module back to
// how a run finds it, keys from a script that keeps the screen at every wait,
// the shipped data file on a drive, and the main menu open as the actions find it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"

namespace testing_support {

// BIOS key words as a PC keyboard gives them.
constexpr std::uint16_t ENTER = 0x1C0D, ESC = 0x011B, SPACE = 0x3920;
// The key word of a character key.
std::uint16_t key(char c);

// The emulated PC (no drives, the BIOS in `start_mode`), its C runtime and the
// state of every installer module as before a run. Blocking key reads go to
// `keys`; with none, a read on an empty buffer ends the run.
void reset_program_state(pc::KeySource* keys = nullptr, std::uint8_t start_mode = 3);

// One answer of the user: what they do first while the box waits (change a
// diskette, say), if anything, then the key they press.
struct Step {
    Step(std::uint16_t k, std::function<void()> b = {}) : key(k), before(std::move(b)) {}
    std::uint16_t key;
    std::function<void()> before;
};

// Keys for blocking reads; the screen, as text, is kept at every wait. When
// the script runs out the read ends the run, as the launcher's key script does.
class ScreenKeys : public pc::KeySource {
  public:
    std::deque<Step> keys;
    std::vector<std::string> screens;

    std::uint16_t wait_key() override;
    bool poll_key(std::uint16_t&) override { return false; }
};

bool shows(const std::string& screen, const std::string& text);

#ifdef INSTKEL_SOURCE_DIR  // given to the test executables, not to this library
// The data file the program ships with (or one of its translations, by its
// name under data/), copied into the host directory as INSTKEL.DAT.
inline void copy_shipped_data(const std::string& host_dir, const char* file = "instkel.dat") {
    std::filesystem::copy_file(std::filesystem::path(INSTKEL_SOURCE_DIR) / "data" / file,
                               std::filesystem::path(host_dir) / "INSTKEL.DAT",
                               std::filesystem::copy_options::overwrite_existing);
}
#endif

// Loads the data file and opens the main menu over the main window, as the
// actions find it.
void open_main_menu(const char* data_file = "C:\\INSTKEL.DAT");

// Runs body, which must end the program with status 1; returns what it printed.
template <typename F>
std::string expect_fatal(F&& body) {
    try {
        body();
        ADD_FAILURE() << "the program did not end";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    return crt::standard_output();
}

}  // namespace testing_support
