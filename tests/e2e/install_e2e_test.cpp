// Whole installations through the built launcher, from the sample package:
// the program from its diskettes onto a hard disk, a language added, master
// mode making diskette sets that then install, and a cancel half-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "sample_run.h"

namespace {

using namespace e2e;

// Host trees here include the diskettes' label files.
Tree read_tree(const fs::path& root) {
    return e2e::read_tree(root, true);
}

std::time_t mtime_of(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

void set_mtime(const fs::path& path, std::time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class InstallEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        sample = copy_sample(tmp);
        // Distinct even-second times (DOS keeps 2-second steps), so a file
        // that got another's time, or none, shows.
        std::tm base{};
        base.tm_year = 1995 - 1900;
        base.tm_mon = 5;
        base.tm_mday = 15;
        base.tm_hour = 10;
        base.tm_min = 20;
        base.tm_sec = 30;
        base.tm_isdst = -1;
        std::time_t t = std::mktime(&base);
        for (const auto& e : fs::recursive_directory_iterator(sample)) {
            if (e.is_regular_file() && e.path().filename() != ".dos-label") {
                set_mtime(e.path(), t);
                t += 120;
            }
        }
    }

    Result run(std::vector<std::string> args, const std::string& keys) {
        return run_headless(tmp, args, keys);
    }
    std::vector<std::string> machine(const std::vector<fs::path>& diskettes,
                                     const std::string& hdd) {
        return e2e::machine(diskettes, tmp.sub(hdd));
    }
    std::vector<fs::path> sample_diskettes() const { return e2e::sample_diskettes(sample); }
    Tree english_installation() const { return e2e::english_installation(sample); }

    testing_support::TempDir tmp;
    fs::path sample;
};

// The program installation: the install item, the first diskette, leave to
// change the start-up files, then each diskette asked for. The script ends
// at the notice, so the run ends there with status 3 and its screen.
const char* const INSTALL_KEYS =
    "3 Enter        # install; KELENGL 1 is in the drive\n"
    "y              # AUTOEXEC.BAT and CONFIG.SYS may change\n"
    "insert:A:2 Enter insert:A:3 Enter   # the shared set, shown as KELENGL 2 and 3\n"
    "insert:A:4 Enter                    # LNGENGL 1\n";

const std::string NOTICE = "The installation is complete.";

TEST_F(InstallEndToEnd, ProgramFromTheSampleDiskettes) {
    tmp.write("c/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    tmp.write("c/CONFIG.SYS", "FILES=10\r\nBUFFERS=20\r\n");
    const Result r = run(machine(sample_diskettes(), "c"), INSTALL_KEYS);
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;

    const fs::path kel = tmp.path() + "/c/KEL";
    EXPECT_EQ(read_tree(kel), english_installation());

    // Each file has the date and time of its source; the font continued on
    // the second shared diskette has the time of that part.
    const fs::path disks = sample / "diskettes";
    const std::map<std::string, fs::path> sources = {
        {"INSTKEL.DAT", disks / "kelengl-1/INSTKEL.DAT"},
        {"KELREAD.EXE", disks / "kelengl-1/KEL/KELREAD.EXE"},
        {"DRV/KELPP1.SYS", disks / "kelengl-1/KEL/DRV/KELPP1.SYS"},
        {"FONTS/KELOCR.FNT", disks / "kelshar-2/KEL/FONTS/KELOCR.FNT"},
        {"HELP/KELHELP.HLP", disks / "kelshar-2/KEL/HELP/KELHELP.HLP"},
        {"DICT/ENGLDICT.DAT", disks / "lngengl-1/KEL/DICT/ENGLDICT.DAT"},
    };
    for (const auto& [installed, source] : sources) {
        EXPECT_EQ(mtime_of(kel / installed), mtime_of(source)) << installed;
    }
    EXPECT_NE(mtime_of(disks / "kelshar-1/KEL/FONTS/KELOCR.FNT"),
              mtime_of(kel / "FONTS/KELOCR.FNT"));

    // The product's lines, with the old files kept as backups.
    const std::string autoexec = tmp.read("c/AUTOEXEC.BAT"), config = tmp.read("c/CONFIG.SYS");
    EXPECT_NE(autoexec.find("PATH C:\\DOS\r\nPATH %PATH%;C:\\KEL\r\n"), std::string::npos)
        << autoexec;
    EXPECT_NE(config.find("DEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n"), std::string::npos)
        << config;
    EXPECT_NE(config.find("FILES=20\r\n"), std::string::npos) << config;
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAK"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    EXPECT_EQ(tmp.read("c/CONFIG.BAK"), "FILES=10\r\nBUFFERS=20\r\n");
}

TEST_F(InstallEndToEnd, LanguageAddedToTheInstallation) {
    ASSERT_EQ(run(machine(sample_diskettes(), "c"), INSTALL_KEYS).status, 3);
    const std::string autoexec = tmp.read("c/AUTOEXEC.BAT");

    // The first program diskette is still in the drive: not a language
    // diskette, so the request comes again; the German one is taken.
    const Result r = run(machine(sample_diskettes(), "c"),
                         "4 Enter               # add languages; the program diskette is refused\n"
                         "insert:A:5 Enter      # LNGGERM 1\n"
                         "Enter Esc y           # the notice, then leave\n");
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    EXPECT_EQ(r.out, "");

    Tree expected = english_installation();
    expected["GERMMSG.TXT"] = slurp(sample / "MASTKEL/GERM/GERMMSG.TXT");
    expected["DICT/GERMDICT.DAT"] = slurp(sample / "MASTKEL/GERM/DICT/GERMDICT.DAT");
    EXPECT_EQ(read_tree(tmp.path() + "/c/KEL"), expected);
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAT"), autoexec);
}

TEST_F(InstallEndToEnd, MasterModeMakesSetsThatInstall) {
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    fs::copy_file(SOURCE_DIR / "data/instkel.dat", fs::path(master) / "INSTKEL.DAT");
    const fs::path disks = tmp.path() + "/disks";
    // Diskettes small enough that the shared set needs two.
    const Result made =
        run({"--drive", "C:hdd:" + master, "--drive", "A:floppy:" + (disks / "d1").string(),
             "--capacity", "A:32768", "--program", "C:\\INSTALL.EXE", "--", "-m"},
            "3                                  # the master menu\n"
            "2 Enter                            # program set, English\n"
            "3 insert:A:new Enter insert:A:new Enter   # shared set\n"
            "4 insert:A:new Enter               # English language set\n"
            "Esc Esc y\n");
    ASSERT_EQ(made.status, 0) << made.err << made.screen;

    const std::vector<std::string> labels = {"KELENGL_01#", "KELSHAR_01&", "KELSHAR_02#",
                                             "LNGENGL_01#"};
    std::vector<fs::path> set;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        set.push_back(disks / ("d" + std::to_string(i + 1)));
#pragma GCC diagnostic pop
        EXPECT_EQ(slurp(set.back() / ".dos-label"), labels[i]);
        // Each set's contents file lies on its first diskette only.
        EXPECT_EQ(fs::exists(set.back() / "CONTENTS"), i != 2) << set.back();
    }
    // The sample's diskettes are what master mode makes of its master directory.
    const fs::path sample_disks = sample / "diskettes";
    EXPECT_EQ(read_tree(set[0]), read_tree(sample_disks / "kelengl-1"));
    EXPECT_EQ(read_tree(set[1]), read_tree(sample_disks / "kelshar-1"));
    EXPECT_EQ(read_tree(set[2]), read_tree(sample_disks / "kelshar-2"));
    EXPECT_EQ(read_tree(set[3]), read_tree(sample_disks / "lngengl-1"));

    const Result installed = run(machine(set, "c"), INSTALL_KEYS);
    ASSERT_EQ(installed.status, 3) << installed.err << installed.screen;
    EXPECT_NE(installed.screen.find(NOTICE), std::string::npos) << installed.screen;
    EXPECT_EQ(read_tree(tmp.path() + "/c/KEL"), english_installation());
}

TEST_F(InstallEndToEnd, CancelHalfWayKeepsWhatWasCopied) {
    // Esc while the font goes on from the second shared diskette, and the cancel confirmed.
    const Result r = run(machine(sample_diskettes(), "c"),
                         "3 Enter y\n"
                         "insert:A:2 Enter insert:A:3 Enter\n"
                         "!Esc y\n");
    // Back in the main menu, which waits for a key the script does not have.
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_NE(r.screen.find("1. Destination drive"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Installing"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find(NOTICE), std::string::npos) << r.screen;

    // The program set is in, the font has its first part only, nothing after it.
    const Tree installed = read_tree(tmp.path() + "/c/KEL");
    Tree expected = english_installation();
    expected["FONTS/KELOCR.FNT"] = slurp(sample / "diskettes/kelshar-1/KEL/FONTS/KELOCR.FNT");
    for (const char* f : {"HELP/KELHELP.HLP", "ENGLMSG.TXT", "DICT/ENGLDICT.DAT"})
        expected.erase(f);
    EXPECT_EQ(installed, expected);
    EXPECT_NE(tmp.read("c/AUTOEXEC.BAT").find("C:\\KEL"), std::string::npos);
}

}  // namespace
