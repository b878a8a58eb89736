// What users do with the installer, through the built launcher and the
// shipped data file, on scratch copies of the sample package: installing over
// an installation, removing it, configuring the hardware, refusing changes to
// the start-up files, a full hard disk, diskette prompts, start-up errors,
// and master-made sets of small diskettes for every language.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sample_run.h"

namespace {

using namespace e2e;

// Host trees here leave out the diskettes' label files.
Tree read_tree(const fs::path& root) {
    return e2e::read_tree(root, false);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The whole program installation from the sample diskettes, ending back in
// the main menu after the notice.
const std::string INSTALL = "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter Enter\n";
const std::string LEAVE = "Esc y\n";

const std::string NOTICE = "The installation is complete.";
const std::string REQUEST_FIRST = "Insert diskette KELENGL 1 in drive A:";

// The user's own start-up files: lines before and after the PATH line.
const std::string USER_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\UTIL\r\nSET TEMP=C:\\TMP\r\nECHO ready\r\n";
const std::string USER_CONFIG = "BUFFERS=20\r\nFILES=10\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n";
// The same with the product's lines in place.
const std::string INSTALLED_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\UTIL\r\nPATH %PATH%;C:\\KEL\r\n"
    "SET TEMP=C:\\TMP\r\nECHO ready\r\n";
const std::string DRIVER_LINE = "DEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n";
const std::string INSTALLED_CONFIG = USER_CONFIG + "FILES=20\r\n" + DRIVER_LINE;

class UserFlows : public ::testing::Test {
  protected:
    void SetUp() override {
        sample = copy_sample(tmp);
        c = tmp.sub("c");
    }

    Result run(const std::vector<std::string>& args, const std::string& keys) {
        return run_headless(tmp, args, keys);
    }

    std::vector<std::string> machine(const std::vector<fs::path>& diskettes) const {
        return e2e::machine(diskettes, c);
    }
    std::vector<std::string> sample_machine() const { return machine(sample_diskettes(sample)); }

    // Installs the program over the user's start-up files and leaves.
    void install_over_user_files() {
        tmp.write("c/AUTOEXEC.BAT", USER_AUTOEXEC);
        tmp.write("c/CONFIG.SYS", USER_CONFIG);
        const Result r = run(sample_machine(), INSTALL + LEAVE);
        ASSERT_EQ(r.status, 0) << r.err << r.screen;
        ASSERT_EQ(tmp.read("c/AUTOEXEC.BAT"), INSTALLED_AUTOEXEC);
        ASSERT_EQ(tmp.read("c/CONFIG.SYS"), INSTALLED_CONFIG);
    }

    Tree english_installation() const { return e2e::english_installation(sample); }

    testing_support::TempDir tmp;
    fs::path sample;
    std::string c;  // host directory of C:
};

TEST_F(UserFlows, InstallingOverAnInstallationReplacesItAndKeepsTheUsersLines) {
    install_over_user_files();
    // What the user added to the installed tree, some of it read-only.
    tmp.write("c/KEL/MINE.TXT", "notes");
    tmp.write("c/KEL/OLD/DEEP/X.DAT", "old");
    ASSERT_EQ(chmod((c + "/KEL/README.TXT").c_str(), 0444), 0);
    const Tree before = read_tree(c);

    // Declining the replacement, by its second answer or by Esc, changes nothing.
    for (const char* keys : {"3 n\n", "3 Esc\n"}) {
        SCOPED_TRACE(keys);
        const Result r = run(sample_machine(), keys + LEAVE);
        EXPECT_EQ(r.status, 0) << r.err << r.screen;
        EXPECT_EQ(read_tree(c), before);
    }

    const Result r = run(sample_machine(), "3 y " + INSTALL.substr(2) + LEAVE);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    EXPECT_EQ(read_tree(c + "/KEL"), english_installation());
    // The product's lines once each, the user's lines where they were.
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAT"), INSTALLED_AUTOEXEC);
    EXPECT_EQ(tmp.read("c/CONFIG.SYS"), INSTALLED_CONFIG);
    // This run's backups hold the files as this run found them.
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAK"), INSTALLED_AUTOEXEC);
    EXPECT_EQ(tmp.read("c/CONFIG.BAK"), INSTALLED_CONFIG);
}

TEST_F(UserFlows, RemovalTakesOutOnlyTheProductsLines) {
    install_over_user_files();

    const Result r = run(sample_machine(), "5 y y\n");  // remove, confirm, allow the start-up files
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_TRUE(has(r.screen, "The installation has been removed.")) << r.screen;
    EXPECT_FALSE(fs::exists(c + "/KEL"));
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAT"), USER_AUTOEXEC);
    // The FILES line is not the product's to take: it stays.
    EXPECT_EQ(tmp.read("c/CONFIG.SYS"), USER_CONFIG + "FILES=20\r\n");

    // With nothing installed, removal and configuration refuse and touch nothing.
    const Tree after = read_tree(c);
    for (const char* keys : {"5\n", "6\n"}) {
        SCOPED_TRACE(keys);
        const Result again = run(sample_machine(), keys);
        EXPECT_EQ(again.status, 3);
        EXPECT_TRUE(has(again.screen, "Drive C: holds no installation")) << again.screen;
        EXPECT_EQ(read_tree(c), after);
    }
}

TEST_F(UserFlows, HardwareConfigurationSavedThroughTheMenu) {
    install_over_user_files();

    // No CONFIG.DAT yet: take the defaults, choose the PS-800 (two steps on),
    // type the port 1234 (bits below 3 are cleared), save, allow the start-up files.
    Result r =
        run(sample_machine(), "6 Enter  3 Space Space Enter  5 1 2 3 4 Enter  2 y\n" + LEAVE);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    EXPECT_EQ(tmp.read("c/KEL/CONFIG.DAT"),
              "PORTADDR     230\r\nWINADDR      d000\r\nHOTSHF1      03\r\nHOTSHF2      01\r\n"
              "ATTRSTD      07\r\nATTRHI       0f\r\nATTRREV      70\r\nSCANNER      02\r\n"
              "GFXADAP      00\r\nSCANADDR     280\r\nMODNUM       0a\r\n");
    EXPECT_EQ(tmp.read("c/CONFIG.SYS"),
              USER_CONFIG + "FILES=20\r\nDEVICE=C:\\KEL\\DRV\\kelps8.sys BASE=280\r\n");
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAT"), INSTALLED_AUTOEXEC);

    // The saved file opens without a question and shows what was saved;
    // leaving unchanged asks nothing.
    r = run(sample_machine(), "6\n");
    ASSERT_EQ(r.status, 3);
    EXPECT_FALSE(has(r.screen, "CONFIG.DAT is missing")) << r.screen;
    EXPECT_TRUE(has(r.screen, "KEL PS-800 page scanner")) << r.screen;
    EXPECT_TRUE(has(r.screen, "0x230")) << r.screen;
    r = run(sample_machine(), "6 Esc\n");
    ASSERT_EQ(r.status, 3);
    EXPECT_FALSE(has(r.screen, "Hardware Configuration")) << r.screen;
    EXPECT_FALSE(has(r.screen, "Leave anyway?")) << r.screen;

    // The next scanners: one whose driver takes no address, then none at all.
    struct Step {
        const char* scanner;
        std::string driver;  // the line CONFIG.SYS ends with, or nothing
    };
    for (const Step& s : {Step{"03", "DEVICE=C:\\KEL\\DRV\\kelpp1.sys\r\n"}, Step{"09", ""}}) {
        SCOPED_TRACE(s.scanner);
        r = run(sample_machine(), "6 3 Space Enter 2 y\n" + LEAVE);
        ASSERT_EQ(r.status, 0) << r.err << r.screen;
        EXPECT_TRUE(
            has(tmp.read("c/KEL/CONFIG.DAT"), std::string("SCANNER      ") + s.scanner + "\r\n"));
        EXPECT_EQ(tmp.read("c/CONFIG.SYS"), USER_CONFIG + "FILES=20\r\n" + s.driver);
    }
}

TEST_F(UserFlows, DamagedConfigurationAsksBeforeDefaults) {
    install_over_user_files();
    // Two good pairs, then a shift state outside its two bits.
    const std::string damaged =
        "PORTADDR     108\r\nWINADDR      c000\r\nHOTSHF1      07\r\nHOTSHF2      00\r\n";
    tmp.write("c/KEL/CONFIG.DAT", damaged);

    Result r = run(sample_machine(), "6\n");
    ASSERT_EQ(r.status, 3);
    EXPECT_TRUE(has(r.screen, "CONFIG.DAT is missing or damaged. Use the default settings?"))
        << r.screen;

    // Refused: no editor, nothing written.
    r = run(sample_machine(), "6 n\n");
    ASSERT_EQ(r.status, 3);
    EXPECT_FALSE(has(r.screen, "Hardware Configuration")) << r.screen;
    EXPECT_EQ(tmp.read("c/KEL/CONFIG.DAT"), damaged);

    // Accepted: the good leading pairs stay, the rest are defaults (Alt and
    // Left Shift for the hot key); leaving asks, because nothing was saved.
    r = run(sample_machine(), "6 Enter\n");
    ASSERT_EQ(r.status, 3);
    for (const char* shown :
         {"0x108", "0xC000", "Alt", "Left Shift", "KEL HS-200 hand scanner", "0x000A"}) {
        EXPECT_TRUE(has(r.screen, shown)) << shown << "\n" << r.screen;
    }
    r = run(sample_machine(), "6 Enter Esc\n");
    EXPECT_TRUE(has(r.screen, "The changes have not been saved. Leave anyway?")) << r.screen;
    r = run(sample_machine(), "6 Enter Esc y\n" + LEAVE);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tmp.read("c/KEL/CONFIG.DAT"), damaged);
}

TEST_F(UserFlows, RefusedStartUpFilesGetSideFilesInstead) {
    tmp.write("c/AUTOEXEC.BAT", USER_AUTOEXEC);
    tmp.write("c/CONFIG.SYS", USER_CONFIG);
    Result r = run(sample_machine(), "3 Enter n " + INSTALL.substr(10) + LEAVE);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    EXPECT_EQ(read_tree(c + "/KEL"), english_installation());
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAT"), USER_AUTOEXEC);
    EXPECT_EQ(tmp.read("c/CONFIG.SYS"), USER_CONFIG);
    EXPECT_EQ(tmp.read("c/AUTOEXEC.QPD"), "PATH C:\\KEL\r\n");
    EXPECT_EQ(tmp.read("c/CONFIG.QPD"), "FILES=20\r\n" + DRIVER_LINE);
    EXPECT_FALSE(tmp.exists("c/AUTOEXEC.BAK"));
    EXPECT_FALSE(tmp.exists("c/CONFIG.BAK"));

    // Removal refused the same way takes the side files away and nothing else.
    r = run(sample_machine(), "5 y n Enter\n" + LEAVE);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    Tree expected = {{"AUTOEXEC.BAT", USER_AUTOEXEC}, {"CONFIG.SYS", USER_CONFIG}};
    EXPECT_EQ(read_tree(c), expected);
}

TEST_F(UserFlows, FullHardDiskStopsTheInstallation) {
    // Room for the program set and part of the font.
    std::vector<std::string> args = sample_machine();
    for (const char* a : {"--capacity", "C:40000"}) args.push_back(a);
    Result r = run(args, "3 Enter y insert:A:2 Enter\n");
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_TRUE(has(r.screen, "The destination disk is full.")) << r.screen;

    // Once more from an empty disk, past the message: back in the main
    // menu, without the notice; nothing after the font.
    fs::remove_all(c);
    fs::create_directory(c);
    r = run(args, "3 Enter y insert:A:2 Enter Enter\n");
    ASSERT_EQ(r.status, 3);
    EXPECT_FALSE(has(r.screen, NOTICE)) << r.screen;
    EXPECT_FALSE(has(r.screen, "Installing")) << r.screen;
    EXPECT_TRUE(has(r.screen, "1. Destination drive")) << r.screen;
    const Tree installed = read_tree(c + "/KEL");
    EXPECT_EQ(installed.count("HELP/KELHELP.HLP"), 0u);
    EXPECT_EQ(installed.count("ENGLMSG.TXT"), 0u);
    EXPECT_EQ(installed.at("KELREAD.EXE"), english_installation().at("KELREAD.EXE"));
    // The font keeps what was written of it before the disk filled up.
    const std::string part = slurp(sample / "diskettes/kelshar-1/KEL/FONTS/KELOCR.FNT");
    const std::string font = installed.at("FONTS/KELOCR.FNT");
    EXPECT_GT(font.size(), 0u);
    EXPECT_LT(font.size(), part.size());
    EXPECT_EQ(part.compare(0, font.size(), font), 0);
}

TEST_F(UserFlows, DisketteRequestComesBackUntilTheRightOneOrACancel) {
    // Each script stops at a prompt: what the screen shows there.
    struct Case {
        const char* keys;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"3 eject:A Enter", REQUEST_FIRST.c_str()},     // an empty drive
        {"3 insert:A:4 Enter", REQUEST_FIRST.c_str()},  // the English language diskette
        {"3 insert:A:2 Enter", REQUEST_FIRST.c_str()},  // the first shared diskette
        {"3 Esc", "Stop the work now?"},
        {"3 Esc n", REQUEST_FIRST.c_str()},
        {"3 Esc Esc", REQUEST_FIRST.c_str()},
        {"3 c", "Stop the work now?"},  // the Cancel answer by its letter
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.keys);
        const Result r = run(sample_machine(), k.keys);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(has(r.screen, k.shown)) << r.screen;
    }
    // A confirmed cancel goes back to the main menu before anything changed.
    const Result r = run(sample_machine(), "3 insert:A:4 Enter Esc y\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(has(r.screen, "Insert diskette")) << r.screen;
    EXPECT_FALSE(has(r.screen, "Installing")) << r.screen;
    EXPECT_TRUE(read_tree(c).empty());
}

