// The main menu as a user meets it, the drive check of every action and the
// cancel check of long work, on the shipped data file.
#include "startup/main_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "actions/drive_check.h"
#include "dos/drives.h"
#include "menus/message_box.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "startup/startup.h"

namespace {

using namespace testing_support;

// The texts of the shipped data file that these tests look for.
const std::string EXIT_QUESTION = "Leave the installer and return to DOS?";
// Gives the refusal box for a letter, so 'Q' makes "Drive Q: does not exist or is not of the kind
// needed here." One text covers a missing drive and a wrong kind, so a match doesn't tell which of
// the two was found.
std::string drive_error(char letter) {
    return std::string("Drive ") + letter + ": does not exist or is not of the kind needed here.";
}
const std::string INSTALL_NOTICE =
    "To install, start the installer from the first program diskette.";

// A: and B: diskette drives, C: a fixed disk, the shipped data file on the
// diskette in A: and on C:.
class MainMenuTest : public ::testing::Test {
  protected:
    // Tests with several runs call this again by hand to start from a fresh program state. The
    // temporary directory is not made anew, so files and directories left by an earlier run stay
    // on the mapped drives.
    void SetUp() override {
        reset_program_state(&input);
        for (const char* d : {"a1", "c"}) copy_shipped_data(dir.sub(d));
        pc::map_floppy('A', {dir.sub("a1")});
        pc::map_floppy('B', {dir.sub("b1")});
        pc::map_hdd('C', dir.sub("c"));
    }
    // The reset passes no key source: input dies with the fixture, and the program state must not
    // go on using it.
    void TearDown() override { reset_program_state(); }

    // Runs the whole program with the keys; the exit status (3: it waited
    // for a key after the last one).
    int run(const char* program, std::vector<std::string> args,
            std::initializer_list<std::uint16_t> ks) {
        // Keys and screens start afresh here, so screens[0] is what the user sees at the first
        // wait of this run, whatever ran before in the same test.
        input.keys.assign(ks.begin(), ks.end());
        input.screens.clear();
        args.insert(args.begin(), program);
        // The pointers go into the strings of args, so the program name has to be inserted before
        // this; an insert afterwards could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // The closing null follows the C convention for argv; argc is taken from args and does not
        // count it.
        argv.push_back(nullptr);
        try {
            // A normal return and a ProgramExit both come back as a plain status, so a caller of
            // run can't tell a return of 0 from an exit with 0.
            return program_main(static_cast<int>(args.size()), argv.data());
        } catch (const pc::ProgramExit& e) {
            return e.status;
        }
    }

    // The main menu open over the main window, as the actions find it.
    void open_main_menu() {
        // These letters fit the drives SetUp maps. A test that wants other letters has to set them
        // after this call, or they are overwritten here.
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        // The qualifier is needed: inside this method the bare name would find the method itself
        // and recurse without end.
        testing_support::open_main_menu();
    }

