/*
 * Exercises the path helpers on DOS strings: joining a component, turning slashes round and
 * finding the directory a program was started from. The join and slash tests work on plain buffers
 * and need no fixture. The program directory tests do, because an incomplete program name is
 * filled in from the emulated drive's current directory.
 */
#include <cstring>

#include "dos_fixture.h"

namespace {

using PathsTest = DosTest;

void set_path(char (&path)[PATH_SIZE], const std::string& text) {
    // The size must stay below PATH_SIZE to leave room for the terminating zero. A failed ASSERT
    // leaves only this helper, not the calling test.
    ASSERT_LT(text.size(), PATH_SIZE);
    std::strcpy(path, text.c_str());
}

TEST(PathJoin, JoinsRelativeAndDriveAbsoluteComponents) {
    // A component with a leading backslash replaces everything after the drive; others are
    // appended, with a separator only where one is missing and none after an empty path.
    struct Case {
        const char* path;
        const char* component;
        const char* expected;
    } cases[] = {
        {"C:\\", "kel", "C:\\KEL"},
        {"c:\\abc\\", "def", "C:\\ABC\\DEF"},
        {"C:\\ABC", "\\X", "C:\\X"},
        {"c:\\abc\\def", "\\", "C:\\"},
        {"C:\\KEL", "sub\\config.dat", "C:\\KEL\\SUB\\CONFIG.DAT"},
        {"C:\\K\xe4L", "\xe4x", "C:\\K\xe4L\\\xe4X"},  // only a-z change case
        {"", "kel", "KEL"},
    };
    for (const Case& c : cases) {
        char path[PATH_SIZE];
        std::strcpy(path, c.path);
        path_join(path, c.component);
        EXPECT_STREQ(path, c.expected) << c.path << " + " << c.component;
    }
}

TEST(PathJoin, CutsWhatDoesNotFitTheBuffer) {
    // Each expected result has 99 characters. From 96, a separator leaves room for two letters, so
    // bcdef is cut to BC; a path already at 99 takes neither separator nor letter.
    const std::string base = "C:\\" + std::string(93, 'a');  // 96 characters
    struct Case {
        std::string path;
        std::string component;
        std::string expected;
    } cases[] = {
        {base, "bcdef", "C:\\" + std::string(93, 'A') + "\\BC"},
        {base + "\\", "bcdef", "C:\\" + std::string(93, 'A') + "\\BC"},
        {"C:\\" + std::string(96, 'a'), "b", "C:\\" + std::string(96, 'A')},
        {"C:\\X", "\\" + std::string(120, 'z'), "C:\\" + std::string(96, 'Z')},
    };
    for (const Case& c : cases) {
        char path[PATH_SIZE];
        set_path(path, c.path);
        path_join(path, c.component.c_str());
        EXPECT_EQ(std::string(path), c.expected) << c.path.size() << " + " << c.component;
    }
}

TEST(ToBackslashes, ReplacesEverySlash) {
    char text[] = "/dir/sub\\x.exe/";
    to_backslashes(text);
    EXPECT_STREQ(text, "\\dir\\sub\\x.exe\\");
}

TEST_F(PathsTest, ProgramDirectoryResolvesAgainstTheDrivesCurrentDirectory) {
    pc::map_floppy('A', {dir.sub("a")});
    pc::map_floppy('B', {dir.sub("b")});
    dir.sub("b/bdir");
    pc::map_hdd('C', dir.sub("c"));
    dir.sub("c/work");
    ASSERT_EQ(pc::set_current_directory("B:\\BDIR"), 0);
    ASSERT_EQ(pc::set_current_directory("C:\\WORK"), 0);

    // Drive A: stays at its root, so a:sub/x.exe gives A:\SUB, while b:x.exe picks up B:\BDIR.
    // Names without a letter resolve on C:.
    struct Case {
        const char* program;
        const char* expected;
    } cases[] = {
        {"A:\\INSTALL.EXE", "A:\\"},
        {"SUB\\INSTALL.EXE", "C:\\WORK\\SUB"},
        {"INSTALL.EXE", "C:\\WORK"},
        {"b:x.exe", "B:\\BDIR"},
        {"/dir/x.exe", "C:\\DIR"},
        {"c:\\kel\\sub/setup.exe", "C:\\KEL\\SUB"},
        {"a:sub/x.exe", "A:\\SUB"},
        {"\\x.exe", "C:\\"},
        {"", "C:\\WORK"},
    };
    for (const Case& c : cases) {
        char result[PATH_SIZE];
        program_directory(c.program, result);
        EXPECT_STREQ(result, c.expected) << c.program;
    }
}

TEST_F(PathsTest, ProgramDirectoryOnAnUnreadableDriveIsFatal) {
    pc::map_hdd('C', dir.sub("c"));
    char result[PATH_SIZE];
    // The path is absolute, yet the message names curdir: the drive's current directory is asked
    // for even here, and Q: is not mapped.
    std::string printed = expect_fatal([&] { program_directory("Q:\\INSTALL.EXE", result); });
    EXPECT_EQ(printed, "FATAL511:  FILE_ERR_'curdir'");
}

}  // namespace
