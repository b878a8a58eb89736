// The hardware configuration editor on the shipped data file: its fields
// edited with scripted keys, what they show, leaving with and without
// changes, and saving with the driver line of CONFIG.SYS.
#include "actions/config_editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "../sysfiles/default_config.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "menus/progress.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "sysfiles/config.h"
#include "sysfiles/startup_files.h"

namespace {

using namespace testing_support;

std::vector<std::uint16_t> typed(const std::string& text) {
    std::vector<std::uint16_t> keys;
    for (char c : text) keys.push_back(key(c));
    return keys;
}

// What the CONFIG menu shows in the value column of the item with `label`.
std::string value_shown(const std::string& screen, const std::string& label) {
    const std::size_t at = screen.find(". " + label);
    if (at == std::string::npos) return "<no item " + label + ">";
    const std::size_t end = screen.find('\n', at);
    std::string rest = screen.substr(at + 2 + label.size(), end - at - 2 - label.size());
    const std::size_t frame = rest.find("\xE2\x95\x91");  // the menu's right edge
    if (frame != std::string::npos) rest.erase(frame);
    const std::size_t first = rest.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    rest.erase(0, first);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    return rest;
}

// The attribute of the first letter of an item's label in the menu, or 0
// when the item is not shown.
std::uint8_t label_attribute(const std::string& label) {
    const pc::VideoState& v = pc::video();
    const std::string item = ". " + label;  // after the hot key, not a box title
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col + static_cast<int>(item.size()) <= 80; ++col) {
            bool here = true;
            for (std::size_t i = 0; here && i < item.size(); ++i)
                here = static_cast<char>(v.cell(row, col + static_cast<int>(i)) & 0xFF) == item[i];
            if (here) return static_cast<std::uint8_t>(v.cell(row, col + 2) >> 8);
        }
    }
    return 0;
}

// The texts of the shipped data file these tests look for.
const std::string DEFAULTS_QUESTION = "CONFIG.DAT is missing or damaged. Use the default settings?";
const std::string UNSAVED_QUESTION = "The changes have not been saved. Leave anyway?";
const std::string MENU_TITLE = "Hardware Configuration";
const std::string NO_INSTALLATION = "Drive C: holds no installation";

// The file with one line's value replaced.
std::string file_with(const std::string& key_name, const std::string& value) {
    std::string file = DEFAULT_CONFIG_DAT;
    const std::size_t at = file.find(key_name + " ");
    const std::size_t start = at + 13;
    file.replace(start, file.find('\r', start) - start, value);
    return file;
}

// Hot keys of the CONFIG items, in the shipped menu's order.
constexpr char EXIT_ITEM = '1', SAVE_ITEM = '2', SCANNER_ITEM = '3', PORTADDR_ITEM = '5',
               WINADDR_ITEM = '6', GFXADAP_ITEM = '7', HOTSHF2_ITEM = '9', ATTRSTD_ITEM = 'A',
               MODNUM_ITEM = 'D';

// A: a diskette drive; C: a fixed disk with the shipped data file and an
// installation whose config.dat holds the defaults. The main menu is open.
class ConfigEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        input = ScreenKeys{};
        reset_program_state(&input);
        copy_shipped_data(dir.sub("c"));
        dir.write("c/KEL/CONFIG.DAT", DEFAULT_CONFIG_DAT);
        pc::map_floppy('A', {dir.sub("a1")});
        pc::map_hdd('C', dir.sub("c"));
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        open_main_menu();
    }
    void TearDown() override { reset_program_state(); }

    // Runs the configure action with the keys; true when it returned, false
    // when it waited for a key after the last one.
    bool run_configure(const std::vector<std::uint16_t>& ks) {
        input.keys.assign(ks.begin(), ks.end());
        try {
            configure();
            return true;
        } catch (const pc::ProgramExit& e) {
            EXPECT_EQ(e.status, pc::EXIT_KEYS_EXHAUSTED);
            return false;
        }
    }

    std::uint16_t value(ConfigPosition position) const { return config_keys[position].value; }

    testing_support::TempDir dir;
    ScreenKeys input;
};

