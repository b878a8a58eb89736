// Removal of an installation on the shipped data file: the tree walk, the
// progress lines, the cancel check between files, what cannot be removed,
// and the start-up file lines that go first.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "actions/remove.h"
#include "dos/dos.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "menus/progress.h"
#include "package/removal.h"
#include "pc/bios/bios.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "sysfiles/startup_files.h"

namespace {

using namespace testing_support;

// What the user saw at a key wait: the screen, and the progress window's
// cells even where a box covers them.
struct Wait {
    // Taken from the video memory, with the boxes that lie over the windows.
    std::string text;
    // A copy, because the window's store goes on changing after the wait.
    std::vector<Cell> progress;
};

// Blocking reads take the scripted keys; the key test finds Esc waiting at
// the polls whose numbers are listed (counted from 1), as a user pressing it
// during the work.
class Keys : public pc::KeySource {
  public:
    std::deque<std::uint16_t> keys;
    // Poll numbers at which Esc is found. They place a cancel at an exact point of the removal
    // without depending on time.
    std::vector<int> esc_at_polls;
    int polls = 0;
    std::vector<Wait> waits;

    // The wait is recorded before the script is looked at, so a wait for which no key is left is
    // recorded too. With the script used up, the exception ends the action instead of letting it
    // block; run_uninstall() catches it.
    std::uint16_t wait_key() override {
        waits.push_back({frontend::screen_text(pc::video()),
                         std::vector<Cell>(std::begin(progress_window.store),
                                           std::end(progress_window.store))});
        if (keys.empty()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        const std::uint16_t k = keys.front();
        keys.pop_front();
        return k;
    }
    // The Esc found here does not come from `keys`, so the scripted answers still match the
    // questions that follow. `k` is left alone when nothing is waiting.
    bool poll_key(std::uint16_t& k) override {
        // Counted before the comparison, so the first poll is number 1.
        ++polls;
        if (std::find(esc_at_polls.begin(), esc_at_polls.end(), polls) == esc_at_polls.end())
            return false;
        k = ESC;
        return true;
    }
};

// The lines written into the progress window, oldest first, and the
// attribute of each line's characters.
struct ProgressText {
    std::vector<std::string> lines;
    // Same index as `lines`, but not trimmed: the entry has an attribute for every column inside
    // the frame, even where the text is shorter.
    std::vector<std::vector<std::uint8_t>> attributes;
};
// Reads back what the window still holds. Frame and empty rows are left out, so the number of
// lines is the number of messages in view.
ProgressText progress_text(const std::vector<Cell>& store) {
    ProgressText t;
    // Starts at 1 and stops one short of the last row, as the columns do, to leave out the frame.
    for (int row = 1; row < PROGRESS_ROWS - 1; ++row) {
        std::string line;
        std::vector<std::uint8_t> attrs;
        for (int col = 1; col < PROGRESS_COLUMNS - 1; ++col) {
            // The cells lie row by row. The low byte of a cell is the character and the high byte
            // its attribute: 0x0F43 is a 'C' with attribute 0x0F.
            const Cell c = store[static_cast<std::size_t>(row * PROGRESS_COLUMNS + col)];
            line += static_cast<char>(c & 0xFF);
            attrs.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\0')) line.pop_back();
        if (line.empty()) continue;
        t.lines.push_back(line);
        t.attributes.push_back(attrs);
    }
    return t;
}

// Gives -1 for a missing line, which compares as earlier than any line present. A check of order
// therefore means something only when the lines are known to be there.
std::ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line) {
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// Searched for on the screen as written here, so a changed message text has to be changed here as
// well.
const std::string UNINSTALL_QUESTION = "Remove the installation from drive C: with all its files?";
const std::string DONE_NOTICE = "The installation has been removed.";
const std::string NO_INSTALLATION = "Drive C: holds no installation (no directory \\KEL).";
const std::string CANCEL_QUESTION = "Stop the work now?";

// A: a diskette drive, C: a fixed disk with the shipped data file; the main
// menu open as the actions find it.
class UninstallTest : public ::testing::Test {
  protected:
    // Starts with a new key source so that the poll count, the recorded waits and the script are
    // empty when a test runs this again for its next case. The main menu is opened last, on the
    // drives and slots set before it.
    void SetUp() override {
        input = Keys{};
        reset_program_state(&input);
        copy_shipped_data(dir.sub("c"));
        pc::map_floppy('A', {dir.sub("a1")});
        pc::map_hdd('C', dir.sub("c"));
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        open_main_menu();
    }
    // Resets without the fixture's key source, while `input` still exists; it is destroyed with
    // the fixture.
    void TearDown() override { reset_program_state(); }

    // Runs the remove action; false when it waited for a key after the last.
    bool run_uninstall(std::initializer_list<std::uint16_t> ks) {
        // Replaces the script. Keys left over are not reported, so the tests check the number of
        // waits to see which boxes came up.
        input.keys.assign(ks);
        try {
            uninstall();
            return true;
        } catch (const pc::ProgramExit& e) {
            // An exit with another status is a failure in its own right and not a script that was
            // too short.
            EXPECT_EQ(e.status, pc::EXIT_KEYS_EXHAUSTED);
            return false;
        }
    }

    bool exists(const std::string& relative) const { return dir.exists(relative); }

    testing_support::TempDir dir;
    Keys input;
};

// Removes a tree with nested, empty, hidden and read-only entries. What lies outside \KEL must
// stay, the data file in the root included.
TEST_F(UninstallTest, RemovesTheTreeBottomUpWhateverTheAttributes) {
    dir.write("c/KEL/PROG.EXE", "program");
    dir.write("c/KEL/CONFIG.DAT", "config");
    dir.write("c/KEL/SUB/TEXT.TXT", "text");
    dir.write("c/KEL/SUB/DEEP/DICT.DAT", "dictionary");
    dir.sub("c/KEL/EMPTY");
    dir.write("c/OTHER/KEEP.TXT", "not ours");
    // DOS refuses to delete a read-only file, and a directory search passes over hidden and system
    // entries unless asked for them. The removal has to cope with both, or the directories above
    // would not become empty.
    ASSERT_EQ(set_file_attributes("C:\\KEL\\PROG.EXE", pc::dos_attr::READ_ONLY), 0);
    ASSERT_EQ(
        set_file_attributes("C:\\KEL\\SUB\\TEXT.TXT", pc::dos_attr::HIDDEN | pc::dos_attr::SYSTEM),
        0);
    ASSERT_EQ(set_file_attributes("C:\\KEL\\SUB", pc::dos_attr::HIDDEN), 0);
    sysfile_permission = 0;  // answered earlier in the run: the side files go instead

    EXPECT_TRUE(run_uninstall({key('y'), ENTER}));
    // The question and the notice, one for each key; no question about the start-up files came
    // between them.
    ASSERT_EQ(input.waits.size(), 2u);
    EXPECT_TRUE(shows(input.waits[0].text, UNINSTALL_QUESTION));
    const std::string& notice = input.waits[1].text;
    EXPECT_TRUE(shows(notice, DONE_NOTICE)) << notice;

    EXPECT_FALSE(exists("c/KEL"));
    EXPECT_TRUE(exists("c/OTHER/KEEP.TXT"));
    EXPECT_TRUE(exists("c/INSTKEL.DAT"));

    const ProgressText progress = progress_text(input.waits[1].progress);
    const std::vector<std::string>& lines = progress.lines;
    // Four files and four directories. The order among neighbours follows the directory search, so
    // the list is checked for its contents and only the needed order is compared below.
    const std::vector<std::string> expected = {
        "Deleting C:\\KEL\\PROG.EXE",      "Deleting C:\\KEL\\CONFIG.DAT",
        "Deleting C:\\KEL\\SUB\\TEXT.TXT", "Deleting C:\\KEL\\SUB\\DEEP\\DICT.DAT",
        "Removing C:\\KEL\\SUB\\DEEP",     "Removing C:\\KEL\\SUB",
        "Removing C:\\KEL\\EMPTY",         "Removing C:\\KEL",
    };
    ASSERT_EQ(lines.size(), expected.size()) << notice;
    for (const std::string& line : expected)
        EXPECT_GE(index_of(lines, line), 0) << line << "\n" << notice;
    // Depth first: a directory goes after what it held, the control directory last.
    EXPECT_LT(index_of(lines, "Deleting C:\\KEL\\SUB\\DEEP\\DICT.DAT"),
              index_of(lines, "Removing C:\\KEL\\SUB\\DEEP"));
    EXPECT_LT(index_of(lines, "Deleting C:\\KEL\\SUB\\TEXT.TXT"),
              index_of(lines, "Removing C:\\KEL\\SUB"));
    EXPECT_LT(index_of(lines, "Removing C:\\KEL\\SUB\\DEEP"),
              index_of(lines, "Removing C:\\KEL\\SUB"));
    // The control directory can go only when all below it has gone.
    EXPECT_EQ(lines.back(), "Removing C:\\KEL");

    // Only the path of a removed directory is highlighted.
    const auto attr_at = [&](const std::string& line, std::size_t column) {
        // The column counts from the first one inside the frame. The line has to be present, as -1
        // would be no index.
        return progress.attributes[static_cast<std::size_t>(index_of(lines, line))][column];
    };
    EXPECT_EQ(attr_at("Removing C:\\KEL", 0), 0x07);
    // "Removing " and "Deleting " both have nine characters, so column 9 is the first character of
    // the path.
    EXPECT_EQ(attr_at("Removing C:\\KEL", 9), 0x0F);
    EXPECT_EQ(attr_at("Deleting C:\\KEL\\PROG.EXE", 9), 0x07);

    // The notice is gone with the progress window; the main menu is current again.
    EXPECT_FALSE(progress_window.open);
    ASSERT_NE(current_menu, nullptr);
    EXPECT_EQ(current_menu->def->name, "MAIN");
    // The progress window was opened over this menu; the count has to be back at 0 with the window
    // closed.
    EXPECT_EQ(current_menu->progress_count, 0);
}

// Esc is noticed at the third check, and the answer to the question decides: y stops with two
// files left, n or another Esc goes on until the directory itself is gone.
TEST_F(UninstallTest, CancelBetweenFiles) {
    const struct {
        const char* what;
        std::uint16_t answer;  // to "Stop the work now?"
        bool stopped;
    } cases[] = {
        {"confirmed: the removal stops", key('y'), true},
        {"the second answer: it goes on where it was", key('n'), false},
        {"Esc in the question: it goes on", ESC, false},
    };
    const std::vector<std::string> files = {"A.DAT", "B.DAT", "C.DAT", "D.DAT"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // The temporary directory belongs to the fixture and outlives TearDown and SetUp, so what
        // an earlier case left has to be cleared by hand.
        std::filesystem::remove_all(dir.path() + "/c/KEL");
        for (const std::string& f : files) dir.write("c/KEL/" + f, f);
        sysfile_permission = 0;
        // A check is made before each removal: polls 1 and 2 let a file go, and poll 3 comes
        // before the third.
        input.esc_at_polls = {3};  // after two files

        // The last Enter is for the notice. In the stopped case there is no notice and the key
        // stays in the queue.
        EXPECT_TRUE(run_uninstall({key('y'), c.answer, ENTER}));
        ASSERT_GE(input.waits.size(), 2u);
        EXPECT_TRUE(shows(input.waits[1].text, CANCEL_QUESTION));
        const std::vector<std::string> lines = progress_text(input.waits[1].progress).lines;
        ASSERT_EQ(lines.size(), 2u) << "two files had gone when Esc was pressed";

        if (c.stopped) {
            EXPECT_EQ(input.waits.size(), 2u) << "no notice after a cancel";
            // What was removed stays removed; the rest stays, the directory too.
            int left = 0;
            // Which two files went first depends on the directory search, so the progress lines
            // decide what to expect of each file.
            for (const std::string& f : files) {
                const bool deleted = index_of(lines, "Deleting C:\\KEL\\" + f) >= 0;
                EXPECT_NE(exists("c/KEL/" + f), deleted) << f;
                left += exists("c/KEL/" + f) ? 1 : 0;
            }
            EXPECT_EQ(left, 2);
            EXPECT_TRUE(exists("c/KEL"));
        } else {
            ASSERT_EQ(input.waits.size(), 3u);
            EXPECT_TRUE(shows(input.waits[2].text, DONE_NOTICE));
            // Four deleted files and the removed directory make five lines. This also shows that
            // the file whose turn it was when Esc came was not skipped.
            EXPECT_EQ(progress_text(input.waits[2].progress).lines.size(), files.size() + 1);
            EXPECT_FALSE(exists("c/KEL"));
        }
        EXPECT_FALSE(progress_window.open);
    }
}

// The check for Esc is made before directories as well as before files, so a cancel can leave an
// emptied directory behind.
TEST_F(UninstallTest, CancelBeforeADirectoryGoes) {
    // The emptied subdirectory is the next thing to go when Esc is pressed.
    dir.write("c/KEL/SUB/FILE.DAT", "data");
    sysfile_permission = 0;
    // Poll 1 comes before FILE.DAT and poll 2 before SUB.
    input.esc_at_polls = {2};

    EXPECT_TRUE(run_uninstall({key('y'), key('y')}));
    ASSERT_EQ(input.waits.size(), 2u) << "no notice after a cancel";
    EXPECT_TRUE(shows(input.waits[1].text, CANCEL_QUESTION));
    EXPECT_FALSE(exists("c/KEL/SUB/FILE.DAT"));
    EXPECT_TRUE(exists("c/KEL/SUB"));
    EXPECT_EQ(progress_text(input.waits[1].progress).lines,
              std::vector<std::string>{"Deleting C:\\KEL\\SUB\\FILE.DAT"});
}

// Without \KEL, or when the question is answered with n, the action ends after its first box and
// the start-up files are left alone.
TEST_F(UninstallTest, NoInstallationChangesNothing) {
    // Holds a line that a removal would take out, so an unchanged file proves that the filtering
    // was not reached.
    const std::string autoexec = "PATH C:\\KEL\r\nECHO OFF\r\n";
    dir.write("c/AUTOEXEC.BAT", autoexec);
    EXPECT_TRUE(run_uninstall({ENTER}));
    ASSERT_EQ(input.waits.size(), 1u);
    EXPECT_TRUE(shows(input.waits[0].text, NO_INSTALLATION)) << input.waits[0].text;
    // -1 is the state before the question has been answered; 0 and 1 are the answers the other
    // tests put in.
    EXPECT_EQ(sysfile_permission, -1) << "the start-up files were not even asked about";
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), autoexec);