TEST_F(UserFlows, StartUpErrorsPrintOneLineAndEnd) {
    const fs::path a = sample / "diskettes/kelengl-1";
    const std::string switches = "FATAL511:  Switches:  -f[A-Z..] -h[A-Z..] -i[A-Z..]";
    const std::string no_drive =
        "KEL Setup 5.11 error:  No diskette drive or hard disk of the kind needed was found.";
    tmp.write("hd/INSTKEL.DAT", slurp(SOURCE_DIR / "data/instkel.dat"));
    const std::vector<std::string> from_a = {"--drive", "A:floppy:" + a.string(), "--drive",
                                             "C:hdd:" + c};
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"--", "-x"}, switches},
        {{"--", "-"}, switches},
        {{"--", "-fa", "-q"}, switches},
        {{"--dos-version", "2.11"}, "KEL Setup 5.11 error:  This program needs DOS 3.0 or later."},
        {{"--", "-ia"}, no_drive},         // the only diskette drive ignored
        {{"--", "-hc", "-fc"}, no_drive},  // the last word on C: makes it a diskette drive
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = from_a;
        args.insert(args.end(), k.args.begin(), k.args.end());
        SCOPED_TRACE(k.out + " " + args.back());
        const Result r = run(args, "Esc y\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, k.out);
    }

    // Started from a hard disk with no diskette drive, and from a diskette without the data file.
    Result r =
        run({"--drive", "C:hdd:" + tmp.path() + "/hd", "--program", "C:\\INSTALL.EXE"}, "Esc y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, no_drive);
    fs::remove(a / "INSTKEL.DAT");
    r = run(from_a, "Esc y\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FATAL511:  OPEN_ERR_'A:\\INSTKEL.DAT'");
}

