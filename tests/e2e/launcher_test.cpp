// The built launcher, run as a user runs it: exit status, standard output,
// standard error and the files it writes.
#include "../support/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../support/host_files.h"
#include "../support/pseudo_terminal.h"
#include "../support/shell.h"
#include "../support/temp_dir.h"

namespace {

using Result = testing_support::LauncherRun;
using testing_support::run_launcher;
using testing_support::slurp;

// The path comes from the source directory given at build time. The tests copy these bytes onto a
// drive of their own under the temporary directory instead of mapping the source tree itself as a
// drive.
const std::string SHIPPED_DATA = std::string(INSTKEL_SOURCE_DIR) + "/data/instkel.dat";

testing_support::LauncherOptions without_terminal() {
    testing_support::LauncherOptions o;
    o.no_terminal = true;
    return o;
}

// Goes with "--keys -", where the key script is read from standard input.
testing_support::LauncherOptions with_input(const std::string& input) {
    testing_support::LauncherOptions o;
    o.input = input;
    return o;
}

// `kill_when_drawn` is a text to wait for in what the run draws. Once it shows, the run is killed,
// which ends a program that would otherwise wait for a key nobody presses. Left empty, the run has
// to end by itself, as the refused terminals do.
testing_support::LauncherOptions on_terminal(std::vector<std::string> env,
                                             std::string kill_when_drawn = "") {
    testing_support::LauncherOptions o;
    o.pseudo_terminal = true;
    o.env = std::move(env);
    o.kill_when_drawn = std::move(kill_when_drawn);
    return o;
}

// GoogleTest builds a new fixture object for each test, so a test never sees the files of another.
// Cases in a loop inside one test do share `tmp`, and what an earlier case left there is still
// present for the next.
class Launcher : public ::testing::Test {
  protected:
    testing_support::TempDir tmp;
};

// Status 2 is the launcher's own refusal. Status 1 is what the tests below expect when the program
// itself ends with a fatal line, so the two must stay apart.
TEST_F(Launcher, UsageErrorsExit2NamingTheOption) {
    // Both directories exist, so a case that maps them can fail only for the option it is about,
    // not for a missing source.
    const std::string c = tmp.sub("c"), a = tmp.sub("a");
    const std::string keys = tmp.path() + "/keys";
    tmp.write("keys", "Esc\n");
    // A source that cannot be looked at (a loop of links) is not taken for a missing one.
    const std::string loop = tmp.path() + "/loop";
    // The link points at itself, so following it fails with ELOOP. That is a different error from
    // "no such file", which for a floppy would merely mean a blank diskette.
    std::filesystem::create_symlink(loop, loop);
    struct Case {
        std::vector<std::string> args;
        std::string named;  // in the message
    };
    // Some rows depend on details. "C:" and "--drive=c:" must count as the same drive, in either
    // case and either spelling of the option. The long program path is 3 + 97 = 100 characters. In
    // the last row "--" is taken as the value of --keys, so it does not end the options and
    // "stray" is still refused as a launcher argument.
    const std::vector<Case> cases = {
        {{}, "no drive"},
        {{"--keys", keys, "--", "-m"}, "no drive"},
        {{"--bogus"}, "--bogus"},
        {{"--drive", "C:hdd:" + c, "-m"}, "'-m' (the program's own switches go after --)"},
        {{"stray"}, "stray"},
        {{"--drive"}, "--drive"},
        {{"--drive", "C:hdd"}, "--drive C:hdd"},
        {{"--drive", "C:tape:" + c}, "tape"},
        {{"--drive", "1:hdd:" + c}, "--drive 1:hdd:"},
        {{"--drive", "A:floppy:" + a + ",," + a}, "--drive A:floppy:"},
        {{"--drive", "C:hdd:" + c, "--drive=c:net:" + c}, "twice"},
        {{"--drive", "C:hdd:/nonexistent"}, "/nonexistent"},
        {{"--drive", "D:net:" + tmp.path() + "/missing"}, tmp.path() + "/missing"},
        {{"--drive", "C:hdd:" + loop},
         "cannot look at " + loop + ": Too many levels of symbolic links"},
        {{"--drive", "A:floppy:" + loop},
         "cannot look at " + loop + ": Too many levels of symbolic links"},
        {{"--drive", "A:floppy:" + a, "--capacity", "A:1.7M"}, "--capacity A:1.7M"},
        {{"--drive", "A:floppy:" + a, "--capacity", "A:0"}, "--capacity A:0"},
        {{"--capacity", "D:720K"}, "--capacity D"},
        {{"--drive", "N:net:" + c, "--capacity", "N:720K"}, "--capacity N"},
        {{"--dos-version", "x"}, "--dos-version x"},
        {{"--dos-version", "5.123"}, "--dos-version 5.123"},
        {{"--dos-version", "0"}, "--dos-version 0"},
        {{"--video-mode", "9"}, "--video-mode 9"},
        {{"--video-mode", "0x100"}, "--video-mode 0x100"},
        {{"--video-mode"}, "--video-mode"},
        {{"--drive", "C:hdd:" + c, "--program", ""}, "--program"},
        {{"--drive", "C:hdd:" + c, "--program", "1:INSTALL.EXE"}, "--program 1:INSTALL.EXE"},
        {{"--drive", "C:hdd:" + c, "--program", "C:\\SUB\\"}, "--program C:\\SUB\\"},
        {{"--drive", "C:hdd:" + c, "--program", "C:\\" + std::string(97, 'X')}, "--program"},
        {{"--drive", "C:hdd:" + c, "--program", "INSTALL.EXE", "--cwd", "Q:\\"},
         "Q: is not mapped"},
        {{"--drive", "A:floppy:" + a, "--cwd", "C:\\"}, "--cwd C:\\: drive C: is not mapped"},
        {{"--drive", "C:hdd:" + c, "--cwd", "SUB"}, "--cwd SUB"},
        {{"--drive", "C:hdd:" + c, "--program", "Q:\\INSTALL.EXE"}, "--program Q:\\INSTALL.EXE"},
        {{"--drive", "C:hdd:" + c, "--cwd", "C:\\NOWHERE"}, "--cwd C:\\NOWHERE"},
        {{"--drive", "C:hdd:" + c, "--keys"}, "--keys"},
        {{"--drive", "C:hdd:" + c, "--keys", tmp.path() + "/nokeys"}, tmp.path() + "/nokeys"},
        {{"--drive", "C:hdd:" + c, "--keys", keys, "--screen", tmp.path() + "/no/dir/screen"},
         "--screen"},
        {{"--drive", "C:hdd:" + c, "--keys", keys, "--record", tmp.path() + "/no/dir/r.cast"},
         "--record: cannot write " + tmp.path() + "/no/dir/r.cast"},
        {{"--drive", "C:hdd:" + c, "--record", "r.cast", "--record-step", "0"}, "--record-step 0"},
        {{"--drive", "C:hdd:" + c, "--record", "r.cast", "--record-step", "1s"},
         "--record-step 1s"},
        {{"--drive", "C:hdd:" + c, "--record-step", "1"}, "--record-step: is for recordings"},
        {{"--help=yes"}, "--help=yes: takes no argument"},
        {{"--drive", "C:hdd:" + c, "--keys", "--", "stray"}, "'stray'"},
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& s : k.args) shown += s + " ";
        // The checks below do not stop the loop, so one run reports every failing row. The trace
        // tells which arguments a failure belongs to.
        SCOPED_TRACE(shown);
        const Result r = run_launcher(tmp, k.args);
        EXPECT_EQ(r.status, 2);
        // Only a fragment is looked for, so the rest of the message can be reworded without
        // touching the table. The fragment is the part that tells the user which argument to mend.
        EXPECT_NE(r.err.find(k.named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Launcher, HelpListsEveryOptionAndVersionShowsTheNumber) {
    const Result help = run_launcher(tmp, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The texts are matched with their placeholders, so renaming one in the help, such as DOSPATH,
    // means changing it here too.
    for (const char* opt :
         {"--drive X:floppy:SRC[,SRC...]", "--drive X:hdd:DIR", "--drive X:net:DIR",
          "--capacity X:SIZE", "--program DOSPATH", "--cwd DOSPATH", "--dos-version M[.N]",
          "--video-mode N", "--keys FILE", "--screen FILE", "--record FILE",
          "--record-step SECONDS", "--help", "--version", "--"})
        EXPECT_NE(help.out.find(opt), std::string::npos) << opt;
    EXPECT_EQ(help.err, "");
    // Walks the help line by line: `start` is the first character of a line and `nl` its newline,
    // so nl - start is the length without the newline. A line of exactly 80 characters passes, one
    // of 81 fails.
    std::size_t start = 0;
    for (std::size_t nl; (nl = help.out.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 80u) << help.out.substr(start, nl - start);

    const Result version = run_launcher(tmp, {"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole output is compared, newline included, so a new version number has to be changed
    // here as well.
    EXPECT_EQ(version.out, "instkel 5.11\n");
}

TEST_F(Launcher, NoTerminalAndNoKeyScript) {
    // A run that ends before it needs the screen goes as it would anywhere.
    const std::vector<std::string> drives = {"--drive", "A:floppy:" + tmp.sub("a"), "--drive",
                                             "C:hdd:" + tmp.sub("c")};
    std::vector<std::string> args = drives;
    args.insert(args.end(), {"--", "-x"});
    // The program does not know -x, prints its switches and ends with status 1 before it sets a
    // video mode. The missing terminal therefore goes unnoticed, and standard error stays empty.
    const Result early = run_launcher(tmp, args, without_terminal());
    EXPECT_EQ(early.status, 1);
    EXPECT_EQ(early.out, "FATAL511:  Switches:  -f[A-Z..] -h[A-Z..] -i[A-Z..]");
    EXPECT_EQ(early.err, "");

    // The first mode set needs a terminal: the run stops there.
    tmp.write("a/INSTKEL.DAT", slurp(SHIPPED_DATA));
    // Without -x, and with the data file now on A:, the program gets past both early exits and
    // reaches the mode set. Without that file it would stop at its fatal line with status 1 and
    // never ask for a screen.
    const Result r = run_launcher(tmp, drives, without_terminal());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
    // The message must also offer the way out: a key script makes a terminal unnecessary.
    EXPECT_NE(r.err.find("--keys"), std::string::npos) << r.err;
}

TEST_F(Launcher, ProgramPathInEveryFormDosPasses) {
    // No data file anywhere: the fatal line names the one the program looked
    // for, beside itself, so it shows the directory the program took as its own.
    tmp.sub("c/SUB/SUB");
    // A current directory that is not on the way to SUB. From here "\SUB\INSTALL.EXE" must give
    // C:\SUB; if the leading backslash were ignored, the result would be C:\OTHER\SUB.
    tmp.sub("c/OTHER");
    const std::vector<std::string> drives = {"--drive", "B:floppy:" + tmp.sub("b"), "--drive",
                                             "C:hdd:" + tmp.path() + "/c"};
    struct Case {
        std::vector<std::string> args;
        std::string data_file;
    };
    // Traced for one row: with --cwd C:\SUB, the path "SUB\INSTALL.EXE" is relative and joins to
    // C:\SUB\SUB\INSTALL.EXE, so the data file is sought as C:\SUB\SUB\INSTKEL.DAT. "B:X.EXE"
    // names another drive, so the current directory on C: plays no part and the root of B: is
    // used. Lower-case input comes out in capitals.
    const std::vector<Case> cases = {
        {{}, "B:\\INSTKEL.DAT"},  // B:\INSTALL.EXE: A: is not mapped
        {{"--program", "C:\\SUB\\INSTALL.EXE"}, "C:\\SUB\\INSTKEL.DAT"},
        {{"--cwd", "C:\\SUB", "--program", "INSTALL.EXE"}, "C:\\SUB\\INSTKEL.DAT"},
        {{"--cwd", "C:\\SUB", "--program", "SUB\\INSTALL.EXE"}, "C:\\SUB\\SUB\\INSTKEL.DAT"},
        {{"--cwd", "C:\\OTHER", "--program", "\\SUB\\INSTALL.EXE"}, "C:\\SUB\\INSTKEL.DAT"},
        {{"--cwd", "C:\\SUB", "--program", "B:X.EXE"}, "B:\\INSTKEL.DAT"},
        {{"--cwd", "C:", "--program", "sub\\install.exe"}, "C:\\SUB\\INSTKEL.DAT"},
        // Without --cwd a relative path starts at the root of its drive.
        {{"--program", "C:SUB\\INSTALL.EXE"}, "C:\\SUB\\INSTKEL.DAT"},
        {{"--program", "SUB\\INSTALL.EXE"}, "B:\\SUB\\INSTKEL.DAT"},
    };
    for (const Case& k : cases) {
        std::vector<std::string> args = drives;
        args.insert(args.end(), k.args.begin(), k.args.end());
        std::string shown;
        for (const std::string& a : k.args) shown += a + " ";
        SCOPED_TRACE(shown);
        // No terminal is needed, since the program gives up on its data file before it sets a
        // mode.
        const Result r = run_launcher(tmp, args, without_terminal());
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "FATAL511:  OPEN_ERR_'" + k.data_file + "'");
    }
}

TEST_F(Launcher, TerminalThatCannotPlaceTheCursorIsRefusedAtOnce) {
    if (const std::string why = testing_support::pseudo_terminal_missing(); !why.empty())
        GTEST_SKIP() << why;
    // A terminfo entry of our own that has everything but cursor addressing.
    tmp.write("nocup.ti",
              "nocup|a terminal without cursor addressing,\n\tam, cols#80, lines#25, bel=^G, "
              "cr=\\r, lf=\\n,\n");
    // The entry is compiled into a directory of the test's own, so the user's and the system's
    // terminfo stay untouched.
    const std::string terminfo = tmp.sub("terminfo");
    // This has to stop the test. If the entry were not compiled, "nocup" would be just another
    // unknown terminal and its run would be refused for the wrong reason.
    ASSERT_EQ(
        std::system(("tic -o " + terminfo + " " + tmp.path() + "/nocup.ti 2>/dev/null").c_str()),
        0);
    const std::string c = tmp.sub("c"), a = "A:floppy:" + tmp.sub("a");
    // The data file must be there, or the program would end with its fatal line before the
    // terminal mattered.
    tmp.write("c/INSTKEL.DAT", slurp(SHIPPED_DATA));
    // Three ways to fail: a known type that lacks cursor addressing, the entry compiled above, and
    // a name with no entry at all.
    for (const char* term : {"dumb", "nocup", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        const Result r = run_launcher(
            tmp, {"--drive", a, "--drive", "C:hdd:" + c, "--program", "C:\\INSTALL.EXE"},
            on_terminal({std::string("TERM=") + term, "TERMINFO=" + terminfo}));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(term), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--keys"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.terminal, "");  // nothing drawn, nothing read
    }
    // The same machine on a terminal that can: the main menu comes up.
    const Result ok =
        run_launcher(tmp, {"--drive", a, "--drive", "C:hdd:" + c, "--program", "C:\\INSTALL.EXE"},
                     on_terminal({"TERM=xterm"}, "Main Menu"));
    // A death by signal is reported the way a shell does it, as 128 plus the signal number: 128 +
    // 9 = 137 here. Any other status means the run ended before the menu was drawn.
    EXPECT_EQ(ok.status, 128 + SIGKILL) << ok.out << ok.err;  // killed once it had drawn it
    EXPECT_NE(ok.terminal.find("Main Menu"), std::string::npos);
}

TEST_F(Launcher, KeyScriptErrorsFromAFileOrStandardInput) {
    const std::string c = tmp.sub("c");
    tmp.write("keys", "# first\nEnter\n  Esc Shift+Q\n");
    Result r = run_launcher(tmp, {"--drive", "C:hdd:" + c, "--keys", tmp.path() + "/keys"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Shift+Q"), std::string::npos) << r.err;

    r = run_launcher(tmp, {"--drive", "C:hdd:" + c, "--keys", "-"}, with_input("\"unclosed\n"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;

    // Actions are checked against the machine before the program starts.
    tmp.write("keys", "Enter\neject:C\n");
    // "eject:C" is well formed, but C: is a hard disk here. The error can only be found by
    // comparing the script with the mapped drives, and it still has to carry the script's line
    // number.
    r = run_launcher(tmp, {"--drive", "C:hdd:" + c, "--keys", tmp.path() + "/keys"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Launcher, KeyScriptThatCannotBeReadIsAUsageErrorWithTheReason) {
    // On Linux a directory can be opened for reading and fails only at the first read, so checking
    // the open alone would miss it.
    const std::string c = tmp.sub("c"), dir = tmp.sub("keys.d");
    struct Case {
        std::string file, reason;
    };
    // /proc/self/mem reads with an I/O error from its first byte, which no page backs.
    for (const Case& k : {Case{dir, "Is a directory"}, Case{tmp.path() + "/none", "No such file"},
                          Case{"/proc/self/mem", "Input/output error"}}) {
        SCOPED_TRACE(k.file);
        const Result r = run_launcher(tmp, {"--drive", "C:hdd:" + c, "--keys", k.file});
        EXPECT_EQ(r.status, 2) << r.err;
        // The path and the system's own reason are matched together, so a general "cannot read"
        // would not pass.
        EXPECT_NE(r.err.find("--keys: cannot read " + k.file + ": " + k.reason), std::string::npos)
            << r.err;
        // The C++ runtime prints "terminate called" when an exception goes uncaught. Its absence
        // shows that the read error was handled.
        EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Standard input that is a directory says so too.
    using testing_support::sh_quote;
    // Starts at a value no exit status can have, so the check below fails if the status is never
    // set.
    int status = -1;
    // The input option of run_launcher carries text, so a directory as standard input needs a
    // shell redirection. Standard error is folded into the captured output because the message is
    // expected there.
    const std::string shown =
        testing_support::run_command(sh_quote(INSTKEL_BINARY) + " --drive C:hdd:" + sh_quote(c) +
                                         " --keys - <" + sh_quote(dir) + " 2>&1",
                                     &status);
    EXPECT_EQ(status, 2) << shown;
    EXPECT_NE(shown.find("cannot read -: Is a directory"), std::string::npos) << shown;
}

TEST_F(Launcher, HeadlessRunWritesTwentyFiveScreenLines) {
    // Whatever the program does on this bare machine, it ends, and the
    // screen file has the screen's shape.
    const std::string screen = tmp.path() + "/screen.txt";
    tmp.write("keys", "");
    // "new-disk" is never created, which makes it a blank diskette. The lower-case "a:720k" and
    // the hexadecimal 0x07 must be accepted just as their plain forms are.
    const Result r = run_launcher(
        tmp, {"--drive", "A:floppy:" + tmp.path() + "/new-disk", "--drive", "C:hdd:" + tmp.sub("c"),
              "--capacity", "a:720k", "--dos-version", "6.22", "--video-mode", "0x07", "--keys",
              tmp.path() + "/keys", "--screen", screen, "--", "-m"});
    // Only a refusal by the launcher is ruled out here.
    EXPECT_NE(r.status, 2) << r.err;
    // The diskette is blank and so holds no data file: both are told.
    EXPECT_EQ(r.err, "instkel: A: " + tmp.path() +
                         "/new-disk does not exist: a blank diskette\n"
                         "instkel: the program looked for its data file as A:\\INSTKEL.DAT (the "
                         "diskette in A: is " +
                         tmp.path() +
                         "/new-disk); the first diskette of a "
                         "program set carries INSTKEL.DAT beside the program\n");
    const std::string text = tmp.read("screen.txt");
    // One newline for each of the 25 rows, the last one included. Blank rows are written too, as
    // empty lines, and the checks below require that trailing spaces are cut.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\r"), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);
}

// A typo in a media list, and a first diskette without the data file, as a
// new user makes them: each is named on standard error, once.
TEST_F(Launcher, MissingMediaAndAMissingDataFileAreExplained) {
    tmp.write("shared/.dos-label", "KELSHAR_01");
    std::filesystem::create_directories(tmp.path() + "/dir.img");
    const std::string keys = tmp.path() + "/keys";
    tmp.write("keys", "");
    // The two halves of the note enclose the path of the medium that is in A:, which differs from
    // case to case.
    const std::string looked =
        "instkel: the program looked for its data file as A:\\INSTKEL.DAT (the diskette in A: is ";
    const std::string carries =
        "); the first diskette of a program set carries INSTKEL.DAT beside the program\n";
    const struct {
        std::string media;
        std::string err;
    } cases[] = {
        // A later medium misspelt, listed twice: one note.
        {tmp.path() + "/shared," + tmp.path() + "/disk2.ing," + tmp.path() + "/disk2.ing",
         "instkel: A: " + tmp.path() + "/disk2.ing does not exist: a blank diskette\n" + looked +
             tmp.path() + "/shared" + carries},
        // A directory named like an image is a directory medium, and is there.
        {tmp.path() + "/dir.img", looked + tmp.path() + "/dir.img" + carries},
    };
    for (const auto& c : cases) {
        const Result r = run_launcher(tmp, {"--drive", "A:floppy:" + c.media, "--drive",
                                            "C:hdd:" + tmp.sub("c"), "--keys", keys});
        EXPECT_EQ(r.status, 1) << c.media;
        EXPECT_EQ(r.out, "FATAL511:  OPEN_ERR_'A:\\INSTKEL.DAT'") << c.media;
        // The full text is compared, which is what proves that the medium listed twice is noted
        // once and that the note on the medium comes before the one on the data file.
        EXPECT_EQ(r.err, c.err) << c.media;
    }
}

// The shipped data file on C:, the program started from there.
class ShippedProgram : public Launcher {
  protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so a missing data file
    // is reported once as such and not as a string of odd statuses.
    void SetUp() override {
        const std::string bytes = slurp(SHIPPED_DATA);
        ASSERT_FALSE(bytes.empty()) << "data/instkel.dat is missing";
        tmp.write("c/INSTKEL.DAT", bytes);
    }
    // disk1 is not created here, so A: holds a blank diskette. The program must therefore be named
    // on C:, because by default it would be started from A:, where there is no data file.
    std::vector<std::string> machine() const {
        return {"--drive",   "A:floppy:" + tmp.path() + "/disk1",
                "--drive",   "C:hdd:" + tmp.path() + "/c",
                "--program", "C:\\INSTALL.EXE"};
    }
};

TEST_F(ShippedProgram, ScriptRunningOutExits3AndTheScreenIsWritten) {
    std::vector<std::string> args = machine();
    tmp.write("keys", "# the main menu waits for a key that never comes\n");
    for (const char* a : {"--keys", "KEYS", "--screen", "SCREEN"}) args.push_back(a);
    // The loop above adds placeholders, since its list holds plain C strings and these paths are
    // built at run time. The last four arguments are --keys, KEYS, --screen, SCREEN, so size - 3
    // is KEYS and size - 1 is SCREEN. Adding an argument after them would shift both.
    args[args.size() - 3] = tmp.path() + "/keys";
    args[args.size() - 1] = tmp.path() + "/screen.txt";
    const Result r = run_launcher(tmp, args);
    // Status 3 means that the key script ended while the program still wanted a key. It is neither
    // a usage error nor a result of the program.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = tmp.read("screen.txt");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
    // rfind with position 0 tests only the start of the text, so the frame's corner must be the
    // very first character.
    EXPECT_EQ(text.rfind("\u2554", 0), 0u) << text;  // the main window's frame
    // It says what happened and where to look.
    EXPECT_NE(r.err.find(tmp.path() + "/keys ran out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the screen is in " + tmp.path() + "/screen.txt"), std::string::npos)
        << r.err;

    // "-": the screen on standard output, the same text.
    args.back() = "-";
    const Result piped = run_launcher(tmp, args);
    EXPECT_EQ(piped.status, 3) << piped.err;
    EXPECT_EQ(piped.out, text);
    EXPECT_NE(piped.err.find("the screen is in standard output"), std::string::npos) << piped.err;

    // Without --screen there is nothing to look at; it says how to get it.
    args.resize(args.size() - 2);
    // With --screen and its value both cut off, the arguments end at the key script again.
    const Result blind = run_launcher(tmp, args);
    EXPECT_EQ(blind.status, 3);
    EXPECT_NE(blind.err.find("--screen FILE"), std::string::npos) << blind.err;
}

TEST_F(ShippedProgram, InsertBeyondTheMediaListIsRefusedBeforeTheProgramRuns) {
    // Install with two diskettes in the list: the fourth of the script's
    // inserts would come after the program has written to C:.
    const std::string a = tmp.sub("d1") + "," + tmp.sub("d2");
    tmp.write("install.keys",
              "3 Enter y\ninsert:A:2 Enter\n# the shared set's second\ninsert:A:3 Enter\n");
    const std::vector<std::string> args = {
        "--drive",   "A:floppy:" + a,   "--drive", "C:hdd:" + tmp.path() + "/c",
        "--program", "C:\\INSTALL.EXE", "--keys",  tmp.path() + "/install.keys"};
    const Result r = run_launcher(tmp, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(tmp.path() + "/install.keys line 4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("insert:A:3"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Together with the count below, this shows that C: still holds the data file and nothing
    // else, so the install never began.
    EXPECT_EQ(std::filesystem::directory_iterator(tmp.path() + "/c")->path().filename(),
              "INSTKEL.DAT");
    // A default-built directory_iterator is the end mark, so the distance is the number of
    // entries.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() + "/c"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ShippedProgram, MachineOptionsReachTheProgram) {
    tmp.write("keys", "");
    const std::string c = "C:hdd:" + tmp.path() + "/c", d = "D:floppy:" + tmp.path() + "/d";
    const std::string keys = tmp.path() + "/keys";
    struct Case {
        std::vector<std::string> args;
        int status;  // 3: the main menu came up and waited; 1: a fatal line
    };
    // The first two rows differ in which drive supplies the program. With C: and D: it starts from
    // C:, where SetUp put the data file. Once A: is mapped it starts from there and finds none.
    const std::vector<Case> cases = {
        {{"--drive", c, "--drive", d}, 3},  // C:\INSTALL.EXE by default, its data file beside it
        {{"--drive", c, "--drive", "A:floppy:" + tmp.path() + "/a"},
         1},  // A:\INSTALL.EXE: no data there
        {{"--drive", c, "--drive", d, "--dos-version", "3"}, 3},
        {{"--drive", c, "--drive", d, "--dos-version", "2.11"}, 1},  // refused below DOS 3
        {{"--drive", c, "--drive", d, "--video-mode", "0x13"}, 3},
    };
    for (const Case& k : cases) {
        std::string shown;
        for (const std::string& s : k.args) shown += s + " ";
        SCOPED_TRACE(shown);
        std::vector<std::string> args = k.args;
        args.push_back("--keys");
        args.push_back(keys);
        const Result r = run_launcher(tmp, args);
        EXPECT_EQ(r.status, k.status) << r.out << r.err;
        // The fatal line goes to standard output, so that must be empty exactly when the menu came
        // up.
        EXPECT_EQ(r.out.empty(), k.status == 3) << r.out;
    }
}

// Makes one shell word of any text. A quote inside is written by closing the string, adding an
// escaped quote and opening it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

TEST_F(ShippedProgram, TerminalRunWithTheMachineMenu) {
    if (const std::string why = testing_support::tmux_missing(); !why.empty()) GTEST_SKIP() << why;
    // A socket inside the temporary directory and an empty configuration keep this server apart
    // from any tmux the user has running, and from the user's settings.
    const std::string tmux =
        "LANG=C.UTF-8 tmux -u -f /dev/null -S " + quote(tmp.path() + "/tmux") + " ";
    std::string command = quote(INSTKEL_BINARY);
    for (const std::string& a : machine()) (command += ' ') += quote(a);
    // The sleep keeps the pane alive after the launcher ends, so a run that dies early leaves its
    // last output and exit status to be seen in a failure message.
    command += "; echo \"EXIT $?\"; sleep 60";
    // The destructor stops the server on every way out of the test, including the early return of
    // a failed ASSERT. It is declared before the session is started for that reason.
    struct Server {
        std::string tmux;
        ~Server() { std::system((tmux + "kill-server >/dev/null 2>&1").c_str()); }
    } server{tmux};
    // The command is quoted once for sh -c and once more for the shell that std::system starts, on
    // top of the quotes around each argument. The pane has 26 rows, one more than the program's
    // 25-line screen.
    ASSERT_EQ(
        std::system(
            (tmux + "new-session -d -s t -x 80 -y 26 " + quote("sh -c " + quote(command))).c_str()),
        0);
    auto pane = [&] { return testing_support::run_command(tmux + "capture-pane -p -t t"); };
    // Polls every 50 ms, 200 times, so it gives up after about ten seconds. With `present` false
    // it waits for the text to go away. A timeout records a failure but lets the test go on with
    // the last pane seen.
    auto wait_for = [&](const std::string& text, bool present = true) {
        std::string last;
        for (int i = 0; i < 200; ++i) {
            last = pane();
            if ((last.find(text) != std::string::npos) == present) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "waited for \"" << text << "\" to " << (present ? "show" : "go")
                      << "; pane:\n"
                      << last;
        return last;
    };
    // The main menu drawn and waiting: the pane stops changing.
    wait_for("A: disk1 (1 of 1)");
    std::string before = pane();
    // Two captures 100 ms apart must be equal and begin with the frame's corner. Equality alone is
    // not enough, because a screen not yet drawn can hold still too. On success `before` equals
    // the settled pane, which the last check needs.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string now = pane();
        if (now == before && now.rfind("\u2554", 0) == 0) break;
        before = now;
    }
    EXPECT_EQ(before.rfind("\u2554", 0), 0u) << before;
    EXPECT_NE(before.find("F12"), std::string::npos) << before;
    std::system((tmux + "send-keys -t t F12").c_str());
    wait_for("Machine");
    std::system((tmux + "send-keys -t t Escape").c_str());
    // Waits for the menu to go before comparing, since a capture taken right after the key could
    // still show it.
    const std::string after = wait_for("Machine", false);
    // Closing the menu must put back each character it covered and leave the program's screen as
    // it was.
    EXPECT_EQ(after, before);
}

}  // namespace
