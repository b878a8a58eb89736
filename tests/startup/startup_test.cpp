/*
 * Runs the program from its command line up to the main menu on an emulated machine and checks the
 * state and output it leaves. Most tests map the drives, write a small data file into a host
 * directory behind one of them and call program_main with a chosen program path and switches; two
 * call the switch parser or the fatal error routine directly. A start that succeeds ends with the
 * status for exhausted keys, a failed one with status 1 and a single line of output. The program
 * keeps its state in globals, so cases in a loop have to reset it before they start.
 */
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../datafile/harness.h"
#include "../support/program_machine.h"
#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "package/contents.h"
#include "pc/bios/bios.h"
#include "screen/layout.h"

namespace {

using datafile_test::dos_lines;
using datafile_test::Outcome;

// FATAL511 is the key FATAL%d%02d formatted with 5 and 11. Without a text for it in the message
// table the key serves as the format itself, which is why the same head appears in tests whose
// data file has no FATAL text.
const char* const SWITCHES_LINE = "FATAL511:  Switches:  -f[A-Z..] -h[A-Z..] -i[A-Z..]";

// Start-up is through when the program sits at its screen waiting for a key;
// the tests give it none, so the run ends there.
bool waits_for_user(const Outcome& outcome) {
    // The status alone would not do: start also stores a plain return value there, so exited must
    // tell that the run was ended from inside.
    return outcome.exited && outcome.status == pc::EXIT_KEYS_EXHAUSTED;
}

// The main menu the run ends up in.
const std::string MAIN_MENU =
    dos_lines({"STR INSTRUCT Keys:", "STR USE_ARROWS %c%c", "STR THEN_ENTER %c%c",
               "VMENU MAIN Main", "DST_DRIVE 2 Destination", "\f", ""});

// Enough for a start that reaches the menu. It has no FATAL text on purpose of the expected lines
// below, whose head is the bare key.
const std::string DATA = dos_lines({"STR PTAGLIST engl germ", "STR TITLE%d%02d Installer %d.%02d",
                                    "STR NO_DRV_TYPE No drive of the needed type"}) +
                         MAIN_MENU;

// A: and B: diskette drives, C: and D: fixed disks; a data file on A:'s
// diskette and on C: unless a test says otherwise.
class StartupTest : public ::testing::Test {
  protected:
    // The drives are mapped again after the reset, but the host directories keep their files: a
    // data file written for one case is still there for the next.
    void SetUp() override {
        // A run that ended waiting for a key leaves the screen taken and the
        // main menu open; the next case starts from a fresh screen.
        testing_support::reset_program_state();
        pc::map_floppy('A', {dir.sub("a1")});
        pc::map_floppy('B', {dir.sub("b1")});
        pc::map_hdd('C', dir.sub("c"));
        pc::map_hdd('D', dir.sub("d"));
    }
    void TearDown() override { testing_support::reset_program_state(); }

    // Takes the host directory, so "a1" puts the file in the root of A: and "c/KEL" in C:\KEL. A
    // second call for the same directory replaces the contents.
    void data_on(const std::string& host_dir, const std::string& contents = DATA) {
        dir.write(host_dir + "/INSTKEL.DAT", contents);
    }

    // Runs the program with argv[0] = program and the arguments after it.
    Outcome start(const std::string& program, std::vector<std::string> args = {}) {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Stands for a run that didn't return. It reaches the outcome just when the program came
        // back normally, and then program_main has overwritten it.
        int returned = -1;
        Outcome outcome = datafile_test::run(
            [&] { returned = program_main(static_cast<int>(args.size()), argv.data()); });
        if (!outcome.exited) outcome.status = returned;
        return outcome;
    }