    // The second answer to the question leaves the installation alone as well.
    dir.write("c/KEL/PROG.EXE", "program");
    input.waits.clear();
    EXPECT_TRUE(run_uninstall({key('n')}));
    EXPECT_EQ(input.waits.size(), 1u);
    EXPECT_TRUE(exists("c/KEL/PROG.EXE"));
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), autoexec);
}

// The lines that name the installation go out of the start-up files while its files are still
// there, so a removal stopped halfway does not leave the system starting programs that have gone.
TEST_F(UninstallTest, StartupLinesGoBeforeTheFiles) {
    dir.write("c/AUTOEXEC.BAT", "ECHO OFF\r\nPATH C:\\KEL\r\n");
    dir.write("c/KEL/PROG.EXE", "program");
    // Permission counts as given already, so the script needs no key for it.
    sysfile_permission = 1;
    EXPECT_TRUE(run_uninstall({key('y'), ENTER}));
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), "ECHO OFF\r\n");
    EXPECT_FALSE(exists("c/KEL"));
    // The filtering line comes before any file is deleted.
    ASSERT_EQ(input.waits.size(), 2u);
    const std::vector<std::string> lines = progress_text(input.waits[1].progress).lines;
    // Found by the path in it, so the test does not depend on the wording of the message.
    const auto filtering = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("C:\\AUTOEXEC.BAT") != l.npos;
    });
    ASSERT_NE(filtering, lines.end());
    // The distance from the start is the line's index, and index_of gives the same kind of number.
    EXPECT_LT(filtering - lines.begin(), index_of(lines, "Deleting C:\\KEL\\PROG.EXE"));
}

