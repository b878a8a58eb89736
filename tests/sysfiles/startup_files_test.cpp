// The product's lines in AUTOEXEC.BAT and CONFIG.SYS, on the shipped data
// file: what the files hold before and after, byte for byte.
#include "sysfiles/startup_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "datafile/sysrules.h"
#include "dos/drives.h"
#include "menus/menu.h"
#include "menus/progress.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "screen/layout.h"
#include "startup/startup.h"
#include "sysfiles/config.h"

namespace {

using File = std::optional<std::string>;  // none: the file is not there
// None and an empty file are different results here: a start-up file left with no lines after a
// removal must be gone, not present with zero bytes.
const File NONE = std::nullopt;

using namespace testing_support;

// The lines of the shipped data file, formatted for destination C:, as DOS holds them.
const std::string TOP_LINE = "PATH C:\\KEL\r\n";
// TOP_LINE goes on top of a file that has no PATH line, this one directly after the first PATH
// line there is. Both end in CR LF because the program writes them in text mode.
const std::string AFTER_PATH_LINE = "PATH %PATH%;C:\\KEL\r\n";
// Goes into CONFIG.SYS when the last FILES line there gives less than 20, or when there is none. A
// removal does not take it out again.
const std::string FILES_LINE = "FILES=20\r\n";
const std::string DRIVER_LINE = "DEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n";  // default scanner
// A user's line with a NUL byte in it.
const std::string WITH_NUL("ECHO A\0B\r\n", 10);

// A: holds the data file, C: and D: are fixed disks; the main menu and the
// progress window are open, as the callers leave them; destination C:.
class StartupFilesTest : public ::testing::Test {
  protected:
    // The order matters: the reset drops drives, loaded tables and key source, so mapping and
    // loading come after it. The data file must lie in A: before open_main_menu loads it, and that
    // load fills sys_file_rules, from which the product's lines are made.
    void SetUp() override {
        reset_program_state(&input);
        copy_shipped_data(dir.sub("a"));
        pc::map_floppy('A', {dir.sub("a")});
        pc::map_hdd('C', dir.sub("c"));
        pc::map_hdd('D', dir.sub("d"));
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        refresh_slot(destination_slot);
        open_main_menu("A:\\INSTKEL.DAT");
        progress_open("PROG_INST");
    }
    // Takes the key source and the drives away while input and dir still exist, since the
    // fixture's members are destroyed after TearDown.
    void TearDown() override { reset_program_state(); }

    // A host file of drive C: (or "d/NAME" for D:), none when absent.
    File file(const std::string& name) const {
        // A bare name such as "CONFIG.SYS" becomes "c/CONFIG.SYS" below the temporary directory; a
        // name with a slash, such as "d/AUTOEXEC.BAT", is taken as it stands.
        const std::string rel = name.find('/') == std::string::npos ? "c/" + name : name;
        if (!dir.exists(rel)) return NONE;
        return dir.read(rel);
    }
    // None writes nothing and does not delete a file already there, so a test that loops over
    // cases has to remove the old files before it calls this.
    void put(const std::string& name, const File& bytes) const {
        const std::string rel = name.find('/') == std::string::npos ? "c/" + name : name;
        if (bytes) dir.write(rel, *bytes);
    }
    // AUTOEXEC.BAT and CONFIG.SYS of C: as given and no backups, in a run
    // that has the permission to change them.
    void start_files(const File& autoexec, const File& config) const {
        // The backups go as well, so that the ones compared after a case were made by that case
        // and not by the one before.
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "AUTOEXEC.BAK", "CONFIG.BAK"})
            std::filesystem::remove(dir.path() + "/c/" + name);
        // The reset forgets the permission and which backups were made, so the permission is set
        // after it. With the permission known, the code under test asks no question.
        reset_sysfiles_state();
        sysfile_permission = 1;
        put("AUTOEXEC.BAT", autoexec);
        put("CONFIG.SYS", config);
    }
    // Writes the settings file below KEL on the given drive, by its directory name "c" or "d". All
    // keys are present and in order, because loading stops at the first pair that is wrong; the
    // scanner and its address vary, the rest stand at their defaults.
    void config_dat(const char* scanner, const char* address,
                    const std::string& drive = "c") const {
        dir.write(drive + "/KEL/CONFIG.DAT",
                  std::string("PORTADDR 100\r\nWINADDR d000\r\nHOTSHF1 03\r\n") +
                      "HOTSHF2 01\r\nATTRSTD 07\r\nATTRHI 0f\r\nATTRREV 70\r\n" + "SCANNER " +
                      scanner + "\r\nGFXADAP 00\r\nSCANADDR " + address + "\r\nMODNUM 0a\r\n");
    }

    // The lines of the progress window; " [high]" marks a line whose text
    // ends in the high attribute.
    std::vector<std::string> progress() const {
        // Walks the cells inside the window's frame, leaving out the border row or column on each
        // side. A cell holds the character in its low byte and the attribute in its high byte, so
        // the screen is read as the video memory has it.
        std::vector<std::string> lines;
        for (int row = PROGRESS_TOP + 1; row < PROGRESS_TOP + PROGRESS_ROWS - 1; ++row) {
            std::string text;
            std::uint8_t last_attr = 0;
            for (int col = PROGRESS_LEFT + 1; col < PROGRESS_LEFT + PROGRESS_COLUMNS - 1; ++col) {
                const std::uint16_t cell = pc::video().cell(row, col);
                text += static_cast<char>(cell & 0xFF);
                if ((cell & 0xFF) != ' ' && (cell & 0xFF) != 0)
                    last_attr = static_cast<std::uint8_t>(cell >> 8);
            }
            while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
            // Blank rows are skipped, so the result gives the order of the messages but not the
            // rows they stand on.
            if (text.empty()) continue;
            lines.push_back(last_attr == ATTR_HIGH ? text + " [high]" : text);
        }
        return lines;
    }

    testing_support::TempDir dir;
    // The script is empty unless a test fills it. A question that a test does not expect then
    // finds no key, throws pc::ProgramExit and fails the test.
    ScreenKeys input;
};