    testing_support::TempDir dir;
};

// Calls the parser alone, without drives or data file. The cases fix these rules: case doesn't
// matter, characters that are no letters are skipped in a drive list ("-i1a:b\" means a and b), a
// later switch wins over an earlier one for the same drive, what follows -m is ignored, and
// arguments without a leading dash are passed over.
TEST_F(StartupTest, SwitchesSetOverridesAndMasterMode) {
    const struct {
        std::vector<std::string> args;
        std::map<char, std::int16_t> overrides;  // every other letter stays DRIVE_PROBE
        std::int16_t master;
    } cases[] = {
        {{}, {}, 0},
        {{"-FA"}, {{'a', DRIVE_REMOVABLE}}, 0},
        {{"-fAb"}, {{'a', DRIVE_REMOVABLE}, {'b', DRIVE_REMOVABLE}}, 0},
        {{"-hc", "-fc"}, {{'c', DRIVE_REMOVABLE}}, 0},
        {{"-Hd", "-iE"}, {{'d', DRIVE_FIXED}, {'e', DRIVE_NONE}}, 0},
        {{"-i1a:b\\"}, {{'a', DRIVE_NONE}, {'b', DRIVE_NONE}}, 0},
        {{"-f"}, {}, 0},
        {{"-mxyz"}, {}, 1},
        {{"-M"}, {}, 1},
        {{"abc", "x-q"}, {}, 0},
        {{"-hz", "-m", "-fz"}, {{'z', DRIVE_REMOVABLE}}, 1},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        SCOPED_TRACE(label);
        // Overrides and master mode are globals that would carry over from the case before; SetUp
        // is not called in this loop.
        reset_drive_state();
        reset_startup_state();
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "A:\\INSTALL.EXE");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        parse_switches(static_cast<int>(argv.size()), argv.data());
        // Goes through all 26 letters, so a switch that also touched a drive it didn't name would
        // be noticed.
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const auto it = c.overrides.find(letter);
            EXPECT_EQ(drive_type_override[letter - 'a'],
                      it == c.overrides.end() ? DRIVE_PROBE : it->second)
                << letter;
        }
        EXPECT_EQ(master_mode, c.master);
    }
}

TEST_F(StartupTest, BadSwitchEndsBeforeTheDataFileIsRead) {
    // The data file's own head would show if it had been read.
    data_on("a1", DATA + "STR FATAL%d%02d Oops\r\n");
    // A valid switch or a plain word before the bad one must not save the run.
    const std::vector<std::vector<std::string>> cases = {
        {"-x"}, {"-"}, {"-fa", "-Q"}, {"abc", "-"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        SetUp();
        const Outcome outcome = start("A:\\INSTALL.EXE", args);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, SWITCHES_LINE);
        EXPECT_EQ(in_fatal_error, 1);
        // The data file is in place on A:, so an empty table shows that the run ended before
        // loading it.
        EXPECT_TRUE(message_table.empty());
    }
}

// The program's own drive takes the role its type fits, and the other role goes to the first drive
// of the needed type. Normally the source is removable and the destination fixed; -m swaps the
// two. From D: this gives A to D. With -fc, C: counts as removable and becomes the source itself,
// so the destination moves on to D:.
TEST_F(StartupTest, DriveChoice) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::int16_t own_type;
        char source, destination;  // 0: the run ends with NO_DRV_TYPE
    } cases[] = {
        {"A:\\INSTALL.EXE", {}, DRIVE_REMOVABLE, 'A', 'C'},
        {"C:\\INSTALL.EXE", {}, DRIVE_FIXED, 'A', 'C'},
        {"D:\\INSTALL.EXE", {}, DRIVE_FIXED, 'A', 'D'},
        {"C:\\INSTALL.EXE", {"-m"}, DRIVE_FIXED, 'C', 'A'},
        {"A:\\INSTALL.EXE", {"-m"}, DRIVE_REMOVABLE, 'C', 'A'},
        {"C:\\INSTALL.EXE", {"-ia"}, DRIVE_FIXED, 'B', 'C'},
        {"A:\\INSTALL.EXE",
         {"-ia"},
         DRIVE_NONE,
         'B',
         'C'},  // own drive ignored: searched elsewhere
        {"C:\\INSTALL.EXE", {"-ic"}, DRIVE_NONE, 'A', 'D'},
        {"C:\\INSTALL.EXE", {"-fc"}, DRIVE_REMOVABLE, 'C', 'D'},
        {"C:\\INSTALL.EXE", {"-hb", "-fd"}, DRIVE_FIXED, 'A', 'C'},
        {"C:\\INSTALL.EXE", {"-iab"}, DRIVE_FIXED, 0, 0},
        {"C:\\INSTALL.EXE", {"-m", "-i", "ab"}, DRIVE_FIXED, 'C', 'A'},  // "ab" alone is no switch
        {"C:\\INSTALL.EXE", {"-m", "-iab"}, DRIVE_FIXED, 0, 0},
    };
    for (const auto& c : cases) {
        std::string label = c.program;
        for (const auto& a : c.args) label += " " + a;
        SCOPED_TRACE(label);
        SetUp();
        // The data file is read from the program's own drive before the drives are chosen, so each
        // drive a case starts from needs one.
        data_on("a1");
        data_on("c");
        data_on("d");
        const Outcome outcome = start(c.program, c.args);
        // Both removable drives are ignored in these cases. The run ends with the text from the
        // data file, and the slots are not looked at.
        if (c.source == 0) {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.output, "FATAL511:  No drive of the needed type");
            continue;
        }
        ASSERT_TRUE(waits_for_user(outcome)) << outcome.output;
        EXPECT_EQ(own_drive_type, c.own_type);
        EXPECT_EQ(source_slot.letter, c.source);
        EXPECT_EQ(destination_slot.letter, c.destination);
    }
}