// AUTOEXEC.BAT is handled first, and the step ends at the first file that cannot be opened. The
// files of the installation are removed all the same, and the usual notice follows.
TEST_F(UninstallTest, AStartupFileThatCannotBeOpenedStopsOnlyTheStartupFileStep) {
    // A directory of the name stands for a file that is there but cannot be opened.
    const std::string autoexec = "ECHO OFF\r\nPATH C:\\KEL\r\n";
    // The DEVICE line points into \KEL, so it would be filtered out if CONFIG.SYS were handled.
    // Finding it unchanged in the first case shows that the step ended before that file.
    const std::string config = "FILES=30\r\nDEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n";
    const struct {
        const char* what;
        const char* unopenable;
        std::string autoexec_after, config_after;  // empty: the unopenable one
    } cases[] = {
        {"AUTOEXEC.BAT: CONFIG.SYS is not looked at either", "AUTOEXEC.BAT", "", config},
        {"CONFIG.SYS: AUTOEXEC.BAT is filtered first", "CONFIG.SYS", "ECHO OFF\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all and not remove, because the round before has left a directory under one of
        // the two names.
        std::filesystem::remove_all(dir.path() + "/c/AUTOEXEC.BAT");
        std::filesystem::remove_all(dir.path() + "/c/CONFIG.SYS");
        reset_sysfiles_state();
        // Set after the reset, so that this round starts with permission given.
        sysfile_permission = 1;
        input.waits.clear();
        dir.write("c/AUTOEXEC.BAT", autoexec);
        dir.write("c/CONFIG.SYS", config);
        // Both files were just written; the one of this case gives way to a directory of the same
        // name.
        std::filesystem::remove(dir.path() + "/c/" + c.unopenable);
        dir.sub(std::string("c/") + c.unopenable);
        dir.write("c/KEL/PROG.EXE", "program");

        EXPECT_TRUE(run_uninstall({key('y'), ENTER}));
        EXPECT_FALSE(exists("c/KEL"));
        // Two waits: the file that could not be opened did not bring up a box that waits for a
        // key.
        ASSERT_EQ(input.waits.size(), 2u);
        EXPECT_NE(input.waits[1].text.find(DONE_NOTICE), std::string::npos) << input.waits[1].text;
        if (!c.autoexec_after.empty()) {
            EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), c.autoexec_after);
        }
        if (!c.config_after.empty()) {
            EXPECT_EQ(dir.read("c/CONFIG.SYS"), c.config_after);
        }
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/c/" + c.unopenable));
    }
}