// Needs no fixture, since is_path_line looks at nothing but the text. Blanks, one @ and a SET may
// stand before the word, in either case; then the four letters PATH decide, so PATHFIND.EXE counts
// and a path that merely ends in PATH.EXE does not.
TEST(IsPathLine, TakesTheLineWordByWord) {
    const struct {
        const char* line;
        bool path;
    } cases[] = {
        {"PATH C:\\DOS\n", true},
        {"path=c:\\dos\n", true},
        {"@PATH C:\\DOS\n", true},
        {"SET PATH=C:\\DOS\n", true},
        {" \t@ set\tPath C:\\DOS", true},
        {"PATHFIND.EXE\n", true},  // the four letters, whatever follows
        {"REM PATH C:\\DOS\n", false},
        {"ECHO rem PATH\n", false},
        {"PATX C:\\DOS\n", false},
        {"@@PATH C:\\DOS\n", false},  // one @ only
        {"C:\\DOS\\PATH.EXE\n", false},
        {"PAT\n", false},
        {"\n", false},
        {"  \t@\n", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_path_line(c.line), c.path) << c.line;
}

// The number is -1 for a missing file and 0 for one without a usable FILES line; ends tells
// whether the last line has a line end. In the long-line case "REM " and 75 letters make 79
// characters, so a reader taking 79 at a time would start its next piece at "FILES=5". That piece
// must not count, and 30 stays the answer.
TEST_F(StartupFilesTest, FilesSettingGivesTheLastFilesLine) {
    const struct {
        const char* what;
        File config;
        std::int16_t number, ends;
    } cases[] = {
        {"no CONFIG.SYS", NONE, -1, 0},
        {"an empty file", "", 0, 0},
        {"no FILES line", "BUFFERS=30\r\n", 0, 1},
        {"FILES=30", "BUFFERS=30\r\nFILES=30\r\n", 30, 1},
        {"lower case, blanks", "files = 10\r\nBREAK=ON", 10, 0},
        {"the last FILES line counts", "FILES=40\r\nFILES=15\r\n", 15, 1},
        {"a FILES line without digits keeps the number", "FILES=40\r\nFILES=\r\n", 40, 1},
        {"no leading blank", " FILES=40\r\n", 0, 1},
        {"a number beyond 16 bits saturates", "FILES=99999\r\n", 32767, 1},
        {"the tail of a long line is no FILES line",
         std::string("REM ") + std::string(75, 'x') + "FILES=5\r\nFILES=30\r\nREM " +
             std::string(75, 'y') + "FILES=5\r\n",
         30, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(dir.path() + "/c/CONFIG.SYS");
        put("CONFIG.SYS", c.config);
        // Neither 0 nor 1, so a call that leaves ends unset shows, also for the missing file.
        std::int16_t ends = 7;
        EXPECT_EQ(files_setting("C:\\CONFIG.SYS", ends), c.number);
        EXPECT_EQ(ends, c.ends);
    }
}

// SCANNER picks the driver's file name and whether it takes an address; SCANADDR gives BASE in
// upper-case hex, filled to three digits, so "2a" becomes 02A. Where the scanner has no driver,
// nothing is written and the file stays empty, which is not the same as a missing file.
TEST_F(StartupFilesTest, DriverLinePerScanner) {
    const struct {
        const char* what;
        const char* scanner;  // config.dat values; none: no config.dat
        const char* address;
        char destination;
        std::string line;
    } cases[] = {
        {"no config.dat: the default scanner and address", nullptr, nullptr, 'C', DRIVER_LINE},
        {"an address of three digits", "01", "2a0", 'C',
         "DEVICE=C:\\KEL\\DRV\\kelhs4.sys BASE=2A0\r\n"},
        {"at least three digits", "02", "2a", 'C', "DEVICE=C:\\KEL\\DRV\\kelps8.sys BASE=02A\r\n"},
        {"a driver without an address", "03", "100", 'C', "DEVICE=C:\\KEL\\DRV\\kelpp1.sys\r\n"},
        {"no driver (NIL)", "09", "100", 'C', ""},
        {"a scanner the list does not hold", "05", "100", 'C', ""},
        {"destination D:, its own config.dat", "02", "300", 'D',
         "DEVICE=D:\\KEL\\DRV\\kelps8.sys BASE=300\r\n"},
    };
    // The rule is looked up in the loaded table instead of being spelled out, so the test follows
    // the data file. If several rules matched, the last would be taken.
    const SysFileRule* driver = nullptr;
    for (const SysFileRule& r : sys_file_rules)
        if (r.target == SYS_CONFIG && r.line_format.starts_with("DEVICE")) driver = &r;
    ASSERT_NE(driver, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both drives are emptied, so that a case finds no config.dat but its own and the first
        // case finds none.
        std::filesystem::remove_all(dir.path() + "/c/KEL");
        std::filesystem::remove_all(dir.path() + "/d/KEL");
        if (c.scanner) config_dat(c.scanner, c.address, c.destination == 'D' ? "d" : "c");
        // The destination letter goes into the line and also selects the drive whose config.dat is
        // read. The D: case writes the file to D: alone, so finding scanner 02 there proves both.
        destination_slot.letter = static_cast<std::uint16_t>(c.destination);
        crt::Stream* out = crt::fopen("C:\\LINE.TXT", "w");
        ASSERT_NE(out, nullptr);
        write_driver_line(out, *driver);
        // The stream is buffered, so it must be closed before the host file is compared.
        ASSERT_EQ(crt::fclose(out), 0);
        EXPECT_EQ(file("LINE.TXT"), c.line);
    }
}

// "DEVICE=C:\" is 10 characters; with 68 of the 80 X's and the newline that makes 79, which with
// the closing NUL fills 80 bytes. The driver's name falls away, but the newline is kept, since
// without it the next line of CONFIG.SYS would run on into this one.
TEST_F(StartupFilesTest, DriverLineIsCutToItsBufferAndStaysALine) {
    sys_file_rules = {{SYS_CONFIG, "DEVICE=%c:\\" + std::string(80, 'X') + "\\\n"}};
    crt::Stream* out = crt::fopen("C:\\LINE.TXT", "w");
    write_driver_line(out, sys_file_rules[0]);
    crt::fclose(out);
    EXPECT_EQ(file("LINE.TXT"), "DEVICE=C:\\" + std::string(68, 'X') + "\r\n");
}

// The place of AUTOEXEC.BAT decides for all the paths: found on the destination or on neither
// drive, they name the destination; found on C: alone, they name C:. No case has a CONFIG.SYS, yet
// it and the scratch file must get the same letter.
TEST_F(StartupFilesTest, LocatesTheFilesOnTheDestinationOrOnC) {
    const struct {
        const char* what;
        bool on_d, on_c, c_mapped;
        char drive;
    } cases[] = {
        {"on the destination", true, true, true, 'D'},
        {"only on C:", false, true, true, 'C'},
        {"on neither: created on the destination", false, false, true, 'D'},
        {"no drive C:", false, false, false, 'D'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp has mapped C: already, so the machine is reset to let a case go without it. The
        // reset also comes before the directories are deleted, as a mapped drive holds on to its
        // directory.
        pc::machine_reset();
        std::filesystem::remove_all(dir.path() + "/c");
        std::filesystem::remove_all(dir.path() + "/d");
        if (c.c_mapped) pc::map_hdd('C', dir.sub("c"));
        pc::map_hdd('D', dir.sub("d"));
        if (c.on_d) put("d/AUTOEXEC.BAT", "REM\r\n");
        if (c.on_c) put("c/AUTOEXEC.BAT", "REM\r\n");
        destination_slot.letter = 'D';
        locate_startup_files();
        EXPECT_EQ(std::string(startup_paths.autoexec), std::string(1, c.drive) + ":\\AUTOEXEC.BAT");
        EXPECT_EQ(std::string(startup_paths.config), std::string(1, c.drive) + ":\\CONFIG.SYS");
        EXPECT_EQ(std::string(startup_paths.scratch), std::string(1, c.drive) + ":\\AUTSYS.TMP");
    }
}

// The answer is kept in sysfile_permission, 1 for yes and 0 for anything that is not yes, until
// reset_sysfiles_state begins a new run.
TEST_F(StartupFilesTest, PermissionIsAskedOncePerRun) {
    const struct {
        const char* what;
        std::uint16_t answer;
        std::int16_t permission;
    } cases[] = {
        {"yes", key('y'), 1},
        {"no", key('n'), 0},
        {"Esc", ESC, 0},
        {"Enter takes NO, which is selected", ENTER, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset_sysfiles_state();
        // ScreenKeys adds a screen at every wait for a key, so the number of screens is the number
        // of questions' waits, and it has to start from zero in each case.
        input.screens.clear();
        input.keys = {c.answer};
        ask_sysfile_permission();
        EXPECT_EQ(sysfile_permission, c.permission);
        // The one key is used up by now. If this second call asked again, the empty script would
        // end the run by an exception.
        ask_sysfile_permission();
        EXPECT_EQ(input.screens.size(), 1u);
        EXPECT_EQ(sysfile_permission, c.permission);
    }
}

// The product's line stands last at first. The removal takes it out, which leaves "ECHO OFF" and
// no PATH line, so the appending puts it on top: the new order shows that both steps ran. The
// single key in the script serves both, with one screen kept.
TEST_F(StartupFilesTest, RemovalThenInstallationAsksOnce) {
    put("AUTOEXEC.BAT", "ECHO OFF\r\n" + TOP_LINE);
    input.keys = {key('y')};
    remove_product_lines();
    append_product_lines();
    EXPECT_EQ(input.screens.size(), 1u);
    EXPECT_EQ(file("AUTOEXEC.BAT"), TOP_LINE + "ECHO OFF\r\n");
}

// None in an after field has two meanings. AppendingWithPermission takes it as "do not check this
// file", so a case can be about one file alone; RemovalWithPermission takes it as "the file must
// be gone".
struct FilesCase {
    const char* what;
    File autoexec, config;              // before
    File autoexec_after, config_after;  // after
};

// AUTOEXEC.BAT gets one line. With no PATH line the first rule goes on top, ahead of @ECHO OFF;
// otherwise the second goes after the first PATH line, and later PATH lines are left alone. Long
// lines count as one: the PATH in the tail of a 140-character remark starts no line, and after a
// 200-character PATH line the new line follows its real end, not a piece of it.
TEST_F(StartupFilesTest, AppendingWithPermission) {
    // The last FILES line decides for CONFIG.SYS: below 20, or with none, all CONFIG rules are
    // added, from 20 on the driver line alone. The text before them must end in a line end, so
    // "FILES=30" gets CR LF and then the driver line. An empty or missing file counts as having no
    // line end, which is why those results begin with a blank line.
    const FilesCase cases[] = {
        {"no PATH line: the first line goes on top", "@ECHO OFF\r\nPROMPT $P$G\r\n", NONE,
         TOP_LINE + "@ECHO OFF\r\nPROMPT $P$G\r\n", "\r\n" + FILES_LINE + DRIVER_LINE},
        {"after the first PATH line",
         "@ECHO OFF\r\npath c:\\dos\r\nPROMPT\r\nPATH C:\\UTIL\r\n",
         NONE,
         "@ECHO OFF\r\npath c:\\dos\r\n" + AFTER_PATH_LINE + "PROMPT\r\nPATH C:\\UTIL\r\n",
         {}},
        {"a remark is no PATH line",
         "REM PATH C:\\DOS\r\n",
         NONE,
         TOP_LINE + "REM PATH C:\\DOS\r\n",
         {}},
        {"PATX is no PATH line", "PATX C:\\DOS\r\n", NONE, TOP_LINE + "PATX C:\\DOS\r\n", {}},
        {"SET PATH= is one",
         "SET PATH=C:\\DOS\r\nECHO\r\n",
         NONE,
         "SET PATH=C:\\DOS\r\n" + AFTER_PATH_LINE + "ECHO\r\n",
         {}},
        {"no AUTOEXEC.BAT: created with the first line", NONE, NONE, TOP_LINE, {}},
        {"a last line without a line end stays so", "ECHO OFF", NONE, TOP_LINE + "ECHO OFF", {}},
        {"a PATH line without a line end gets one",
         "PATH C:\\DOS",
         NONE,
         "PATH C:\\DOS\r\n" + AFTER_PATH_LINE,
         {}},
        {"a long line is copied whole, its tail is no PATH line",
         "REM " + std::string(140, 'x') + " PATH\r\n",
         NONE,
         TOP_LINE + "REM " + std::string(140, 'x') + " PATH\r\n",
         {}},
        {"a long PATH line: the rule follows the whole line",
         "PATH " + std::string(200, 'p') + "\r\nECHO\r\n",
         NONE,
         "PATH " + std::string(200, 'p') + "\r\n" + AFTER_PATH_LINE + "ECHO\r\n",
         {}},
        {"FILES below 20: all CONFIG lines",
         "REM\r\n",
         "FILES=10\r\nBUFFERS=20\r\n",
         {},
         "FILES=10\r\nBUFFERS=20\r\n" + FILES_LINE + DRIVER_LINE},
        {"no FILES line: all CONFIG lines",
         "REM\r\n",
         "BUFFERS=20\r\n",
         {},
         "BUFFERS=20\r\n" + FILES_LINE + DRIVER_LINE},
        {"FILES=20 is enough: the driver line only",
         "REM\r\n",
         "FILES=20\r\n",
         {},
         "FILES=20\r\n" + DRIVER_LINE},
        {"FILES=30: the driver line only",
         "REM\r\n",
         "FILES=30\r\nBREAK=ON\r\n",
         {},
         "FILES=30\r\nBREAK=ON\r\n" + DRIVER_LINE},
        {"a last line without a line end first gets one",
         "REM\r\n",
         "FILES=30",
         {},
         "FILES=30\r\n" + DRIVER_LINE},
        {"... also below 20", "REM\r\n", "FILES=8", {}, "FILES=8\r\n" + FILES_LINE + DRIVER_LINE},
        {"an empty CONFIG.SYS", "REM\r\n", "", {}, "\r\n" + FILES_LINE + DRIVER_LINE},
        {"a final Ctrl-Z goes", "REM\r\n", "FILES=30\r\n\x1A", {}, "FILES=30\r\n" + DRIVER_LINE},
        {"a NUL keeps the rest of its line and the line end", WITH_NUL + "PATH C:\\DOS\r\n",
         WITH_NUL + "FILES=30\r\n", WITH_NUL + "PATH C:\\DOS\r\n" + AFTER_PATH_LINE,
         WITH_NUL + "FILES=30\r\n" + DRIVER_LINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the permission to yes, so the files themselves are changed and the empty key script
        // is not touched.
        start_files(c.autoexec, c.config);
        append_product_lines();
        if (c.autoexec_after) {
            EXPECT_EQ(file("AUTOEXEC.BAT"), c.autoexec_after);
        }
        if (c.config_after) {
            EXPECT_EQ(file("CONFIG.SYS"), c.config_after);
        }
        // The backups keep the files as they were, as text (a Ctrl-Z ends
        // it); a missing file has none.
        const auto as_text = [](File f) {
            if (f && f->ends_with('\x1A')) f->pop_back();
            return f;
        };
        EXPECT_EQ(file("AUTOEXEC.BAK"), as_text(c.autoexec));
        EXPECT_EQ(file("CONFIG.BAK"), as_text(c.config));
        // The scratch files must have been renamed or deleted by the end, and the .QPD side files
        // belong to a run without permission.
        for (const char* scratch : {"AUTOEXEC.@@@", "AUTSYS.TMP", "AUTOEXEC.QPD", "CONFIG.QPD"})
            EXPECT_FALSE(file(scratch)) << scratch;
    }
}

// The user's files stay as they are and the lines go to .QPD files beside them. The side file for
// AUTOEXEC.BAT gets the first rule even when the user has a PATH line, since nothing is inserted
// into existing text. CONFIG.SYS is still read for its count: 10 gives both lines, 30 the driver
// line alone, and a last line without an end, or no file, gives the leading CR LF here too.
TEST_F(StartupFilesTest, AppendingWithoutPermissionWritesSideFiles) {
    const FilesCase cases[] = {
        {"FILES below 20: every CONFIG line", "PATH C:\\DOS\r\n", "FILES=10\r\n", TOP_LINE,
         FILES_LINE + DRIVER_LINE},
        {"FILES=30: the driver line only", "ECHO\r\n", "FILES=30\r\n", TOP_LINE, DRIVER_LINE},
        {"no start-up files", NONE, NONE, TOP_LINE, "\r\n" + FILES_LINE + DRIVER_LINE},
        {"CONFIG.SYS without a last line end", NONE, "FILES=30", TOP_LINE, "\r\n" + DRIVER_LINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"})
            std::filesystem::remove(dir.path() + "/c/" + name);
        reset_sysfiles_state();
        sysfile_permission = 0;
        put("AUTOEXEC.BAT", c.autoexec);
        put("CONFIG.SYS", c.config);
        // Side files of an earlier run are replaced.
        put("AUTOEXEC.QPD", "OLD\r\n");
        put("CONFIG.QPD", "OLD\r\n");
        append_product_lines();
        EXPECT_EQ(file("AUTOEXEC.BAT"), c.autoexec);
        EXPECT_EQ(file("CONFIG.SYS"), c.config);
        EXPECT_EQ(file("AUTOEXEC.QPD"), c.autoexec_after);
        EXPECT_EQ(file("CONFIG.QPD"), c.config_after);
        // Nothing of the user's is replaced, so there is nothing to back up and no scratch file to
        // leave.
        for (const char* other : {"AUTOEXEC.BAK", "CONFIG.BAK", "AUTOEXEC.@@@", "AUTSYS.TMP"})
            EXPECT_FALSE(file(other)) << other;
    }
}

// The AUTOEXEC rules match a whole line exactly, with case, blanks and line end, so "PATH C:\KEL"
// at the end of the file without CR LF stays. A driver line is known by its first 16 characters,
// because its name and address depend on the settings at the time it was added: "DEVICE=C:\KEL\DR"
// is exactly 16 long and goes, while "device=" or another drive letter stays.
TEST_F(StartupFilesTest, RemovalWithPermission) {
    const std::string user_autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\nPROMPT $P$G\r\n";
    // In the long-line case 199 letters stand before a product line, so a reader taking 199
    // characters at a time would see that line as a piece of its own; it must stay, being the tail
    // of a user's line. The driver line with 250 letters matches at its start and has to go to its
    // very end, leaving no tail behind. A file with no lines left is deleted, and so is one that
    // was empty before.
    const FilesCase cases[] = {
        {"the product's lines go, the user's stay",
         TOP_LINE + "@ECHO OFF\r\nPATH C:\\DOS\r\n" + AFTER_PATH_LINE + "PROMPT $P$G\r\n" +
             TOP_LINE,
         "FILES=20\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n" + DRIVER_LINE + "BUFFERS=20\r\n",
         user_autoexec,
         // The FILES line is the user's now: only the driver line is found again.
         "FILES=20\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\nBUFFERS=20\r\n"},
        {"lines that only resemble ours stay; 16 characters of the driver line are enough",
         "path c:\\kel\r\nPATH C:\\KEL \r\nREM PATH C:\\KEL\r\nPATH C:\\KEL",
         "DEVICE=C:\\KEL\\DR\r\ndevice=C:\\KEL\\DRV\\kelhs2.sys\r\nDEVICE=D:\\KEL\\DRV\\kelhs2."
         "sys\r\n",
         "path c:\\kel\r\nPATH C:\\KEL \r\nREM PATH C:\\KEL\r\nPATH C:\\KEL",
         "device=C:\\KEL\\DRV\\kelhs2.sys\r\nDEVICE=D:\\KEL\\DRV\\kelhs2.sys\r\n"},
        {"any driver line of ours, whatever its name and address", "REM\r\n",
         "DEVICE=C:\\KEL\\DRV\\kelps8.sys BASE=280\r\nDEVICE=C:\\KEL\\DRV\\kelpp1.sys\r\nFILES=30",
         "REM\r\n", "FILES=30"},
        {"long user lines stay whole",
         std::string(199, 'x') + TOP_LINE + "REM " + std::string(300, 'y') + "\r\n",
         std::string(199, 'z') + DRIVER_LINE + "DEVICE=C:\\KEL\\DRV\\" + std::string(250, 'w') +
             "\r\nREM\r\n",
         std::string(199, 'x') + TOP_LINE + "REM " + std::string(300, 'y') + "\r\n",
         std::string(199, 'z') + DRIVER_LINE + "REM\r\n"},
        {"an AUTOEXEC.BAT of product lines only is deleted", TOP_LINE + AFTER_PATH_LINE,
         DRIVER_LINE, NONE, NONE},
        {"no AUTOEXEC.BAT: CONFIG.SYS all the same", NONE, DRIVER_LINE + "BREAK=ON\r\n", NONE,
         "BREAK=ON\r\n"},
        {"no CONFIG.SYS", TOP_LINE + "ECHO\r\n", NONE, "ECHO\r\n", NONE},
        {"empty files", "", "", NONE, NONE},
        {"a NUL keeps the rest of its line and the line end",
         WITH_NUL + TOP_LINE + "PATH C:\\DOS\r\n", WITH_NUL + DRIVER_LINE + "BREAK=ON\r\n",
         WITH_NUL + "PATH C:\\DOS\r\n", WITH_NUL + "BREAK=ON\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start_files(c.autoexec, c.config);
        remove_product_lines();
        EXPECT_EQ(file("AUTOEXEC.BAT"), c.autoexec_after);
        EXPECT_EQ(file("CONFIG.SYS"), c.config_after);
        // The backup holds the file as it was before the filtering, also where the file itself is
        // then deleted; with no file there is no backup.
        EXPECT_EQ(file("AUTOEXEC.BAK"), c.autoexec);
        EXPECT_EQ(file("CONFIG.BAK"), c.config);
        EXPECT_FALSE(file("AUTSYS.TMP"));
    }
}

// Without permission the lines were put into side files and not into the start-up files, so taking
// them out means deleting the side files. Product lines that do stand in the start-up files are
// left there, and no backup is made.
TEST_F(StartupFilesTest, RemovalWithoutPermissionDeletesOnlyTheSideFiles) {
    sysfile_permission = 0;
    put("AUTOEXEC.BAT", TOP_LINE);
    put("CONFIG.SYS", DRIVER_LINE);
    put("CONFIG.QPD", DRIVER_LINE);
    remove_product_lines();
    EXPECT_EQ(file("AUTOEXEC.BAT"), TOP_LINE);
    EXPECT_EQ(file("CONFIG.SYS"), DRIVER_LINE);
    EXPECT_FALSE(file("CONFIG.QPD"));
    EXPECT_FALSE(file("CONFIG.BAK"));
    // AUTOEXEC.QPD does not exist in this test, and no line may announce its deletion.
    EXPECT_EQ(progress(), std::vector<std::string>{"Deleting C:\\CONFIG.QPD"});
}

// Adding and then removing gives back AUTOEXEC.BAT byte for byte, or no file where there was none.
// CONFIG.SYS comes back changed when FILES was too low: "FILES=10" gains FILES=20 and the driver
// line, and the removal takes the driver line alone, as it cannot tell that FILES line from one of
// the user's.
TEST_F(StartupFilesTest, AddedLinesComeOutAgain) {
    const struct {
        File autoexec, config;
        File config_after;  // after adding and taking out
    } cases[] = {
        {"@ECHO OFF\r\nPATH C:\\DOS;C:\\UTIL\r\nPROMPT $P$G", "FILES=30\r\nBUFFERS=20\r\n",
         "FILES=30\r\nBUFFERS=20\r\n"},
        {"ECHO OFF\r\n", "FILES=10\r\n", "FILES=10\r\n" + FILES_LINE},
        {NONE, NONE, "\r\n" + FILES_LINE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoexec.value_or("no AUTOEXEC.BAT"));
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"})
            std::filesystem::remove(dir.path() + "/c/" + name);
        reset_sysfiles_state();
        sysfile_permission = 1;
        put("AUTOEXEC.BAT", c.autoexec);
        put("CONFIG.SYS", c.config);
        append_product_lines();
        remove_product_lines();
        EXPECT_EQ(file("AUTOEXEC.BAT"), c.autoexec);
        EXPECT_EQ(file("CONFIG.SYS"), c.config_after);
    }
}

// Two saves in one run. The first adds FILES=20 and the line for scanner 00; the second takes that
// driver line out, finds FILES=20 still there and therefore adds only the line for scanner 02 at
// 280. The backups must show the files from before the first save: one made again in the second
// would hold product lines and the user's original would be lost.
TEST_F(StartupFilesTest, ConfigurationSavedTwiceBacksUpOnce) {
    const std::string autoexec = "ECHO " + std::string(300, 'a') + "\r\nPATH C:\\DOS\r\n";
    const std::string config = "FILES=10\r\n";
    put("AUTOEXEC.BAT", autoexec);
    put("CONFIG.SYS", config);
    // A backup from an earlier run does not count as made: the first save of this run has to
    // replace it.
    put("AUTOEXEC.BAK", "A backup of an earlier run\r\n");
    sysfile_permission = 1;
    config_dat("00", "100");
    remove_product_lines();
    append_product_lines();
    config_dat("02", "280");
    remove_product_lines();
    append_product_lines();
    EXPECT_EQ(file("AUTOEXEC.BAK"), autoexec);
    EXPECT_EQ(file("CONFIG.BAK"), config);
    EXPECT_EQ(file("AUTOEXEC.BAT"),
              "ECHO " + std::string(300, 'a') + "\r\nPATH C:\\DOS\r\n" + AFTER_PATH_LINE);
    EXPECT_EQ(file("CONFIG.SYS"),
              config + FILES_LINE + "DEVICE=C:\\KEL\\DRV\\kelps8.sys BASE=280\r\n");
}

TEST_F(StartupFilesTest, FilesOnCServeADestinationWithoutThem) {
    destination_slot.letter = 'D';
    sysfile_permission = 1;
    put("AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    append_product_lines();
    // The lines name the destination; the files are C:'s.
    EXPECT_EQ(file("AUTOEXEC.BAT"), "PATH C:\\DOS\r\nPATH %PATH%;D:\\KEL\r\n");
    EXPECT_EQ(file("CONFIG.SYS"), "\r\nFILES=20\r\nDEVICE=D:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/d"));
}

// The removal has to replace one read-only file and delete the other, the appending to replace one
// and write to the other. AUTOEXEC.BAT is left with "ECHO"; CONFIG.SYS held nothing but the driver
// line, so it goes.
TEST_F(StartupFilesTest, ReadOnlyFilesAreMadePlainFirst) {
    sysfile_permission = 1;
    put("AUTOEXEC.BAT", TOP_LINE + "ECHO\r\n");
    put("CONFIG.SYS", DRIVER_LINE);
    for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"})
        ASSERT_EQ(::chmod((dir.path() + "/c/" + name).c_str(), 0444), 0);
    remove_product_lines();
    EXPECT_EQ(file("AUTOEXEC.BAT"), "ECHO\r\n");
    EXPECT_FALSE(file("CONFIG.SYS"));
    // The removal has made AUTOEXEC.BAT writable and deleted CONFIG.SYS, so the first is protected
    // again and the second written anew before the appending is tried.
    ASSERT_EQ(::chmod((dir.path() + "/c/AUTOEXEC.BAT").c_str(), 0444), 0);
    put("CONFIG.SYS", "FILES=30\r\n");
    ASSERT_EQ(::chmod((dir.path() + "/c/CONFIG.SYS").c_str(), 0444), 0);
    append_product_lines();
    EXPECT_EQ(file("AUTOEXEC.BAT"), TOP_LINE + "ECHO\r\n");
    EXPECT_EQ(file("CONFIG.SYS"), "FILES=30\r\n" + DRIVER_LINE);
}

// The expected lines are in the order of the work. When adding, AUTOEXEC.BAT is announced before
// its backup, but CONFIG.SYS after it, and files that do not exist bring no backup line. The
// messages about the start-up files are in the high attribute, those about the side files are not.
TEST_F(StartupFilesTest, ProgressLines) {
    const struct {
        const char* what;
        std::int16_t permission;
        bool remove;
        File autoexec, config;
        std::vector<std::string> lines;
    } cases[] = {
        {"adding, with permission",
         1,
         false,
         "PATH C:\\DOS\r\n",
         "FILES=10\r\n",
         {"Appending to C:\\AUTOEXEC.BAT [high]", "Creating C:\\AUTOEXEC.BAK [high]",
          "Creating C:\\CONFIG.BAK [high]", "Appending to C:\\CONFIG.SYS [high]"}},
        {"adding, with permission, to no files",
         1,
         false,
         NONE,
         NONE,
         {"Appending to C:\\AUTOEXEC.BAT [high]", "Appending to C:\\CONFIG.SYS [high]"}},
        {"adding, without permission",
         0,
         false,
         "PATH C:\\DOS\r\n",
         "FILES=30\r\n",
         {"Creating C:\\AUTOEXEC.QPD", "Creating C:\\CONFIG.QPD"}},
        {"taking out, with permission",
         1,
         true,
         "REM\r\n",
         "REM\r\n",
         {"Creating C:\\AUTOEXEC.BAK [high]", "Filtering C:\\AUTOEXEC.BAT [high]",
          "Creating C:\\CONFIG.BAK [high]", "Filtering C:\\CONFIG.SYS [high]"}},
        // The backup is announced before the file is looked for.
        {"taking out, with permission, from no files",
         1,
         true,
         NONE,
         NONE,
         {"Creating C:\\AUTOEXEC.BAK [high]", "Creating C:\\CONFIG.BAK [high]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS", "AUTOEXEC.BAK", "CONFIG.BAK"})
            std::filesystem::remove(dir.path() + "/c/" + name);
        // A window opened anew is empty, so the lines read afterwards are those of this case.
        progress_close();
        progress_open("PROG_INST");
        reset_sysfiles_state();
        sysfile_permission = c.permission;
        put("AUTOEXEC.BAT", c.autoexec);
        put("CONFIG.SYS", c.config);
        c.remove ? remove_product_lines() : append_product_lines();
        EXPECT_EQ(progress(), c.lines);
    }
}

// Other rule lists than the shipped one.
TEST_F(StartupFilesTest, RuleListsOfOtherShapes) {
    // The cases show what the code takes from the rules and what it expects of them. "DEVICE=C:\K"
    // and its newline are 12 characters, fewer than the 16 compared otherwise, so the whole line
    // must match and "DEVICE=C:\KX" stays. A rule counts as a driver rule when it starts with
    // DEVICE in upper case, which DEVICEHIGH does too. Rules are format strings, so "%%Y%%" has to
    // be found in the file as "%Y%".
    const struct {
        const char* what;
        std::vector<SysFileRule> rules;
        bool remove;
        File autoexec, config;
        File autoexec_after, config_after;
    } cases[] = {
        {"a driver rule shorter than 16 characters matches whole lines only",
         {{SYS_CONFIG, "DEVICE=%c:\\K\n"}},
         true,
         "REM\r\n",
         "DEVICE=C:\\K\r\nDEVICE=C:\\KX\r\nDEVICE=C:\\K",
         "REM\r\n",
         "DEVICE=C:\\KX\r\nDEVICE=C:\\K"},
        {"only the first driver rule takes lines out",
         {{SYS_CONFIG, "DEVICE=%c:\\KEL\\DRV\\\n"}, {SYS_CONFIG, "DEVICEHIGH=%c:\\KEL\\X.SYS\n"}},
         true,
         "REM\r\n",
         "DEVICE=C:\\KEL\\DRV\\a.sys\r\nDEVICEHIGH=C:\\KEL\\X.SYS\r\n",
         "REM\r\n",
         "DEVICEHIGH=C:\\KEL\\X.SYS\r\n"},
        {"every driver rule gives a driver line, the files count met",
         {{SYS_CONFIG, "DEVICE=%c:\\A\\\n"},
          {SYS_CONFIG, "STACKS=9,256\n"},
          {SYS_CONFIG, "DEVICE=%c:\\B\\\n"}},
         false,
         "REM\r\n",
         "FILES=25",
         {},
         "FILES=25\r\nDEVICE=C:\\A\\kelhs2.sys BASE=100\r\nDEVICE=C:\\B\\kelhs2.sys BASE=100\r\n"},
        {"devices in lower case are plain lines",
         {{SYS_CONFIG, "device=%c:\\A\\\n"}},
         false,
         "REM\r\n",
         "FILES=30\r\n",
         {},
         "FILES=30\r\n"},
        {"a first AUTOEXEC rule without a second, and a PATH line",
         {{SYS_AUTOEXEC, "SET KEL=%c:\n"}},
         false,
         "PATH C:\\DOS\r\n",
         "FILES=30\r\n",
         "PATH C:\\DOS\r\n",
         "FILES=30\r\n"},
        {"... without a PATH line",
         {{SYS_AUTOEXEC, "SET KEL=%c:\n"}},
         false,
         "ECHO\r\n",
         NONE,
         "SET KEL=C:\r\nECHO\r\n",
         NONE},
        {"no AUTOEXEC rules: AUTOEXEC.BAT stays",
         {{SYS_CONFIG, "FILES=30\n"}},
         false,
         "ECHO\r\n",
         "BREAK=ON\r\n",
         "ECHO\r\n",
         "BREAK=ON\r\nFILES=30\r\n"},
        {"no driver rule: CONFIG.SYS is not filtered",
         {{SYS_AUTOEXEC, "SET KEL=%c:\n"}, {SYS_CONFIG, "FILES=30\n"}},
         true,
         "SET KEL=C:\r\nECHO\r\n",
         "FILES=30\r\n",
         "ECHO\r\n",
         "FILES=30\r\n"},
        {"a %% in a rule",
         {{SYS_AUTOEXEC, "SET X=%%Y%%;%c:\n"}, {SYS_AUTOEXEC, "SET X=%%Y%%;%c:\n"}},
         true,
         "SET X=%Y%;C:\r\nECHO\r\n",
         NONE,
         "ECHO\r\n",
         NONE},
    };
    // The cases overwrite the global rule list, so the loaded one is kept and put back at the end.
    const std::vector<SysFileRule> shipped = sys_file_rules;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"AUTOEXEC.BAT", "CONFIG.SYS"})
            std::filesystem::remove(dir.path() + "/c/" + name);
        reset_sysfiles_state();
        sysfile_permission = 1;
        sys_file_rules = c.rules;
        put("AUTOEXEC.BAT", c.autoexec);
        put("CONFIG.SYS", c.config);
        c.remove ? remove_product_lines() : append_product_lines();
        // An after value of none is ambiguous where the file existed before, and such a file is
        // not checked: those cases give the other file's result. Where there was no file, none
        // means that none may have been created.
        if (c.autoexec_after || !c.autoexec) {
            EXPECT_EQ(file("AUTOEXEC.BAT"), c.autoexec_after);
        }
        if (c.config_after || !c.config) {
            EXPECT_EQ(file("CONFIG.SYS"), c.config_after);
        }
    }
    sys_file_rules = shipped;
}

// Every step whose failure ends the program, with the file operation that
// fails there. The user's lines are never lost: the files are as they were,
// or the lines wait in the scratch file.
// A run stopped between deleting a start-up file and renaming its scratch
// file onto its name: the next run finishes that first, and comes out as if
// nothing had stopped it.
TEST_F(StartupFilesTest, ARunStoppedInTheMiddleOfAReplacementIsFinished) {
    // Both files hold product lines in the middle, so the run has something to take out and put
    // back. From CONFIG.SYS the driver line goes and then returns at the end, after BREAK=ON;
    // FILES=30 is enough to keep a FILES line from being added.
    const std::string user_autoexec =
        "@ECHO OFF\r\nPATH C:\\DOS\r\n" + AFTER_PATH_LINE + "ECHO\r\n";
    const std::string user_config = "FILES=30\r\n" + DRIVER_LINE + "BREAK=ON\r\n";
    using Files = std::vector<std::pair<const char*, File>>;
    // A name such as AUTOEXEC.@@@ says which file the text belongs to, and a scratch file gets it
    // once it is complete or, when adding, while the start-up file still exists. Alone, it is
    // therefore the user's text and takes the missing name; beside its start-up file it may be
    // half written and goes. AUTSYS.TMP serves both files, so nothing can be restored from it.
    const struct {
        const char* what;
        Files stopped;  // what the stopped run left
        Files whole;    // the same files as an unstopped run would have found them
    } cases[] = {
        {"AUTOEXEC.BAT deleted, its scratch file complete",
         {{"AUTOEXEC.@@@", user_autoexec}, {"CONFIG.SYS", user_config}},
         {{"AUTOEXEC.BAT", user_autoexec}, {"CONFIG.SYS", user_config}}},
        {"CONFIG.SYS deleted, its scratch file complete",
         {{"AUTOEXEC.BAT", user_autoexec}, {"CONFIG.@@@", user_config}},
         {{"AUTOEXEC.BAT", user_autoexec}, {"CONFIG.SYS", user_config}}},
        {"a half-written scratch file beside its start-up file goes",
         {{"AUTOEXEC.BAT", user_autoexec},
          {"AUTOEXEC.@@@", "@ECHO OFF\r\nPA"},
          {"CONFIG.SYS", user_config}},
         {{"AUTOEXEC.BAT", user_autoexec}, {"CONFIG.SYS", user_config}}},
        {"a half-written scratch file beside a start-up file that is emptied goes",
         {{"AUTOEXEC.BAT", TOP_LINE},
          {"AUTOEXEC.@@@", "@ECHO OFF\r\nPA"},
          {"CONFIG.SYS", user_config}},
         {{"AUTOEXEC.BAT", TOP_LINE}, {"CONFIG.SYS", user_config}}},
        {"the shared scratch file names no start-up file",
         {{"AUTSYS.TMP", "BREAK"}, {"CONFIG.SYS", user_config}},
         {{"CONFIG.SYS", user_config}}},
    };
    // Starts from an empty C:, with no backups or scratch files of the run before, and gives back
    // both start-up files. The state is reset too, so the call stands for a new start of the
    // program, which knows nothing of the stopped one.
    const auto run = [&](const Files& files) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/c"))
            std::filesystem::remove_all(entry.path());
        reset_sysfiles_state();
        sysfile_permission = 1;
        for (const auto& [name, bytes] : files) put(name, bytes);
        // A configuration save: the lines out, then in again.
        remove_product_lines();
        append_product_lines();
        return std::pair{file("AUTOEXEC.BAT"), file("CONFIG.SYS")};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The undisturbed run supplies the expected result, so the test states that the stop makes
        // no difference and need not spell out the final text. Both calls use the same directory,
        // one after the other.
        const auto whole = run(c.whole);
        EXPECT_EQ(run(c.stopped), whole);
        for (const char* scratch : {"AUTOEXEC.@@@", "CONFIG.@@@", "AUTSYS.TMP"})
            EXPECT_FALSE(file(scratch)) << scratch;
    }
}

// Restoring a missing start-up file is done even when the user refused changes, since the file
// would otherwise stay lost. Deleting a scratch file that has its start-up file beside it is not:
// without permission it may be a file of the user's own, so it is left with its bytes unchanged.
TEST_F(StartupFilesTest, WithoutLeaveOnlyAMissingStartupFileIsTakenBackFromItsScratchFile) {
    const std::string user_autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
    const std::string user_config = "FILES=30\r\nBREAK=ON\r\n";
    const std::string users_own = "a file of the user's that happens to have this name\r\n";
    using Files = std::vector<std::pair<const char*, File>>;
    const struct {
        const char* what;
        Files before, after;
    } cases[] = {
        {"a lone scratch file takes its start-up file's name; one beside its start-up file stays",
         {{"AUTOEXEC.@@@", user_autoexec}, {"CONFIG.SYS", user_config}, {"CONFIG.@@@", users_own}},
         {{"AUTOEXEC.BAT", user_autoexec},
          {"AUTOEXEC.@@@", NONE},
          {"CONFIG.SYS", user_config},
          {"CONFIG.@@@", users_own}}},
        {"both scratch files beside their start-up files stay",
         {{"AUTOEXEC.BAT", user_autoexec},
          {"AUTOEXEC.@@@", users_own},
          {"CONFIG.SYS", user_config},
          {"CONFIG.@@@", users_own}},
         {{"AUTOEXEC.BAT", user_autoexec},
          {"AUTOEXEC.@@@", users_own},
          {"CONFIG.SYS", user_config},
          {"CONFIG.@@@", users_own}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/c"))
            std::filesystem::remove_all(entry.path());
        reset_sysfiles_state();
        sysfile_permission = 0;
        for (const auto& [name, bytes] : c.before) put(name, bytes);
        remove_product_lines();
        append_product_lines();
        for (const auto& [name, bytes] : c.after) EXPECT_EQ(file(name), bytes) << name;
        // The refusal still holds for the product's lines: they go to the side file, not into the
        // file just restored.
        EXPECT_EQ(file("AUTOEXEC.QPD"), TOP_LINE);
    }
}

// Each case makes one file operation fail and checks the message and what is left on C:. The
// removal writes AUTSYS.TMP, commits it, renames it to the file's own scratch name, deletes the
// start-up file and renames the scratch file onto it. Whichever step fails, the user's text is in
// one of those files.
TEST_F(StartupFilesTest, FailuresEndTheProgram) {
    using pc::FaultOp;
    constexpr std::uint16_t DENIED = pc::dos_error::ACCESS_DENIED;
    // The product's line stands between two of the user's, so filtered differs from user and shows
    // in which file the finished text lies.
    const std::string user = "ECHO OFF\r\n" + TOP_LINE + "PATH C:\\DOS\r\n";
    const std::string filtered = "ECHO OFF\r\nPATH C:\\DOS\r\n";
    const struct {
        const char* what;
        std::int16_t permission;
        bool remove, backed_up;  // backed_up: the backups of this run are made
        File autoexec, config;
        FaultOp op;
        // Counts operations of the kind op from the start of the run, 1 being the first. A removal
        // needs two renames for each file it replaces: 1 and 2 are AUTOEXEC.BAT's, 3 and 4
        // CONFIG.SYS's. With 4, AUTOEXEC.BAT is already finished, CONFIG.SYS is deleted and its
        // text waits in CONFIG.@@@. A change to the order or number of file operations in the code
        // under test shifts these numbers.
        int nth;
        std::string message;
        // Just the files named here are compared, with none for one that must not exist; an empty
        // list leaves the check to the message alone.
        std::vector<std::pair<const char*, File>> after;
    } cases[] = {
        {"taking out: the scratch file cannot be created",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::create,
         1,
         "Cannot open the file C:\\AUTSYS.TMP.",
         {{"AUTOEXEC.BAT", user}, {"CONFIG.SYS", DRIVER_LINE}}},
        {"taking out: a read fails",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::read,
         1,
         "(filter)",
         {{"AUTOEXEC.BAT", user}}},
        {"taking out: a write fails",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::write,
         1,
         "(filter)",
         {{"AUTOEXEC.BAT", user}}},
        // The scratch file reaches the disk before the start-up file goes.
        {"taking out: the scratch file cannot be committed",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::commit,
         1,
         "(filter)",
         {{"AUTOEXEC.BAT", user}, {"CONFIG.SYS", DRIVER_LINE}, {"AUTOEXEC.@@@", NONE}}},
        {"taking out: the scratch file cannot take its own name",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::rename,
         1,
         "(unlink/rename)",
         {{"AUTOEXEC.BAT", user}, {"AUTSYS.TMP", filtered}, {"CONFIG.SYS", DRIVER_LINE}}},
        {"taking out: the scratch file cannot take the start-up file's name",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::rename,
         2,
         "(unlink/rename)",
         {{"AUTOEXEC.BAT", NONE}, {"AUTOEXEC.@@@", filtered}, {"CONFIG.SYS", DRIVER_LINE}}},
        {"taking out: the rename of CONFIG.SYS fails",
         1,
         true,
         true,
         user,
         DRIVER_LINE + "BREAK=ON\r\n",
         FaultOp::rename,
         4,
         "(unlink/rename)",
         {{"AUTOEXEC.BAT", filtered}, {"CONFIG.SYS", NONE}, {"CONFIG.@@@", "BREAK=ON\r\n"}}},
        {"taking out: the empty scratch file cannot be deleted",
         1,
         true,
         true,
         TOP_LINE,
         NONE,
         FaultOp::unlink,
         3,
         "(unlink/rename)",
         {{"AUTOEXEC.BAT", NONE}}},
        {"backup: the copy cannot be created",
         1,
         true,
         false,
         user,
         NONE,
         FaultOp::create,
         1,
         "(backup)",
         {{"AUTOEXEC.BAT", user}}},
        {"backup: a read fails",
         1,
         true,
         false,
         user,
         NONE,
         FaultOp::read,
         1,
         "(backup)",
         {{"AUTOEXEC.BAT", user}}},
        {"backup: a write fails",
         1,
         true,
         false,
         user,
         NONE,
         FaultOp::write,
         1,
         "(backup)",
         {{"AUTOEXEC.BAT", user}}},
        {"adding: CONFIG.SYS cannot be opened",
         1,
         false,
         true,
         NONE,
         "FILES=30\r\n",
         FaultOp::open,
         5,
         "Cannot open the file C:\\CONFIG.SYS.",
         {{"CONFIG.SYS", "FILES=30\r\n"}}},
        {"adding: CONFIG.QPD cannot be opened, CONFIG.SYS is named",
         0,
         false,
         true,
         NONE,
         "FILES=30\r\n",
         FaultOp::open,
         4,
         "Cannot open the file C:\\CONFIG.SYS.",
         {{"CONFIG.SYS", "FILES=30\r\n"}}},
        {"adding: a write to CONFIG.SYS fails",
         1,
         false,
         true,
         NONE,
         "FILES=30\r\n",
         FaultOp::write,
         2,
         "(append)",
         {{"AUTOEXEC.BAT", TOP_LINE}, {"CONFIG.SYS", "FILES=30\r\n"}}},
        // A start-up file that is there but cannot be opened is not taken for absent.
        {"taking out: AUTOEXEC.BAT cannot be opened",
         1,
         true,
         true,
         user,
         DRIVER_LINE,
         FaultOp::open,
         2,
         "Cannot open the file C:\\AUTOEXEC.BAT.",
         {{"AUTOEXEC.BAT", user}, {"CONFIG.SYS", DRIVER_LINE}}},
        {"backup: the start-up file cannot be opened",
         1,
         true,
         false,
         user,
         NONE,
         FaultOp::open,
         2,
         "Cannot open the file C:\\AUTOEXEC.BAT.",
         {{"AUTOEXEC.BAT", user}, {"AUTOEXEC.BAK", NONE}}},
        {"adding: CONFIG.SYS cannot be opened for its FILES line",
         1,
         false,
         true,
         NONE,
         "FILES=10\r\n",
         FaultOp::open,
         4,
         "Cannot open the file C:\\CONFIG.SYS.",
         {{"CONFIG.SYS", "FILES=10\r\n"}}},
        {"adding: reading CONFIG.SYS for its FILES line fails",
         1,
         false,
         true,
         NONE,
         "FILES=30\r\n",
         FaultOp::read,
         1,
         "(append)",
         {{"CONFIG.SYS", "FILES=30\r\n"}}},
        {"rewrite: reading AUTOEXEC.BAT for its PATH line fails",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::read,
         1,
         "(append)",
         {{"AUTOEXEC.BAT", user}, {"AUTOEXEC.@@@", NONE}}},
        {"adding: closing CONFIG.SYS fails",
         1,
         false,
         true,
         NONE,
         "FILES=30\r\n",
         FaultOp::close,
         3,
         "(append)",
         {{"AUTOEXEC.BAT", TOP_LINE}}},
        {"rewrite: AUTOEXEC.BAT is there but cannot be opened",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::open,
         2,
         "Cannot open the file C:\\AUTOEXEC.BAT.",
         {{"AUTOEXEC.BAT", user}}},
        {"rewrite: its scratch file cannot be created",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::create,
         1,
         "Cannot open the file C:\\AUTOEXEC.@@@.",
         {{"AUTOEXEC.BAT", user}}},
        {"rewrite: a write to its scratch file fails",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::write,
         1,
         "(append)",
         {{"AUTOEXEC.BAT", user}}},
        {"rewrite: a new AUTOEXEC.BAT cannot be written",
         1,
         false,
         true,
         NONE,
         NONE,
         FaultOp::write,
         1,
         "(append)",
         {}},
        {"rewrite: its scratch file cannot be committed",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::commit,
         1,
         "(append)",
         {{"AUTOEXEC.BAT", user}}},
        {"rewrite: the scratch file cannot take the name",
         1,
         false,
         true,
         user,
         NONE,
         FaultOp::rename,
         1,
         "(unlink/rename)",
         {{"AUTOEXEC.BAT", NONE},
          {"AUTOEXEC.@@@", "ECHO OFF\r\n" + TOP_LINE + AFTER_PATH_LINE + "PATH C:\\DOS\r\n"},
          {"CONFIG.SYS", NONE}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The drive keeps its directory open: empty it, do not replace it.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/c"))
            std::filesystem::remove_all(entry.path());
        // The case before ended by an exception in the middle of its work, so streams, the mark of
        // a fatal error and the fault itself are cleared before the next one begins.
        crt::reset();
        in_fatal_error = 0;
        pc::clear_faults();
        reset_sysfiles_state();
        sysfile_permission = c.permission;
        // With the flags set no backup is made, so its creates, reads, writes and opens do not
        // enter the count and nth refers to the filtering or appending. The backup cases leave
        // them at 0, where the first create is that of the backup copy.
        backup_done[0] = backup_done[1] = c.backed_up ? 1 : 0;
        put("AUTOEXEC.BAT", c.autoexec);
        put("CONFIG.SYS", c.config);
        // Comes last in the preparation, so that counting starts with the call under test.
        pc::inject_fault(c.op, c.nth, DENIED);
        // Expects the program to end with status 1. A case whose fault is not reached fails here,
        // as the call then returns normally.
        const std::string printed =
            expect_fatal([&] { c.remove ? remove_product_lines() : append_product_lines(); });
        EXPECT_TRUE(printed.starts_with("KEL Setup 5.11 error:  ")) << printed;
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        // The fault goes before the open streams are closed, so that closing them cannot run into
        // it.
        pc::clear_faults();
        crt::reset();  // the program's exit closes what it left open
        for (const auto& [name, content] : c.after) EXPECT_EQ(file(name), content) << name;
    }
}

}  // namespace