TEST_F(StartupTest, NoDiskettesAtAll) {
    // Drops the drives that SetUp mapped, so that C: alone is there and no source can be found.
    pc::machine_reset();
    pc::map_hdd('C', dir.sub("c"));
    data_on("c");
    const Outcome outcome = start("C:\\INSTALL.EXE");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "FATAL511:  No drive of the needed type");
}

// The file is searched in the directory of argv[0] and nowhere else: C:\INSTALL.EXE must fail
// although C:\KEL holds one. No text is loaded at that point, so the line shows the key with the
// path in it, in upper case even if typed in lower case.
TEST_F(StartupTest, DataFileIsLookedForBesideTheProgram) {
    dir.sub("a1/SUB");
    data_on("c/KEL");
    const std::pair<const char*, const char*> missing[] = {
        {"a:\\sub\\install.exe", "FATAL511:  OPEN_ERR_'A:\\SUB\\INSTKEL.DAT'"},
        {"C:\\INSTALL.EXE", "FATAL511:  OPEN_ERR_'C:\\INSTKEL.DAT'"},
    };
    for (const auto& [program, line] : missing) {
        SCOPED_TRACE(program);
        SetUp();
        data_on("c/KEL");
        const Outcome outcome = start(program);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, line);
    }
    SetUp();
    data_on("c/KEL");
    const Outcome found = start("c:\\kel\\install.exe");
    EXPECT_TRUE(waits_for_user(found)) << found.output;
    // The source is chosen by drive type, so A: is taken although its diskette holds no data file.
    EXPECT_EQ(source_slot.letter, 'A');
}

// DOS 2.0 without a data file must complain about the file, not the version, which fixes the order
// of the two checks. The version error can then use the file's own texts: "Install %d.%02d failed"
// becomes "Install 5.11 failed:" at the head of the line.
TEST_F(StartupTest, DosVersionIsCheckedAfterTheDataFile) {
    const std::string texts = DATA + dos_lines({"STR FATAL%d%02d Install %d.%02d failed",
                                                "STR NEEDS_DOS_3 DOS 3.0 or later is needed"});
    const struct {
        std::uint8_t major, minor;
        bool with_data;
        int status;
        const char* line;
    } cases[] = {
        {2, 0, false, 1,
         "FATAL511:  OPEN_ERR_'A:\\INSTKEL.DAT'"},  // first: later cases write the file
        {2, 11, true, 1, "Install 5.11 failed:  DOS 3.0 or later is needed"},
        {3, 0, true, pc::EXIT_KEYS_EXHAUSTED, ""},  // up and waiting for the user
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.major));
        SetUp();
        if (c.with_data) data_on("a1", texts);
        // Comes after SetUp, which resets the machine, and before the start, which reads the
        // version.
        pc::set_dos_version(c.major, c.minor);
        const Outcome outcome = start("A:\\INSTALL.EXE");
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.output, c.line);
    }
}

TEST_F(StartupTest, StartUpBuildsTagsAndTitle) {
    // 95 characters and " [Master]" make 104. Cut at 99, four characters of the suffix are left: "
    // [Ma".
    const std::string long_title(95, 't');
    const struct {
        std::vector<std::string> args;
        std::string title_text;
        std::string title;
    } cases[] = {
        {{}, "Installer %d.%02d", "Installer 5.11"},
        {{"-m"}, "Installer %d.%02d", "Installer 5.11 [Master]"},
        {{"-m"}, long_title, long_title + " [Ma"},  // cut at 99 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        data_on("c", dos_lines({"STR PTAGLIST engl germ", "STR TITLE%d%02d " + c.title_text}) +
                         MAIN_MENU);
        const Outcome outcome = start("C:\\INSTALL.EXE", c.args);
        ASSERT_TRUE(waits_for_user(outcome)) << outcome.output;
        EXPECT_EQ(outcome.output, "");
        // The one text PTAGLIST is split at the blank into two tags, in the order of the file.
        EXPECT_EQ(product_tags, (std::vector<std::string>{"engl", "germ"}));
        EXPECT_EQ(std::string(title_buffer), c.title);
    }
}