// On a diskette the whole root is emptied and not just \KEL. The root itself and the volume label
// stay, so the diskette can be written again as the same one.
TEST_F(UninstallTest, DisketteDestinationKeepsRootAndLabel) {
    // The host file in which the emulated diskette keeps its volume label.
    dir.write("a1/.dos-label", "KELENGL_01&");
    dir.write("a1/PROG.EXE", "program");
    dir.write("a1/CONTENTS", "contents");
    dir.write("a1/KEL/DRV/KELHS2.SYS", "driver");
    ASSERT_EQ(set_file_attributes("A:\\PROG.EXE", pc::dos_attr::READ_ONLY | pc::dos_attr::HIDDEN),
              0);
    const std::string autoexec = "PATH C:\\KEL\r\n";
    dir.write("c/AUTOEXEC.BAT", autoexec);
    sysfile_permission = 1;
    destination_slot.letter = 'A';
    // The letter has been changed by hand, so the slot's other data is brought up to date before
    // the removal uses it.
    refresh_slot(destination_slot);
    // remove_installation() is called here without uninstall() around it, so the test opens the
    // progress window itself and closes it at the end.
    progress_open("PROG_INST");

    EXPECT_EQ(remove_installation(), 0);
    EXPECT_EQ(input.waits.size(), 0u);
    const std::vector<std::string> entries = [&] {
        std::vector<std::string> names;
        // Lists the host directory and not the DOS view, so that files with hidden attributes and
        // the label file are seen too.
        for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/a1"))
            names.push_back(e.path().filename().string());
        return names;
    }();
    EXPECT_EQ(entries, std::vector<std::string>{".dos-label"});
    EXPECT_EQ(dir.read("a1/.dos-label"), "KELENGL_01&");
    // The start-up files of a hard disk are not a diskette's business.
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), autoexec);
    const std::vector<std::string> lines =
        progress_text(
            std::vector<Cell>(std::begin(progress_window.store), std::end(progress_window.store)))
            .lines;
    // Three files and the directories DRV and KEL; the root gives no line.
    EXPECT_EQ(lines.size(), 5u);
    EXPECT_LT(index_of(lines, "Deleting A:\\KEL\\DRV\\KELHS2.SYS"),
              index_of(lines, "Removing A:\\KEL\\DRV"));
    EXPECT_LT(index_of(lines, "Removing A:\\KEL\\DRV"), index_of(lines, "Removing A:\\KEL"));
    progress_close();
}

