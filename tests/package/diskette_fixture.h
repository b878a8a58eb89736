// A machine for the diskette and copy tests: C: a fixed disk holding the
// shipped data file, loaded; the main menu open over the main window with the
// progress window beside it, as during an installation; keys from a script
// whose steps can change diskettes while a box waits.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "dos/dos.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "menus/progress.h"
#include "package/contents.h"
#include "package/copy.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "startup/startup.h"
#include "sysfiles/config.h"
#include "sysfiles/startup_files.h"

namespace package_test {

using testing_support::ENTER;
using testing_support::ESC;
using testing_support::expect_fatal;
using testing_support::key;
using testing_support::shows;
using testing_support::Step;

// DOS packed dates and times.
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Bytes that differ at every offset within a buffer's length and between
// buffers, so a part lost or written twice shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
    std::string out(n, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_program_state(&input);
        input.keys.clear();
        input.screens.clear();
        // A table's cases call SetUp again: each starts on empty drives.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(e);
        testing_support::copy_shipped_data(dir.sub("c"));
        pc::map_hdd('C', dir.sub("c"));
        testing_support::open_main_menu();
        progress_open("PROG_INST");
    }
    void TearDown() override { testing_support::reset_program_state(); }

    // Both slots on these letters, counted from the first diskette.
    void use_drives(char source, char destination) {
        source_slot.letter = static_cast<std::uint16_t>(source);
        destination_slot.letter = static_cast<std::uint16_t>(destination);
        refresh_slot(source_slot);
        refresh_slot(destination_slot);
    }
    void set_pass(std::int16_t kind, const char* language, const char* set = "????") {
        set_kind = kind;
        ASSERT_TRUE(copy_tag(language_tag, language));
        ASSERT_TRUE(copy_tag(set_tag, set));
    }

    // A diskette directory `name` with a volume label ("" for none), as users make them.
    std::string diskette(const std::string& name, const std::string& label) {
        const std::string path = dir.sub(name);
        if (!label.empty()) dir.write(name + "/.dos-label", label);
        return path;
    }
    std::string label_of(const std::string& name) { return dir.read(name + "/.dos-label"); }

    // Date and time of a file through DOS.
    void stamp(const char* dos_path, std::uint16_t date, std::uint16_t time) {
        const int h = crt::open(dos_path, crt::OPEN_READ);
        ASSERT_GE(h, 0) << dos_path;
        ASSERT_EQ(set_file_time(h, date, time), 0);
        crt::close(h);
    }
    std::pair<std::uint16_t, std::uint16_t> stamp_of(const char* dos_path) {
        std::uint16_t date = 0, time = 0;
        const int h = crt::open(dos_path, crt::OPEN_READ);
        EXPECT_GE(h, 0) << dos_path;
        if (h >= 0) {
            EXPECT_EQ(get_file_time(h, date, time), 0);
            crt::close(h);
        }
        return {date, time};
    }

    // The lines of the progress window, oldest first, as far as it shows them.
    std::vector<std::string> progress_lines() {
        std::vector<std::string> lines;
        const auto& cells = pc::video().cells;
        for (int row = PROGRESS_TOP + 1; row < PROGRESS_TOP + PROGRESS_ROWS - 1; ++row) {
            std::string text;
            for (int col = PROGRESS_LEFT + 1; col < PROGRESS_LEFT + PROGRESS_COLUMNS - 1; ++col) {
                text += static_cast<char>(cells[row * pc::SCREEN_MAX_COLS + col] & 0xFF);
            }
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            if (!text.empty()) lines.push_back(text);
        }
        return lines;
    }

    testing_support::TempDir dir;
    testing_support::ScreenKeys input;
};

// The start of every fatal line of this version.
inline std::string fatal_line(const std::string& text) {
    return "KEL Setup 5.11 error:  " + text;
}

}  // namespace package_test