TEST_F(StartupTest, MissingTextsOfTheStartUp) {
    // PTAGLIST is needed before the screen is taken, the title after it: a
    // fatal error then gives the screen back in the mode the program found.
    const struct {
        std::string file;
        const char* line;
        unsigned mode_sets;  // 0: the screen was never touched; 2: taken and given back
    } cases[] = {
        {dos_lines({"STR TITLE%d%02d T"}), "FATAL511:  NO_STR_'PTAGLIST'", 0},
        {dos_lines({"STR TITLE%d%02d T", "STR NO_STR_'%s' Text %s is missing"}),
         "FATAL511:  Text PTAGLIST is missing", 0},
        // The missing key is an argument, never formatted itself.
        {dos_lines({"STR PTAGLIST engl"}), "FATAL511:  NO_STR_'TITLE%d%02d'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        // Done after SetUp so that its reset doesn't replace the mode. Starting in a text mode
        // could hide a missing restore, as the program might end in the same mode by chance.
        pc::bios_reset(0x13);  // a graphics mode: the working mode differs
        data_on("c", c.file);
        const Outcome outcome = start("C:\\INSTALL.EXE");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, c.line);
        // Two sets are one to the working mode and one back. Zero shows that the missing PTAGLIST
        // was noticed before the screen was touched.
        EXPECT_EQ(pc::video().mode_sets, c.mode_sets);
        EXPECT_EQ(pc::video().mode, 0x13);
        EXPECT_EQ(screen_active, 0);
    }
}

TEST_F(StartupTest, LeavingTheMainMenuGivesTheScreenBackAndEmptiesTheLists) {
    testing_support::ScreenKeys input;
    // Resets once more after SetUp to bring in the key source and the start mode; the drives are
    // mapped anew after it.
    testing_support::reset_program_state(&input, 0x13);  // started in a graphics mode
    pc::map_floppy('A', {dir.sub("a1")});
    pc::map_hdd('C', dir.sub("c"));
    data_on("a1", DATA + dos_lines({"STR VERIFY Verify", "STR YES Yes", "STR NO No",
                                    "HMENU VER_EXIT Leave?", "YES", "\f", "NO", "\f", ""}));
    // Something the copy machinery would still hold when the user leaves.
    input.keys.emplace_back(testing_support::ESC, [] {
        // Slots 1 and 3 are filled and 2 is left alone, so clearing that stopped at the first
        // empty list would be caught. The entries are put in as the Esc is handed out, when
        // start-up is already over.
        class_lists[1] = new (checked_alloc(sizeof(ContentsEntry))) ContentsEntry{};
        class_lists[3] = new (checked_alloc(sizeof(ContentsEntry))) ContentsEntry{};
    });
    input.keys.emplace_back(testing_support::key('y'));
    const Outcome outcome = start("A:\\INSTALL.EXE");
    // Leaving through the question is a normal return from program_main, so no exit may be
    // recorded.
    EXPECT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "");
    EXPECT_TRUE(input.keys.empty());
    for (ContentsEntry* head : class_lists) EXPECT_EQ(head, nullptr);
    EXPECT_EQ(screen_active, 0);
    EXPECT_EQ(pc::video().mode, 0x13);
}

TEST_F(StartupTest, FatalLineFormatsHeadAndKeyText) {
    data_on("c", dos_lines({"STR FATAL%d%02d E%03d/%02d", "STR CFILE_'%s'%d contents: %s at %d"}));
    // Loaded once for all cases, through run so that a fatal error in loading would show as an
    // exit.
    ASSERT_FALSE(datafile_test::run([] { load_data_file("C:\\INSTKEL.DAT"); }).exited);
    const struct {
        const char* what;
        void (*raise)();
        const char* line;
    } cases[] = {
        {"both arguments",
         [] { fatal_error("CFILE_'%s'%d", "read error", static_cast<std::int16_t>(-2)); },
         "E005/11:  contents: read error at -2"},
        {"an argument short", [] { fatal_error("CFILE_'%s'%d", "bad class"); },
         "E005/11:  contents: bad class at 0"},
        {"a key the file lacks", [] { fatal_error("FILE_ERR_'%s'", "mkdir"); },
         "E005/11:  FILE_ERR_'mkdir'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the output and the fatal error flag of the case before, while the loaded texts
        // stay: the head is still "E%03d/%02d" with 5 and 11, which gives "E005/11". A missing
        // number prints as 0, and a key without a text is used as its own format.
        crt::reset();
        reset_startup_state();
        const Outcome outcome = datafile_test::run(c.raise);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, c.line);
        EXPECT_EQ(in_fatal_error, 1);
    }
}

}  // namespace
