// What a user and a packager get: the manual page as man shows it, the tree
// that cmake --install makes, and a build of the program alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../support/launcher.h"
#include "../support/shell.h"
#include "../support/temp_dir.h"
#include "sample_run.h"

namespace {

namespace fs = std::filesystem;

// The status starts at -1, which no exit code from 0 to 255 can equal, so a result that was never
// filled in does not pass for success.
struct Command {
    int status = -1;
    std::string out;  // standard output and standard error together
};

// The redirection is appended as text, so in a list such as "a && b" it covers only the last
// command. Callers quote paths themselves, since the string goes to the shell as it is.
Command run(const std::string& command) {
    Command c;
    c.out = testing_support::run_command(command + " 2>&1", &c.status);
    return c;
}

std::string quote(const std::string& s) {
    return testing_support::sh_quote(s);
}

const std::string MANUAL = std::string(INSTKEL_SOURCE_DIR) + "/doc/instkel.1";

// Each line ends at a newline, which is dropped. Empty lines are kept, but text after the last
// newline is not returned: "a\n\nb" gives "a" and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. An é is the
// two bytes C3 A9 and counts as 1, where size() would give 2 and make a line look too wide.
std::size_t columns(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(Manual, RendersCleanlyAndCoversTheLauncher) {
    if (run("command -v man && command -v groff").status != 0)
        GTEST_SKIP() << "man or groff is not installed (scripts/prereqs installs them)";
    // Every warning groff knows of is one too many.
    const Command groff = run("groff -man -Tutf8 -ww -z " + quote(MANUAL));
    EXPECT_EQ(groff.status, 0);
    // With -z groff prints no page, so whatever is in the output is a diagnostic.
    EXPECT_EQ(groff.out, "");

    // MANWIDTH fixes the layout at 80 columns whatever the terminal, which the width check below
    // depends on.
    const Command man = run("MANWIDTH=80 LANG=C.UTF-8 man -l " + quote(MANUAL));
    ASSERT_EQ(man.status, 0) << man.out;
    for (const std::string& line : lines(man.out)) EXPECT_LE(columns(line), 80u) << line;
    // The newlines on both sides demand a heading alone on its line at the left margin; the same
    // word inside a sentence does not count.
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "MEDIA", "PROGRAM SWITCHES", "KEY SCRIPTS",
          "SCREEN FILE", "MACHINE MENU AND STATUS LINE", "LANGUAGE", "EXIT STATUS", "EXAMPLES"})
        EXPECT_NE(man.out.find("\n" + std::string(section) + "\n"), std::string::npos) << section;

    // Whatever --help lists, the manual explains.
    testing_support::TempDir tmp;
    const testing_support::LauncherRun help = testing_support::run_launcher(tmp, {"--help"});
    // Exactly two spaces and then a long option: deeper-indented continuation lines are passed
    // over. The group keeps the dashes but stops before an argument, so a value's form does not
    // matter.
    const std::regex option("^  (--[a-z-]+)");
    std::size_t seen = 0;
    for (const std::string& line : lines(help.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, option)) continue;
        ++seen;
        EXPECT_NE(man.out.find("       " + m[1].str()), std::string::npos) << m[1];
    }
    // Without a minimum, a changed help layout that the pattern no longer matches would let the
    // loop pass having checked nothing.
    EXPECT_GE(seen, 10u) << help.out;
    for (const char* text : {"-fletters", "-hletters", "-iletters", "-m     Master mode",
                             "insert:X:N", "insert:X:new", "eject:X", "!Esc", "PgDn", "Backspace",
                             "Alt+Z", "Ctrl+Z", "F12", "instkel.de.dat", "instkel.fr.dat", "LANG"})
        EXPECT_NE(man.out.find(text), std::string::npos) << text;
}

