// The installer in German and French: the program installed from that
// language's program diskette, which carries the translated data file, with
// the screens read at each step the user sees; and master mode making that
// program set again, as the sample's diskettes were made.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sample_run.h"

namespace {

using namespace e2e;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Language {
    const char* name;
    const char* data_file;  // under data/
    const char* tag;
    const char* dir;     // its directory in the master copy
    const char* readme;  // the program set's file under this language's name
    const char* help;    // the shared help file under this language's name
    char yes;            // the first letter of the answer YES
    // What the screens show, as the screen file gives it (UTF-8).
    const char* main_menu_item;  // the main menu's first item
    const char* description;     // its description box
    const char* sysfile;         // the question before AUTOEXEC.BAT and CONFIG.SYS change
    const char* answers;         // that box's answers
    const char* shared_request;  // the request for the first shared diskette
    const char* copying;         // a progress line of the program set
    const char* notice;          // the end of the installation
    const char* leave;           // the question on leaving
    const char* leave_caption;   // its caption
    const char* fatal;           // the line printed when A:\CONTENTS cannot be opened
};

const Language LANGUAGES[] = {
    {"German", "instkel.de.dat", "germ", "GERM", "LIESMICH.TXT", "KELHILFE.HLP", 'j',
     "1. Ziellaufwerk", "Im Master-Modus: das Laufwerk für die neuen Installationsdisketten.",
     "Darf das Programm AUTOEXEC.BAT und CONFIG.SYS ändern?", "Ja  Nein",
     "Bitte Diskette KELGERM 2 in Laufwerk A: einlegen.", "Kopiere C:\\KEL\\LIESMICH.TXT",
     "Die Installation ist abgeschlossen.",
     "Installationsprogramm verlassen und zu DOS zurückkehren?", "►Bitte bestätigen◄",
     "Fehler in KEL-Setup 5.11:  Die Datei A:\\CONTENTS kann nicht geöffnet werden."},
    {"French", "instkel.fr.dat", "fren", "FREN", "LISEZMOI.TXT", "KELAIDE.HLP", 'o',
     "1. Lecteur de destination",
     "En mode maître : le lecteur des nouvelles disquettes de distribution.",
     "Le programme peut-il modifier AUTOEXEC.BAT et CONFIG.SYS ?", "Oui  Non",
     "Insérez la disquette KELFREN 2 dans le lecteur A:", "Copie de C:\\KEL\\LISEZMOI.TXT",
     "L'installation est terminée.", "Quitter le programme d'installation et revenir à DOS ?",
     "►Confirmation◄",
     "Erreur de l'installation KEL 5.11:  Impossible d'ouvrir le fichier A:\\CONTENTS."},
};

void PrintTo(const Language& l, std::ostream* os) {
    *os << l.name;
}

class LanguageEndToEnd : public ::testing::TestWithParam<Language> {
  protected:
    void SetUp() override { sample = copy_sample(tmp); }

    // The screen where the key script ends, from a fresh hard disk each time.
    std::string screen_after(const std::string& keys) {
        const std::string hdd = tmp.sub("c" + std::to_string(++runs));
        const Result r =
            run_headless(tmp, machine(sample_diskettes(sample, GetParam().tag), hdd), keys);
        EXPECT_EQ(r.status, 3) << "the script should end at a prompt: " << keys << "\n"
                               << r.err << r.screen;
        return r.screen;
    }