// DOS does not remove a directory that is current, so the removal has to leave the tree first.
// Afterwards it goes back to the old directory if that still exists.
TEST_F(UninstallTest, CurrentDirectoryOfTheDestination) {
    const struct {
        const char* what;
        const char* before;  // the current directory of C: when the removal starts
        const char* after;
    } cases[] = {
        {"elsewhere: it is current again afterwards", "\\OTHER", "C:\\OTHER"},
        {"inside the control directory: the removal still goes, C: stays at the root", "\\KEL\\SUB",
         "C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made again in each round, because the round before removed the whole tree.
        dir.write("c/KEL/SUB/FILE.DAT", "data");
        dir.sub("c/OTHER");
        sysfile_permission = 0;
        refresh_slot(destination_slot);
        ASSERT_EQ(pc::set_current_directory(std::string("C:") + c.before), 0);
        progress_open("PROG_UNINST");
        EXPECT_EQ(remove_installation(), 0);
        progress_close();
        EXPECT_FALSE(exists("c/KEL"));
        char now[PATH_SIZE] = {};
        // Drives are counted from 1 for A: here, so 3 is C:. The path comes back with the drive in
        // front.
        ASSERT_EQ(current_directory(3, now), 0);
        EXPECT_STREQ(now, c.after);
    }
}

// A file that cannot be deleted neither stops the removal nor brings up a box. It stays, and with
// it the directory that holds it.
TEST_F(UninstallTest, WhatCannotBeRemovedIsPassedOver) {
    dir.write("c/KEL/LOCKED.DAT", "1");
    dir.write("c/KEL/FREE.DAT", "2");
    // Leave to change the start-up files, and none there: no file is deleted
    // before the tree's own.
    sysfile_permission = 1;
    // Makes the first delete fail. Which of the two files that hits depends on the directory
    // search, so the checks below accept either one.
    pc::inject_fault(pc::FaultOp::unlink, 1, pc::dos_error::ACCESS_DENIED);

    EXPECT_TRUE(run_uninstall({key('y'), ENTER}));
    ASSERT_EQ(input.waits.size(), 2u);
    EXPECT_TRUE(shows(input.waits[1].text, DONE_NOTICE));
    std::vector<std::string> lines;
    // Keeps the lines about the tree and drops those about the start-up files, which are written
    // because permission was given.
    for (const std::string& l : progress_text(input.waits[1].progress).lines)
        if (l.find("C:\\KEL") != l.npos) lines.push_back(l);
    // The failed delete writes no line, and neither does the directory that could not go.
    ASSERT_EQ(lines.size(), 1u) << "one file deleted, nothing else\n"
                                << ::testing::PrintToString(lines);
    const bool locked_stays = exists("c/KEL/LOCKED.DAT");
    // Unequal means that exactly one of the two files is still there.
    EXPECT_NE(locked_stays, exists("c/KEL/FREE.DAT"));
    EXPECT_EQ(lines[0],
              locked_stays ? "Deleting C:\\KEL\\FREE.DAT" : "Deleting C:\\KEL\\LOCKED.DAT");
    EXPECT_TRUE(exists("c/KEL")) << "a directory that still holds a file stays";
}

// Names too long for the path buffer must not be followed or cut short. The removal passes them
// by, still comes to an end and reports success, while a file it can reach is deleted.
TEST_F(UninstallTest, TreeDeeperThanAPathBufferEnds) {
    // C:\KEL and eight directories make a 98-character path; what lies below
    // it has no path of at most 99 characters.
    std::string deep = "c/KEL";
    std::string dos = "C:\\KEL";
    // Six characters for C:\KEL, four times 12 and four times 11, each with its backslash: 6 + 48
    // + 44 = 98.
    for (const char* name : {"ABCDEFG.HIJ", "ABCDEFG.HIJ", "ABCDEFG.HIJ", "ABCDEFG.HIJ",
                             "ABCDEF.HIJ", "ABCDEF.HIJ", "ABCDEF.HIJ", "ABCDEF.HIJ"}) {
        deep += std::string("/") + name;
        dos += std::string("\\") + name;
    }
    ASSERT_EQ(dos.size(), 98u);
    // A backslash and one letter make 100 characters, one more than fits.
    dir.write(deep + "/X", "too deep");
    // A directory at the same depth, so that going down into a tree is tried as well as deleting a
    // file.
    dir.write(deep + "/Y/Z", "deeper");
    dir.write("c/KEL/TOP.DAT", "top");
    sysfile_permission = 0;
    refresh_slot(destination_slot);
    progress_open("PROG_UNINST");
    EXPECT_EQ(remove_installation(), 0);
    progress_close();
    EXPECT_FALSE(exists("c/KEL/TOP.DAT"));
    EXPECT_TRUE(exists(deep + "/X"));
    EXPECT_TRUE(exists(deep + "/Y/Z"));
}

}  // namespace