std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a,
                                     const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ConfigEditorTest, HexFields) {
    const struct {
        const char* what;
        char item;
        const char* label;
        std::string digits;  // typed after choosing the field, then Enter
        ConfigPosition position;
        std::uint16_t stored;
        const char* shown;
    } cases[] = {
        {"bits below the lowest are cleared", PORTADDR_ITEM, "Interface port address", "105",
         CONFIG_PORTADDR, 0x100, "0x100"},
        {"digits beyond the highest bit fall away", PORTADDR_ITEM, "Interface port address", "1238",
         CONFIG_PORTADDR, 0x238, "0x238"},
        {"both at once", PORTADDR_ITEM, "Interface port address", "1234", CONFIG_PORTADDR, 0x230,
         "0x230"},
        {"upper and lower case digits", WINADDR_ITEM, "Memory window address", "aBcD",
         CONFIG_WINADDR, 0xA800, "0xA800"},
        {"the first digit replaces the value", ATTRSTD_ITEM, "Normal text attribute", "1",
         CONFIG_ATTRSTD, 0x01, "0x01"},
        {"padded to the width", MODNUM_ITEM, "Model number", "5", CONFIG_MODNUM, 0x0005, "0x0005"},
        {"a field of fourteen bits", MODNUM_ITEM, "Model number", "fffff", CONFIG_MODNUM, 0x3FFF,
         "0x3FFF"},
        {"keys that are no digits are ignored", ATTRSTD_ITEM, "Normal text attribute", "gx1-z e",
         CONFIG_ATTRSTD, 0x1E, "0x1E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Edit, leave by the EXIT item, and confirm leaving without saving.
        EXPECT_TRUE(run_configure(std::vector<std::uint16_t>{key(c.item)} + typed(c.digits) +
                                  std::vector<std::uint16_t>{ENTER, key(EXIT_ITEM), key('y')}));
        EXPECT_EQ(value(c.position), c.stored);
        ASSERT_GE(input.screens.size(), 3u);
        const std::string& after_edit = input.screens[input.screens.size() - 2];
        EXPECT_EQ(value_shown(after_edit, c.label), c.shown) << after_edit;
        EXPECT_TRUE(shows(input.screens.back(), UNSAVED_QUESTION)) << input.screens.back();
        EXPECT_EQ(dir.read("c/KEL/CONFIG.DAT"), DEFAULT_CONFIG_DAT) << "nothing saved";
    }
}

TEST_F(ConfigEditorTest, WhileEditingTheInstructionNamesTheKeys) {
    EXPECT_FALSE(run_configure({key(PORTADDR_ITEM), key('4')}));
    const std::string& editing = input.screens.back();
    EXPECT_TRUE(shows(editing, "Keys:  Type a hexadecimal number,")) << editing;
    EXPECT_EQ(value_shown(editing, "Interface port address"), "0x004");  // not yet accepted

    TearDown();
    SetUp();
    EXPECT_FALSE(run_configure({key(GFXADAP_ITEM)}));
    EXPECT_TRUE(shows(input.screens.back(), "Keys:  Press Space for the next choice,"))
        << input.screens.back();
}

TEST_F(ConfigEditorTest, EscRestoresAndLeavesWithoutAsking) {
    // The menu opens on EXIT; Esc in the field puts the value back; with
    // nothing confirmed, Esc in the menu leaves at once.
    EXPECT_TRUE(run_configure({key(PORTADDR_ITEM), key('2'), key('0'), ESC, ESC}));
    EXPECT_EQ(value(CONFIG_PORTADDR), 0x100);
    EXPECT_EQ(value_shown(input.screens.back(), "Interface port address"), "0x100");
    EXPECT_EQ(configuration_modified, 0);
    for (const std::string& s : input.screens) EXPECT_FALSE(shows(s, UNSAVED_QUESTION));
    EXPECT_FALSE(shows(frontend::screen_text(pc::video()), MENU_TITLE)) << "the menu is closed";

    TearDown();
    SetUp();
    EXPECT_TRUE(run_configure({key(EXIT_ITEM)}));
    EXPECT_EQ(input.screens.size(), 1u);
    EXPECT_TRUE(shows(input.screens[0], MENU_TITLE));
}

TEST_F(ConfigEditorTest, EnterWithoutChangeStillAsksOnLeaving) {
    // Enter marks the values modified. Leaving by Esc or by the EXIT item
    // asks; the second answer, and NO as preselected, return to the menu.
    EXPECT_TRUE(run_configure({key(ATTRSTD_ITEM), ENTER, ESC, key('n'), key(EXIT_ITEM), ENTER,
                               key(EXIT_ITEM), key('y')}));
    ASSERT_EQ(input.screens.size(), 8u);
    for (std::size_t i : {3u, 5u, 7u}) EXPECT_TRUE(shows(input.screens[i], UNSAVED_QUESTION)) << i;
    for (std::size_t i : {4u, 6u}) {
        EXPECT_FALSE(shows(input.screens[i], UNSAVED_QUESTION)) << i;
        EXPECT_TRUE(shows(input.screens[i], MENU_TITLE)) << i;
    }
    EXPECT_EQ(dir.read("c/KEL/CONFIG.DAT"), DEFAULT_CONFIG_DAT);
}

TEST_F(ConfigEditorTest, ShiftKeysNeverEqual) {
    dir.write("c/KEL/CONFIG.DAT", file_with("HOTSHF2", "00"));
    EXPECT_TRUE(
        run_configure({key(HOTSHF2_ITEM), SPACE, SPACE, SPACE, key('x'), ENTER, ESC, key('y')}));
    ASSERT_EQ(input.screens.size(), 8u);
    const char* const label = "Hot key, second shift key";
    EXPECT_EQ(value_shown(input.screens[1], label), "Right Shift");
    EXPECT_EQ(value_shown(input.screens[2], label), "Left Shift");
    EXPECT_EQ(value_shown(input.screens[3], label), "Ctrl");
    // Alt is the first shift key's: past it straight to Right Shift.
    EXPECT_EQ(value_shown(input.screens[4], label), "Right Shift");
    EXPECT_EQ(value_shown(input.screens[4], "Hot key, first shift key"), "Alt");
    EXPECT_EQ(value(CONFIG_HOTSHF2), 0);
    EXPECT_EQ(value(CONFIG_HOTSHF1), 3);
}

TEST_F(ConfigEditorTest, GraphicsAdapter) {
    const struct {
        const char* file_value;
        const char* before;  // shown when the menu opens
        std::uint16_t after;
        const char* shown;
    } cases[] = {
        {"00", "", 1, "CGA"},
        {"03", "EGA", 4, "VGA/MCGA"},
        {"04", "VGA/MCGA", 1, "CGA"},
        {"07", "", 1, "CGA"},  // from a file: no name, and on to the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_value);
        TearDown();
        SetUp();
        dir.write("c/KEL/CONFIG.DAT", file_with("GFXADAP", c.file_value));
        EXPECT_TRUE(run_configure({key(GFXADAP_ITEM), SPACE, ENTER, ESC, key('y')}));
        EXPECT_EQ(value_shown(input.screens[0], "Graphics adapter"), c.before);
        EXPECT_EQ(value_shown(input.screens[2], "Graphics adapter"), c.shown);
        EXPECT_EQ(value(CONFIG_GFXADAP), c.after);
    }
}

TEST_F(ConfigEditorTest, ScannerSetsItsAddress) {
    const char* const scanner = "Scanner model";
    const char* const address = "Scanner address";
    const struct {
        const char* what;
        const char* file_code;
        int spaces;
        std::uint16_t last_key;  // Enter or Esc
        std::uint16_t code, scanner_address;
        const char* shown_model;
        const char* shown_address;
    } cases[] = {
        {"the next model and its address", "00", 1, ENTER, 1, 0x120, "KEL HS-400 hand scanner",
         "0x120"},
        {"two on", "00", 2, ENTER, 2, 0x280, "KEL PS-800 page scanner", "0x280"},
        {"after the last the first", "09", 1, ENTER, 0, 0x100, "KEL HS-200 hand scanner", "0x100"},
        {"a model without an address", "02", 1, ENTER, 3, 0x000, "KEL PP-100 printer port",
         "0x000"},
        {"an unknown code counts as the first", "50", 1, ENTER, 1, 0x120, "KEL HS-400 hand scanner",
         "0x120"},
        {"Esc restores both", "00", 2, ESC, 0, 0x100, "KEL HS-200 hand scanner", "0x100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        dir.write("c/KEL/CONFIG.DAT", file_with("SCANNER", c.file_code));
        std::vector<std::uint16_t> keys{key(SCANNER_ITEM)};
        keys.insert(keys.end(), static_cast<std::size_t>(c.spaces), SPACE);
        keys.push_back(c.last_key);
        EXPECT_FALSE(run_configure(keys));
        EXPECT_EQ(value(CONFIG_SCANNER), c.code);
        EXPECT_EQ(value(CONFIG_SCANADDR), c.scanner_address);
        const std::string& last = input.screens.back();
        EXPECT_EQ(value_shown(last, scanner), c.shown_model) << last;
        EXPECT_EQ(value_shown(last, address), c.shown_address) << last;
        EXPECT_EQ(configuration_modified, c.last_key == ENTER ? 1 : 0);
    }
    // While stepping, the address below shows the new model's address at
    // once, drawn plain, and the model is drawn selected, no longer as edited.
    TearDown();
    SetUp();
    EXPECT_FALSE(run_configure({key(SCANNER_ITEM)}));
    EXPECT_EQ(label_attribute(scanner), ATTR_HIGH) << "edited";
    TearDown();
    SetUp();
    EXPECT_FALSE(run_configure({key(SCANNER_ITEM), SPACE}));
    EXPECT_EQ(value_shown(input.screens.back(), address), "0x120");
    EXPECT_EQ(label_attribute(scanner), ATTR_REVERSE);
    EXPECT_EQ(label_attribute(address), ATTR_STANDARD);
}

TEST_F(ConfigEditorTest, DefaultsOnlyWhenTheUserAgrees) {
    const struct {
        const char* what;
        bool file;  // a damaged file when set, else none
        std::uint16_t answer;
        bool opens;
    } cases[] = {
        {"no file, defaults accepted", false, key('y'), true},
        {"no file, YES preselected", false, ENTER, true},
        {"no file, the second answer", false, key('n'), false},
        {"no file, Esc", false, ESC, false},
        {"damaged file, defaults accepted", true, key('y'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The third pair's value has bits outside its field.
        if (c.file)
            dir.write("c/KEL/CONFIG.DAT", file_with("HOTSHF1", "07"));
        else
            std::filesystem::remove(dir.path() + "/c/KEL/CONFIG.DAT");
        // After the question: Esc in the menu, which asks since defaults stand in.
        EXPECT_TRUE(run_configure({c.answer, ESC, key('y')}));
        ASSERT_GE(input.screens.size(), 1u);
        EXPECT_TRUE(shows(input.screens[0], DEFAULTS_QUESTION));
        EXPECT_FALSE(shows(input.screens[0], MENU_TITLE));
        if (c.opens) {
            ASSERT_EQ(input.screens.size(), 3u);
            EXPECT_TRUE(shows(input.screens[1], MENU_TITLE));
            EXPECT_TRUE(shows(input.screens[2], UNSAVED_QUESTION));
        } else {
            EXPECT_EQ(input.screens.size(), 1u);
        }
        EXPECT_EQ(c.file, dir.exists("c/KEL/CONFIG.DAT")) << "no file is written without SAVE";
    }
}

TEST_F(ConfigEditorTest, NoInstallation) {
    std::filesystem::remove_all(dir.path() + "/c/KEL");
    EXPECT_TRUE(run_configure({ENTER}));
    ASSERT_EQ(input.screens.size(), 1u);
    EXPECT_TRUE(shows(input.screens[0], NO_INSTALLATION));
    EXPECT_FALSE(dir.exists("c/KEL"));
}

TEST_F(ConfigEditorTest, SaveWritesTheFileAndTheDriverLine) {
    dir.write("c/CONFIG.SYS",
              "FILES=30\r\nDEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\nBUFFERS=20\r\n");
    dir.write("c/AUTOEXEC.BAT", "PATH C:\\DOS\r\nPATH %PATH%;C:\\KEL\r\n");
    // Port 208, the page scanner (address 280), then a scanner address of its own.
    const std::vector<std::uint16_t> keys =
        std::vector<std::uint16_t>{key(PORTADDR_ITEM)} + typed("208") +
        std::vector<std::uint16_t>{ENTER, key(SCANNER_ITEM), SPACE, SPACE, ENTER, key('4')} +
        typed("2a8") + std::vector<std::uint16_t>{ENTER, key(SAVE_ITEM), key('y')};
    EXPECT_TRUE(run_configure(keys));

    EXPECT_EQ(dir.read("c/KEL/CONFIG.DAT"),
              "PORTADDR     208\r\n"
              "WINADDR      d000\r\n"
              "HOTSHF1      03\r\n"
              "HOTSHF2      01\r\n"
              "ATTRSTD      07\r\n"
              "ATTRHI       0f\r\n"
              "ATTRREV      70\r\n"
              "SCANNER      02\r\n"
              "GFXADAP      00\r\n"
              "SCANADDR     2a8\r\n"
              "MODNUM       0a\r\n");
    // The old driver line goes, the new one comes with the saved settings.
    EXPECT_EQ(dir.read("c/CONFIG.SYS"),
              "FILES=30\r\nBUFFERS=20\r\nDEVICE=C:\\KEL\\DRV\\kelps8.sys BASE=2A8\r\n");
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), "PATH C:\\DOS\r\nPATH %PATH%;C:\\KEL\r\n");

    // The start-up file question came under the progress window of the save;
    // afterwards both are gone and the main menu is current.
    const std::string& asked = input.screens.back();
    EXPECT_TRUE(shows(asked, "May the installer change AUTOEXEC.BAT and CONFIG.SYS?")) << asked;
    EXPECT_TRUE(shows(asked, "Updating the start-up files")) << asked;
    EXPECT_FALSE(progress_window.open);
    ASSERT_NE(current_menu, nullptr);
    EXPECT_EQ(current_menu->def->name, "MAIN");
    EXPECT_FALSE(shows(frontend::screen_text(pc::video()), MENU_TITLE));
}

}  // namespace
