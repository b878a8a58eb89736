// A small machine for the menu tests: C: on a temporary directory holding a
// data file of test menus, loaded through the real loader; the screen begun
// with the main window; keys from a script that also keeps the screen as it
// stood at every key wait.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/loader.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "screen/video.h"
#include "startup/startup.h"

namespace menus_test {

using Screen = std::array<std::uint16_t, pc::SCREEN_ROWS * pc::SCREEN_MAX_COLS>;

// BIOS key words as a PC keyboard gives them.
using testing_support::ENTER;
using testing_support::ESC;
using testing_support::SPACE;
constexpr std::uint16_t UP = 0x4800, DOWN = 0x5000, LEFT = 0x4B00, RIGHT = 0x4D00, HOME = 0x4700,
                        END = 0x4F00;
inline std::uint16_t ch(char c) {
    return static_cast<std::uint8_t>(c);
}

// Keys for blocking reads; at each wait the screen is kept first. When the
// script runs out the read ends the run, as the launcher's key script does.
class ScriptedKeys : public pc::KeySource {
  public:
    std::deque<std::uint16_t> keys;
    std::vector<Screen> screens;

    std::uint16_t wait_key() override {
        screens.push_back(pc::video().cells);
        if (keys.empty()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        const std::uint16_t k = keys.front();
        keys.pop_front();
        return k;
    }
    bool poll_key(std::uint16_t&) override { return false; }
};

inline std::uint16_t cell(const Screen& s, int row, int col) {
    return s[row * pc::SCREEN_MAX_COLS + col];
}
inline std::uint8_t attr(const Screen& s, int row, int col) {
    return static_cast<std::uint8_t>(cell(s, row, col) >> 8);
}
inline std::string text(const Screen& s, int row, int col, int n) {
    std::string out;
    for (int c = col; c < col + n; ++c) out += static_cast<char>(cell(s, row, c) & 0xFF);
    return out;
}
// A screen row from `col` with trailing blanks (and the backdrop's NULs) dropped.
inline std::string line(const Screen& s, int row, int col, int n) {
    std::string t = text(s, row, col, n);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
    return t;
}
inline Screen now() {
    flush_cells();
    return pc::video().cells;
}

// Pieces of a data file, each line ended with CR LF.
struct Item {
    std::string key;
    int width = 0;
    std::string label;
    std::vector<std::string> description;
};
inline std::string vmenu(const std::string& name, const std::string& title,
                         const std::vector<Item>& items) {
    std::string t = "VMENU " + name + " " + title + "\r\n";
    for (const Item& i : items) {
        t += i.key + " " + std::to_string(i.width) + " " + i.label + "\r\n";
        for (const std::string& d : i.description) t += d + "\r\n";
        t += "\x0C\r\n";
    }
    return t + "\r\n";
}
// Answers as keys of STR lines, with optional description lines each.
inline std::string hmenu(const std::string& name, const std::string& format,
                         const std::vector<Item>& answers) {
    std::string t = "HMENU " + name + " " + format + "\r\n";
    for (const Item& a : answers) {
        t += a.key + "\r\n";
        for (const std::string& d : a.description) t += d + "\r\n";
        t += "\x0C\r\n";
    }
    return t + "\r\n";
}
// A menu of n plain items labelled "Item 1", "Item 2", ... with keys K1, K2, ...
// g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen;
// it blames the end of the function, so the whole function is exempt.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
inline std::vector<Item> plain_items(int n) {
    std::vector<Item> items;
    for (int i = 1; i <= n; ++i)
        items.push_back({"K" + std::to_string(i), 0, "Item " + std::to_string(i), {}});
    return items;
}
#pragma GCC diagnostic pop

// The texts the engine itself needs; the instruction line reads
// "Keys:  Use <a><b>,then <enter>".
inline const char* const BASE_TEXTS =
    "STR INSTRUCT Keys:\r\n"
    "STR PRESS_ESC Esc stops\r\n"
    "STR USE_ARROWS Use %c%c,\r\n"
    "STR THEN_ENTER then %c%c\r\n"
    "STR QUERY Question\r\n"
    "STR ERROR Error\r\n"
    "STR VERIFY Verify\r\n"
    "STR NOTIFY Note\r\n"
    "STR REQUEST Request\r\n"
    "STR YES YES\r\n"
    "STR NO NO\r\n"
    "STR OK OK\r\n"
    "\r\n";

inline const std::string VERTICAL_HINT = "Keys:  Use \x18\x19,then \x11\xD9";
inline const std::string HORIZONTAL_HINT = "Keys:  Use \x1B\x1A,then \x11\xD9";

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_program_state(&script);
        pc::map_hdd('C', dir.path());
    }
    void TearDown() override { testing_support::reset_program_state(); }

    // Loads the base texts and `blocks`, begins the screen with the main window.
    void load(const std::string& blocks) {
        dir.write("T.DAT", std::string(BASE_TEXTS) + blocks);
        load_data_file("C:\\T.DAT");
        screen_layout();
        screen_begin();
        main_window_open("Test");
    }
    void keys(std::initializer_list<std::uint16_t> ks) {
        script.keys.insert(script.keys.end(), ks);
    }

    // Runs `body` until the script runs out; the screen is then as the
    // program left it at its last wait.
    template <typename F>
    void until_keys_run_out(F&& body) {
        try {
            body();
            ADD_FAILURE() << "the run did not wait for another key";
        } catch (const pc::ProgramExit& e) {
            EXPECT_EQ(e.status, pc::EXIT_KEYS_EXHAUSTED);
        }
    }
    const Screen& last_wait() const { return script.screens.back(); }

    testing_support::TempDir dir;
    ScriptedKeys script;
};

}  // namespace menus_test