    // Holds the host directories behind the drives: a1 is A:, b1 is B: and c is C:, so C:\KEL is
    // c/KEL in here.
    testing_support::TempDir dir;
    // Hands out the keys and keeps the screen seen at each wait, including the last wait that
    // finds no key: two keys leave three screens.
    ScreenKeys input;
};

// Three runs, each after a fresh SetUp: backing out of the question, leaving with yes, and
// reaching the same question through the menu item.
TEST_F(MainMenuTest, LeavingAsksFirst) {
    // Esc only asks; Esc in the question keeps the menu; the first answer ends the run.
    EXPECT_EQ(run("A:\\INSTALL.EXE", {}, {ESC, ESC}), pc::EXIT_KEYS_EXHAUSTED);
    // Two keys make three waits: the bare menu, the question over it after the first Esc, and the
    // menu again after the second.
    ASSERT_EQ(input.screens.size(), 3u);
    EXPECT_TRUE(shows(input.screens[0], "1. Destination drive        C:"));
    EXPECT_FALSE(shows(input.screens[0], EXIT_QUESTION));
    EXPECT_TRUE(shows(input.screens[1], EXIT_QUESTION));
    EXPECT_FALSE(shows(input.screens[2], EXIT_QUESTION));
    // Compares the whole screen, so the closing question must put back everything it covered, not
    // just take its own text away.
    EXPECT_EQ(input.screens[2], input.screens[0]);

    // The normal end gives the screen back in the mode the program found.
    SetUp();
    // The mode must be in place before the program starts, as it is the one the program has to
    // give back. The key source is set once more after the BIOS reset so that the run gets its
    // keys.
    pc::bios_reset(0x13);
    pc::set_key_source(&input);
    EXPECT_EQ(run("A:\\INSTALL.EXE", {}, {ESC, key('y')}), 0);
    EXPECT_EQ(pc::video().mode, 0x13);
    EXPECT_EQ(screen_active, 0);
    // An empty screen reads as 25 line ends, one for each row, with no characters before them.
    EXPECT_EQ(frontend::screen_text(pc::video()), std::string(25, '\n'));
    EXPECT_EQ(crt::standard_output(), "");

    // The leave item asks the same question; its second answer keeps the menu.
    SetUp();
    // The digit picks the item at once, without Enter: the question already stands on the screen
    // after this one key.
    EXPECT_EQ(run("A:\\INSTALL.EXE", {}, {key('7'), key('n')}), pc::EXIT_KEYS_EXHAUSTED);
    ASSERT_EQ(input.screens.size(), 3u);
    EXPECT_TRUE(shows(input.screens[1], EXIT_QUESTION));
    EXPECT_FALSE(shows(input.screens[2], EXIT_QUESTION));
}

// Types letters into the two drive fields of the menu and looks at the slots and the screen at the
// last wait. A refused letter stays in its slot: after Enter, b, Enter the destination is 'B'
// although the box refuses it. In the second case the third Enter closes that box and the user can
// type c instead.
TEST_F(MainMenuTest, DriveFields) {
    const struct {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::vector<std::uint16_t> keys;
        const char* error;  // a box with "Drive X: ..." at the last wait, or none
        char destination, source;
    } cases[] = {
        {"a diskette drive as destination is refused",
         "A:\\INSTALL.EXE",
         {},
         {ENTER, key('b'), ENTER},
         "B",
         'B',
         'A'},
        {"after the refusal the letter is corrected",
         "A:\\INSTALL.EXE",
         {},
         {ENTER, key('b'), ENTER, ENTER, key('c'), ENTER},
         nullptr,
         'C',
         'A'},
        {"a missing drive is refused",
         "A:\\INSTALL.EXE",
         {},
         {ENTER, key('q'), ENTER},
         "Q",
         'Q',
         'A'},
        {"Esc restores the letter after several",
         "A:\\INSTALL.EXE",
         {},
         {ENTER, key('a'), key('q'), key('B'), ESC},
         nullptr,
         'C',
         'A'},
        {"the source takes a diskette drive",
         "A:\\INSTALL.EXE",
         {},
         {key('2'), key('b'), ENTER},
         nullptr,
         'C',
         'B'},
        {"the source refuses a fixed disk",
         "A:\\INSTALL.EXE",
         {},
         {key('2'), key('c'), ENTER},
         "C",
         'C',
         'C'},
        {"master mode takes any drive that exists",
         "C:\\INSTALL.EXE",
         {"-m"},
         {ENTER, key('b'), ENTER},
         nullptr,
         'B',
         'C'},
        {"master mode takes a fixed disk too",
         "C:\\INSTALL.EXE",
         {"-m"},
         {ENTER, key('c'), ENTER},
         nullptr,
         'C',
         'C'},
        {"master mode refuses a missing drive",
         "C:\\INSTALL.EXE",
         {"-m"},
         {ENTER, key('z'), ENTER},
         "Z",
         'Z',
         'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Screens are not cleared here as run does it; the checks below look at the last screen
        // alone, so older ones do no harm.
        input.keys.assign(c.keys.begin(), c.keys.end());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), c.program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        // Stays -1 if the program returns instead of throwing, which fails the check below: each
        // case has to end by running out of keys while the program still waits.
        int status = -1;
        try {
            // No null is appended to argv in this loop, so its size is the argument count itself.
            program_main(static_cast<int>(argv.size()), argv.data());
        } catch (const pc::ProgramExit& e) {
            status = e.status;
        }
        EXPECT_EQ(status, pc::EXIT_KEYS_EXHAUSTED);
        const std::string& last = input.screens.back();
        EXPECT_EQ(destination_slot.letter, c.destination);
        EXPECT_EQ(source_slot.letter, c.source);
        // The field shows the letter as typed, under the refusal too.
        EXPECT_TRUE(shows(last, std::string("1. Destination drive        ") + c.destination + ":"))
            << last;
        // With a box open, just the refusal is looked for. Without one, the source field is
        // checked too, and no refusal may be left on the screen.
        if (c.error) {
            EXPECT_TRUE(shows(last, drive_error(c.error[0]))) << last;
        } else {
            EXPECT_FALSE(shows(last, "does not exist")) << last;
            EXPECT_TRUE(shows(last, std::string("2. Source drive             ") + c.source + ":"))
                << last;
        }
    }
}

// Key 3 from a program on C: must bring the notice and leave the disk alone. The two screens are
// the menu and the notice, and the missing c/KEL on the host shows that no C:\KEL was made.
TEST_F(MainMenuTest, InstallFromAFixedDiskOnlyExplains) {
    EXPECT_EQ(run("C:\\INSTALL.EXE", {}, {key('3')}), pc::EXIT_KEYS_EXHAUSTED);
    ASSERT_EQ(input.screens.size(), 2u);
    EXPECT_TRUE(shows(input.screens[1], INSTALL_NOTICE));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/c/KEL"));

    // Started from the diskette the notice does not come.
    SetUp();
    EXPECT_EQ(run("A:\\INSTALL.EXE", {}, {key('3')}), pc::EXIT_KEYS_EXHAUSTED);
    EXPECT_FALSE(shows(input.screens.back(), INSTALL_NOTICE));
}

// Calls check_drives directly, with the drive types and text keys passed as arguments, instead of
// going through the menu items. The results in the table are 0 to go on, 1 for a refusal or a NO,
// and -1 for Esc in the question.
TEST_F(MainMenuTest, DriveCheckOfEachAction) {
    const std::string present_error = "Drive C: holds no installation";
    const std::string overwrite = "Drive C: already holds an installation. Replace it?";
    const std::string uninstall = "Remove the installation from drive C: with all its files?";
    const struct {
        const char* what;
        std::int16_t source_type, destination_type;
        // The keys of the texts, with the %c as part of the key. The question comes up when C:\KEL
        // exists, the error when it doesn't; a null stands for no box in that situation, and the
        // check then gives 0.
        const char* question;
        const char* error;
        bool control_dir;
        std::vector<std::uint16_t> answers;
        const std::string* box;  // the box shown, or none
        std::int16_t result;
    } cases[] = {
        {"languages, no installation",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         nullptr,
         "ERR_NO_KEL%c",
         false,
         {ENTER},
         &present_error,
         1},
        {"languages, installation there",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         nullptr,
         "ERR_NO_KEL%c",
         true,
         {},
         nullptr,
         0},
        {"program, nothing there",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         "VER_OVRWRT%c",
         nullptr,
         false,
         {},
         nullptr,
         0},
        {"program, replace: yes",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         "VER_OVRWRT%c",
         nullptr,
         true,
         {key('y')},
         &overwrite,
         0},
        {"program, replace: NO is preselected",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         "VER_OVRWRT%c",
         nullptr,
         true,
         {ENTER},
         &overwrite,
         1},
        {"program, replace: Esc",
         DRIVE_REMOVABLE,
         DRIVE_FIXED,
         "VER_OVRWRT%c",
         nullptr,
         true,
         {ESC},
         &overwrite,
         -1},
        {"removal, nothing there",
         ANY_DRIVE,
         DRIVE_FIXED,
         "VER_UNINST%c",
         "ERR_NO_KEL%c",
         false,
         {ENTER},
         &present_error,
         1},
        {"removal, confirmed",
         ANY_DRIVE,
         DRIVE_FIXED,
         "VER_UNINST%c",
         "ERR_NO_KEL%c",
         true,
         {key('y')},
         &uninstall,
         0},
        {"configuration, installation there",
         ANY_DRIVE,
         DRIVE_FIXED,
         nullptr,
         "ERR_NO_KEL%c",
         true,
         {},
         nullptr,
         0},
        {"configuration, nothing there",
         ANY_DRIVE,
         DRIVE_FIXED,
         nullptr,
         "ERR_NO_KEL%c",
         false,
         {ENTER},
         &present_error,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The directory outlives SetUp, so a control directory made for an earlier case must go
        // first, or "nothing there" would find one.
        std::filesystem::remove_all(dir.path() + "/c/KEL");
        if (c.control_dir) dir.sub("c/KEL");
        open_main_menu();
        // Counted after the menu is open and before the check, so the difference is the number of
        // waits of check_drives alone.
        const std::size_t waits = input.screens.size();
        input.keys.assign(c.answers.begin(), c.answers.end());
        EXPECT_EQ(check_drives(c.source_type, c.destination_type, c.question, c.error), c.result);
        if (c.box) {
            // One wait more means one box and one answer; a second box would find no key left.
            ASSERT_EQ(input.screens.size(), waits + 1);
            EXPECT_TRUE(shows(input.screens.back(), *c.box)) << input.screens.back();
        } else {
            EXPECT_EQ(input.screens.size(), waits);  // nothing asked, nothing waited for
        }
        // The slots must hold the types the check found for A: and C:, also where the caller
        // passed ANY_DRIVE and where the check ended with a refusal.
        EXPECT_EQ(source_slot.type, DRIVE_REMOVABLE);
        EXPECT_EQ(destination_slot.type, DRIVE_FIXED);
        EXPECT_EQ(destination_slot.last_disk, 1);
    }
}

// Both texts are passed and C:\KEL exists, so a check that looked at the directory first would ask
// about replacing. The first case expects the refusal of C: instead: the types are judged before
// the contents.
TEST_F(MainMenuTest, DriveCheckRefusesWrongTypes) {
    dir.sub("c/KEL");
    const struct {
        const char* what;
        char source, destination;
        std::int16_t source_type, destination_type;
        const char* box;  // letter in the refusal, or none
        std::int16_t result;
    } cases[] = {
        {"fixed source for a diskette installation", 'C', 'C', DRIVE_REMOVABLE, DRIVE_FIXED, "C",
         1},
        {"diskette destination", 'A', 'B', DRIVE_REMOVABLE, DRIVE_FIXED, "B", 1},
        // A diskette destination has no control directory to look at.
        {"any destination type, diskette", 'A', 'B', ANY_DRIVE, ANY_DRIVE, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.sub("c/KEL");
        open_main_menu();
        // Has to follow open_main_menu, which writes A and C into the slots.
        source_slot.letter = static_cast<std::uint16_t>(c.source);
        destination_slot.letter = static_cast<std::uint16_t>(c.destination);
        const std::size_t waits = input.screens.size();
        // Every case gets one Enter to close a box. Where none is expected the key stays unused,
        // which the unchanged number of waits shows.
        input.keys.assign({ENTER});
        EXPECT_EQ(check_drives(c.source_type, c.destination_type, "VER_OVRWRT%c", "ERR_NO_KEL%c"),
                  c.result);
        if (c.box) {
            ASSERT_EQ(input.screens.size(), waits + 1);
            EXPECT_TRUE(shows(input.screens.back(), drive_error(c.box[0]))) << input.screens.back();
        } else {
            EXPECT_EQ(input.screens.size(), waits);
        }
    }
}

// Keys come from two places: those pushed into the BIOS buffer were pressed during the work, while
// the answers are handed out when the question waits.
TEST_F(MainMenuTest, CancelCheck) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> waiting;  // in the BIOS buffer before the check
        std::vector<std::uint16_t> answers;  // to the question, if it comes
        bool asked;
        std::int16_t result;
    } cases[] = {
        {"no key", {}, {}, false, 0},
        {"a letter is swallowed", {key('x')}, {}, false, 0},
        {"Esc, then yes", {ESC}, {key('y')}, true, 1},
        {"Esc, then NO as preselected", {ESC}, {ENTER}, true, 0},
        {"Esc, then Esc", {ESC}, {ESC}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        open_main_menu();
        const std::size_t waits = input.screens.size();
        for (std::uint16_t k : c.waiting) pc::key_push(k);
        input.keys.assign(c.answers.begin(), c.answers.end());
        // Gives 1 for a confirmed Esc alone. With an empty buffer or another key it must come back
        // with 0 without waiting, or long work would stand still at each check.
        EXPECT_EQ(user_cancelled(), c.result);
        // The key that was looked at is taken out of the buffer even if it is not Esc, so it can't
        // turn up later as input to the menu.
        EXPECT_EQ(pc::keys_buffered(), 0u);
        EXPECT_EQ(input.screens.size(), waits + (c.asked ? 1 : 0));
        if (c.asked) {
            EXPECT_TRUE(shows(input.screens.back(), "Stop the work now?"));
        }
    }
}

}  // namespace