TEST_F(UserFlows, MasterSetsOnSmallDiskettesForEveryLanguageInstall) {
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    fs::copy_file(SOURCE_DIR / "data/instkel.dat", fs::path(master) / "INSTKEL.DAT");
    const fs::path disks = tmp.path() + "/disks";
    // 20000-byte diskettes: two for the program set, three for the shared
    // set, one per language set; every set starts on a new blank one.
    const Result made =
        run({"--drive", "C:hdd:" + master, "--drive", "A:floppy:" + (disks / "d1").string(),
             "--capacity", "A:20000", "--program", "C:\\INSTALL.EXE", "--", "-m"},
            "3                                         # the master menu\n"
            "2 Enter insert:A:new Enter                # program set, English\n"
            "3 insert:A:new Enter insert:A:new Enter insert:A:new Enter   # shared set\n"
            "4 insert:A:new Enter                      # English\n"
            "1 Space Enter 4 insert:A:new Enter        # German\n"
            "1 Space Enter 4 insert:A:new Enter        # French\n"
            "Esc Esc y\n");
    ASSERT_EQ(made.status, 0) << made.err << made.screen;

    const std::vector<std::string> labels = {"KELENGL_01&", "KELENGL_02#", "KELSHAR_01&",
                                             "KELSHAR_02&", "KELSHAR_03#", "LNGENGL_01#",
                                             "LNGGERM_01#", "LNGFREN_01#"};
    std::vector<fs::path> set;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        set.push_back(disks / ("d" + std::to_string(i + 1)));
#pragma GCC diagnostic pop
        SCOPED_TRACE(set.back());
        EXPECT_EQ(slurp(set.back() / ".dos-label"), labels[i]);
        const bool first_of_set = labels[i].compare(8, 2, "01") == 0;
        EXPECT_EQ(fs::exists(set.back() / "CONTENTS"), first_of_set);
    }
    EXPECT_FALSE(fs::exists(disks / "d9"));
    // A language set lists only its own files.
    EXPECT_EQ(slurp(set[6] / "CONTENTS"), "3\tgermmsg.txt\r\n3\tdict\\germdict.dat\r\n");

    // The program from the new sets, then German and French added.
    const Result installed =
        run(machine(set),
            "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter insert:A:5 Enter "
            "insert:A:6 Enter Enter\n"
            "4 insert:A:7 Enter Enter\n"
            "4 insert:A:8 Enter Enter\n" +
                LEAVE);
    ASSERT_EQ(installed.status, 0) << installed.err << installed.screen;
    Tree expected = english_installation();
    const fs::path m = fs::path(master) / "MASTKEL";
    for (const char* f : {"GERMMSG.TXT", "DICT/GERMDICT.DAT"}) expected[f] = slurp(m / "GERM" / f);
    for (const char* f : {"FRENMSG.TXT", "DICT/FRENDICT.DAT"}) expected[f] = slurp(m / "FREN" / f);
    EXPECT_EQ(read_tree(c + "/KEL"), expected);
}

}  // namespace