// What bash offers at the end of a command line; bash itself takes a word
// only up to its last colon, so the replies lose what precedes that.
TEST(BashCompletion, OptionsDriveKindsAndFiles) {
    if (run("command -v bash").status != 0) GTEST_SKIP() << "bash is not installed";
    testing_support::TempDir tmp;
    tmp.write("disks/d1/.dos-label", "");
    tmp.write("disks/a.img", "");
    tmp.write("keys.txt", "");
    // With no replies, printf still prints one empty line, so a lone "|" stands for nothing
    // offered, as in the last case.
    const struct {
        const char* line;
        const char* offered;  // the replies in name order, each followed by "|"
    } cases[] = {
        {"instkel --dr", "--drive|"},
        {"instkel --drive ", "A:|B:|C:|D:|E:|"},
        {"instkel --drive C:", "floppy:|hdd:|net:|"},
        {"instkel --drive A:fl", "floppy:|"},
        {"instkel --drive A:floppy:disks/", "disks/a.img|disks/d1/|"},
        {"instkel --drive A:floppy:disks/d1,disks/a", "disks/d1,disks/a.img|"},
        {"instkel --capacity A:1", "1.2M|1.44M|"},
        {"instkel --keys k", "keys.txt|"},
        {"instkel --video-mode 0x1", "0x10|0x12|0x13|"},
        {"instkel --keys keys.txt -- -", "-f|-h|-i|-m|"},
        {"instkel --record-step ", "|"},
    };
    for (const auto& c : cases) {
        // The case's line arrives as $1, and the cursor is put at its end through its length. The
        // function is called directly, with only COMP_LINE and COMP_POINT set for it. Sorting by
        // byte value keeps the order the same in every locale.
        const std::string script =
            "cd " + quote(tmp.path()) + " && source " +
            quote(std::string(INSTKEL_SOURCE_DIR) + "/completion/instkel.bash") +
            " && COMP_LINE=\"$1\" COMP_POINT=${#1} && _instkel && printf '%s\\n' "
            "\"${COMPREPLY[@]}\" | LC_ALL=C sort | tr '\\n' '|'";
        // The script needs bash for its arrays and source, so it is quoted once more as a whole.
        // The "_" fills $0, which leaves the case's line as $1.
        const Command r = run("bash -c " + quote(script) + " _ " + quote(c.line));
        EXPECT_EQ(r.out, c.offered) << c.line;
    }
}

// Installing copies what the build directory already holds and does not build it, so the program
// must have been built before this runs.
TEST(InstallTree, ProgramManualAndEveryDataFile) {
    testing_support::TempDir tmp;
    const std::string prefix = tmp.path() + "/prefix";
    const Command install = run(quote(INSTKEL_CMAKE) + " --install " + quote(INSTKEL_BUILD_DIR) +
                                " --prefix " + quote(prefix));
    ASSERT_EQ(install.status, 0) << install.out;

    const fs::path bin = fs::path(prefix) / "bin/instkel";
    ASSERT_TRUE(fs::exists(bin));
    EXPECT_NE(fs::status(bin).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(run(quote(bin.string()) + " --version").out, "instkel 5.11\n");
    EXPECT_EQ(e2e::slurp(fs::path(prefix) / "share/man/man1/instkel.1"), e2e::slurp(MANUAL));
    EXPECT_EQ(e2e::slurp(fs::path(prefix) / "share/bash-completion/completions/instkel"),
              e2e::slurp(fs::path(INSTKEL_SOURCE_DIR) / "completion/instkel.bash"));

    // The two lists are compared whole, so a data file left out and a stray extra one both fail.
    // They are sorted first because directory iteration has no fixed order.
    std::vector<std::string> shipped, installed;
    for (const auto& e : fs::directory_iterator(fs::path(INSTKEL_SOURCE_DIR) / "data"))
        if (std::regex_match(e.path().filename().string(), std::regex("instkel.*\\.dat"))) {
            shipped.push_back(e.path().filename().string());
            EXPECT_EQ(e2e::slurp(fs::path(prefix) / "share/instkel" / e.path().filename()),
                      e2e::slurp(e.path()))
                << e.path();
        }
    for (const auto& e : fs::directory_iterator(fs::path(prefix) / "share/instkel"))
        installed.push_back(e.path().filename().string());
    std::sort(shipped.begin(), shipped.end());
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, shipped);
    // Two empty lists would also be equal; this makes sure the main data file is really among
    // them.
    EXPECT_NE(std::find(installed.begin(), installed.end(), "instkel.dat"), installed.end());
}

TEST(InstallTree, ProgramAloneConfiguresWithoutGoogleTest) {
    // Configuring is what needs GoogleTest; the targets show what would be built.
    testing_support::TempDir tmp;
    const std::string dir = tmp.path() + "/build";
    // Disabling the package makes find_package act as if GoogleTest were absent even on a machine
    // that has it, so a required lookup would stop the configuration here.
    const Command configure =
        run(quote(INSTKEL_CMAKE) + " -S " + quote(INSTKEL_SOURCE_DIR) + " -B " + quote(dir) +
            " -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON");
    ASSERT_EQ(configure.status, 0) << configure.out;
    const Command targets = run(quote(INSTKEL_CMAKE) + " --build " + quote(dir) + " --target help");
    ASSERT_EQ(targets.status, 0) << targets.out;
    // The newline ends the name, so a longer target that merely starts with instkel does not
    // satisfy this.
    EXPECT_NE(targets.out.find("... instkel\n"), std::string::npos) << targets.out;
    EXPECT_EQ(targets.out.find("test_"), std::string::npos) << targets.out;
    EXPECT_EQ(targets.out.find("bench_"), std::string::npos) << targets.out;
}

}  // namespace