    testing_support::TempDir tmp;
    fs::path sample;
    int runs = 0;
};

TEST_P(LanguageEndToEnd, ProgramInstallsWithTheScreensInItsLanguage) {
    const Language& l = GetParam();
    const std::string yes(1, l.yes);
    // The install item; the program diskette; the start-up files; the shared
    // set (shown as diskettes 2 and 3 of the program's own set); the language set.
    const std::string to_sysfile = "3 Enter ";
    const std::string to_shared = to_sysfile + yes + " ";
    const std::string to_notice = to_shared + "insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter ";
    const std::string to_leave = to_notice + "Enter Esc ";

    const std::string start = screen_after("");
    EXPECT_TRUE(has(start, l.main_menu_item)) << start;
    EXPECT_TRUE(has(start, l.description)) << start;

    const std::string sysfile = screen_after(to_sysfile);
    EXPECT_TRUE(has(sysfile, l.sysfile)) << sysfile;
    EXPECT_TRUE(has(sysfile, l.answers)) << sysfile;

    const std::string shared = screen_after(to_shared);
    EXPECT_TRUE(has(shared, l.shared_request)) << shared;
    EXPECT_TRUE(has(shared, l.copying)) << shared;

    const std::string notice = screen_after(to_notice);
    EXPECT_TRUE(has(notice, l.notice)) << notice;

    const std::string leave = screen_after(to_leave);
    EXPECT_TRUE(has(leave, l.leave)) << leave;
    EXPECT_TRUE(has(leave, l.leave_caption)) << leave;
    // Nothing of the English texts is left on the way.
    for (const std::string* s : {&start, &sysfile, &shared, &notice, &leave}) {
        for (const char* english : {"Keys:", "Main Menu", "Yes", "Installing"})
            EXPECT_FALSE(has(*s, english)) << english << " in\n" << *s;
    }

    // The whole run, answered with the language's own letter and left for DOS.
    tmp.write("c/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    tmp.write("c/CONFIG.SYS", "FILES=10\r\n");
    const Result r =
        run_headless(tmp, machine(sample_diskettes(sample, l.tag), tmp.sub("c")), to_leave + yes);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;

    const fs::path m = sample / "MASTKEL";
    Tree expected = english_installation(sample);
    expected.erase("README.TXT");
    expected.erase("ENGLMSG.TXT");
    expected.erase("DICT/ENGLDICT.DAT");
    expected.erase("HELP/KELHELP.HLP");
    const std::string dir = l.dir;
    for (const std::string& f :
         {std::string(l.readme), dir + "MSG.TXT", "DICT/" + dir + "DICT.DAT"}) {
        ASSERT_TRUE(fs::exists(m / dir / f)) << f;
        expected[f] = slurp(m / dir / f);
    }
    // The shared help file, under the language's name.
    expected[std::string("HELP/") + l.help] = slurp(m / "COMMON/HELP/KELHELP.HLP");
    expected["INSTKEL.DAT"] = slurp(SOURCE_DIR / "data" / l.data_file);
    EXPECT_EQ(read_tree(tmp.path() + "/c/KEL", false), expected);

    // The answer letter was taken as YES: the start-up files changed, with
    // backups, rather than side files.
    EXPECT_TRUE(has(tmp.read("c/AUTOEXEC.BAT"), "PATH C:\\DOS\r\nPATH %PATH%;C:\\KEL\r\n"));
    EXPECT_TRUE(has(tmp.read("c/CONFIG.SYS"), "DEVICE=C:\\KEL\\DRV\\kelhs2.sys BASE=100\r\n"));
    EXPECT_EQ(tmp.read("c/AUTOEXEC.BAK"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    EXPECT_FALSE(fs::exists(tmp.path() + "/c/AUTOEXEC.QPD"));
}

TEST_P(LanguageEndToEnd, MasterModeMakesTheSamplesProgramSet) {
    const Language& l = GetParam();
    // The master copy holds this language's data file, which the program set
    // carries; the installer making the set speaks the language too.
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    testing_support::copy_shipped_data(master + "/MASTKEL/COMMON", l.data_file);
    testing_support::copy_shipped_data(master, l.data_file);
    const fs::path disks = tmp.path() + "/disks";
    // Space steps from the first tag of PTAGLIST (engl) to the language.
    const std::string steps = l.tag == std::string("germ") ? "Space" : "Space Space";
    const Result made = run_headless(
        tmp,
        {"--drive", "C:hdd:" + master, "--drive", "A:floppy:" + (disks / "d1").string(),
         "--capacity", "A:32768", "--program", "C:\\INSTALL.EXE", "--", "-m"},
        "3 1 " + steps + " Enter 2 Enter Esc Esc " + std::string(1, l.yes));
    ASSERT_EQ(made.status, 0) << made.err << made.screen;
    EXPECT_EQ(read_tree(disks / "d1", true),
              read_tree(sample / "diskettes" / ("kel" + std::string(l.tag) + "-1"), true));
    EXPECT_FALSE(fs::exists(disks / "d2"));
}

TEST_P(LanguageEndToEnd, FatalLineIsPrintedInTheLanguage) {
    const Language& l = GetParam();
    // A program diskette with the data file and the label, but no contents file.
    const std::string a = tmp.sub("a");
    testing_support::copy_shipped_data(a, l.data_file);
    tmp.write("a/.dos-label", "KEL" + upper(l.tag) + "_01#");
    const Result r =
        run_headless(tmp, {"--drive", "A:floppy:" + a, "--drive", "C:hdd:" + tmp.sub("c")},
                     "3 Enter " + std::string(1, l.yes));
    EXPECT_EQ(r.status, 1) << r.err << r.screen;
    EXPECT_EQ(r.out, l.fatal);
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageEndToEnd, ::testing::ValuesIn(LANGUAGES),
                         [](const ::testing::TestParamInfo<Language>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
