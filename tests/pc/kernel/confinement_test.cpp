// Nothing a DOS path says reaches outside the drive's host directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../support/temp_dir.h"
#include "dos.h"
#include "pc/media/host_sys.h"
#include "pc/media/medium.h"

using namespace kt;
namespace err = pc::dos_error;
namespace fs = std::filesystem;

namespace {

// Every file below a host directory with its contents, to see that nothing changed.
std::string snapshot(const std::string& root) {
    // One line goes in for each entry: its path, then "=" and the size for a regular file, so the
    // six bytes of SECRET.TXT end their line in "=6". is_regular_file() looks through a link,
    // hence the separate is_symlink() test.
    std::string out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        out += e.path().string();
        // g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        if (e.is_regular_file() && !e.is_symlink())
            out += "=" + std::to_string(fs::file_size(e.path()));
#pragma GCC diagnostic pop
        out += "\n";
    }
    return out;
}

// Run with openat2 and with the O_NOFOLLOW walk kernels without it get.
class Confinement : public ::testing::TestWithParam<bool> {
  protected:
    // The way paths are resolved is chosen before the reset and the mapping, so all calls of the
    // test use it. The snapshot is taken last, once both directories are filled and the links
    // stand.
    void SetUp() override {
        pc::media::use_openat2(GetParam());
        pc::machine_reset();
        outside.write("SECRET.TXT", "secret");
        outside.write("DIR/INNER.TXT", "inner");
        mount.write("SUB/OK.TXT", "ok");
        // Three links lead out at different depths: LINK.TXT to a file, OUT to the whole outside
        // directory, and SUB/UP to a directory from below the root.
        ASSERT_EQ(::symlink((outside.path() + "/SECRET.TXT").c_str(),
                            (mount.path() + "/LINK.TXT").c_str()),
                  0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (mount.path() + "/OUT").c_str()), 0);
        ASSERT_EQ(::symlink((outside.path() + "/DIR").c_str(), (mount.path() + "/SUB/UP").c_str()),
                  0);
        pc::map_hdd('C', mount.path());
        pc::set_current_directory("C:\\SUB");
        before = snapshot(outside.path());
    }
    // This check runs after each test of the suite, so a test need not look at the outside
    // directory itself. Setting openat2 back to true keeps a nofollow run from affecting later
    // tests in the same process.
    void TearDown() override {
        EXPECT_EQ(snapshot(outside.path()), before) << "something outside the mount changed";
        pc::machine_reset();
        pc::media::use_openat2(true);
    }
    testing_support::TempDir outside, mount;
    std::string before;
};

// Tries each name as the operand of every path call below and, for rename, as source and as
// target. Just the carry is checked, because the names fail for different reasons and so with
// different codes.
TEST_P(Confinement, HostileNamesGetADosErrorAndNoHostAccess) {
    // The array holds the c_str() pointers of these two strings, so both must stay alive and
    // unchanged until the loop ends.
    std::string abs = outside.path() + "/SECRET.TXT";
    std::string dotdots = "C:\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\tmp";
    const char* names[] = {
        "C:\\..\\SECRET.TXT",  // above the root
        "..\\..\\SECRET.TXT",
        dotdots.c_str(),
        abs.c_str(),  // a host path
        "C:/SUB/OK.TXT",
        "C:\\SUB/..\\..\\X",
        "C:\\LINK.TXT",  // a symbolic link, to a file outside
        "C:\\OUT\\SECRET.TXT",
        "C:\\SUB\\UP\\INNER.TXT",
        "C:\\TOOLONGNAME.TXT",
        "C:\\NAME.LONG",
        "C:\\A.B.C",
        "C:\\TAB\tX",
        "C:\\NL\nX",
        "C:\\SP ACE",
        "C:\\*.TXT",
        "C:\\?",
        "C:\\\\SUB\\OK.TXT",
        "C:\\...",
        "",
    };
    for (const char* n : names) {
        // PrintToString quotes and escapes the name, so the tab and the newline in two of them
        // stay readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(std::string(n)));
        EXPECT_TRUE(dos_open(n, 2).carry);
        EXPECT_TRUE(dos_create(n).carry);
        EXPECT_TRUE(dos_unlink(n).carry);
        EXPECT_TRUE(dos_mkdir(n).carry);
        EXPECT_TRUE(dos_rmdir(n).carry);
        EXPECT_TRUE(set_attr(n, pc::dos_attr::READ_ONLY).carry);
        // If this rename went through, GOT.TXT would appear in SUB; if the next did, OK.TXT would
        // be gone from it. The two checks after the loop look for just these traces.
        EXPECT_TRUE(dos_rename(n, "C:\\SUB\\GOT.TXT").carry);
        EXPECT_TRUE(dos_rename("C:\\SUB\\OK.TXT", n).carry);
    }
    EXPECT_EQ(mount.read("SUB/OK.TXT"), "ok");
    EXPECT_FALSE(mount.exists("SUB/GOT.TXT"));
    EXPECT_EQ(status(dos_open("C:\\..\\X")), err::PATH_NOT_FOUND);
}

TEST_P(Confinement, SymbolicLinksAreInvisible) {
    // The host directory also holds LINK.TXT and OUT, and neither is listed, though the mask lets
    // directories through. The root has no "." or ".." entries, while SUB below shows both ahead
    // of its file.
    EXPECT_EQ(find_all("C:\\*.*", pc::dos_attr::DIRECTORY), "SUB");
    EXPECT_EQ(find_all("C:\\SUB\\*.*", pc::dos_attr::DIRECTORY), ".|..|OK.TXT");
    EXPECT_TRUE(dos_chdir("C:\\OUT").carry);
    EXPECT_TRUE(get_attr("C:\\LINK.TXT").carry);
    // Any error code will do here, so the test looks at the start of the "error N" text that
    // find_all gives.
    EXPECT_TRUE(find_all("C:\\OUT\\*.*", 0).starts_with("error"));
}

TEST_P(Confinement, ADirectorySwappedForALinkIsNotFollowed) {
    // the program enters SUB, then the host replaces SUB by a link to the outside
    fs::rename(mount.path() + "/SUB", mount.path() + "/SUB.OLD");
    ASSERT_EQ(::symlink((outside.path() + "/DIR").c_str(), (mount.path() + "/SUB").c_str()), 0);
    EXPECT_EQ(status(dos_open("INNER.TXT")), err::PATH_NOT_FOUND);
    EXPECT_TRUE(dos_create("C:\\SUB\\NEW.TXT").carry);
}

// A device name is recognised in either case, with an extension, and behind a drive and directory.
// Even the missing NODIR does not matter: C:\NODIR\AUX gives access denied, not path not found.
TEST_P(Confinement, DeviceNamesAreDevicesNeverHostFiles) {
    mount.write("con.txt", "a host file DOS cannot see");
    struct Device {
        const char* name;
        bool nul;
    } devices[] = {{"NUL", true},   {"nul.txt", true}, {"C:\\SUB\\NUL", true},
                   {"CON", false},  {"PRN", false},    {"AUX.DAT", false},
                   {"COM1", false}, {"COM4", false},   {"LPT1", false},
                   {"lpt3", false}, {"CLOCK$", false}, {"C:\\NODIR\\AUX", false}};
    for (const auto& [d, nul] : devices) {
        SCOPED_TRACE(d);
        pc::Regs o = dos_open(d, 2);
        if (nul) {
            // An ASSERT, because without a handle in AX the calls below would work on an error
            // code.
            ASSERT_FALSE(o.carry);
            pc::Regs w = dos_write(o.ax, "discarded");
            // NUL reports all nine bytes of "discarded" as written, and the read after it returns
            // 0 bytes, which a program takes as the end of the file.
            EXPECT_EQ(w.ax, 9);
            char buf[4];
            EXPECT_EQ(dos_read(o.ax, buf, 4).ax, 0);
            dos_close(o.ax);
        } else {
            EXPECT_EQ(status(o), err::ACCESS_DENIED);
            EXPECT_EQ(status(dos_create(d)), err::ACCESS_DENIED);
        }
        EXPECT_EQ(status(dos_unlink(d)), err::ACCESS_DENIED);
    }
    // SUB is left out by the mask 0 and the links are not seen, so con.txt is the one entry that
    // could turn this into a listing.
    EXPECT_EQ(find_all("C:\\*.*", 0), "error 2") << "con.txt is not a DOS file";
    EXPECT_EQ(mount.read("con.txt"), "a host file DOS cannot see");
    EXPECT_FALSE(mount.exists("NUL"));
    EXPECT_FALSE(mount.exists("SUB/NUL"));
    EXPECT_EQ(status(dos_open("C:\\NUL\\X")), err::PATH_NOT_FOUND) << "a device is no directory";
}

TEST_P(Confinement, ACreateOverAHiddenHostEntryIsRefused) {
    // "LINK.TXT" is a link on the host; DOS does not see it, and may not replace it
    pc::Regs c = dos_create("C:\\LINK.TXT");
    EXPECT_EQ(status(c), err::ACCESS_DENIED);
    EXPECT_TRUE(fs::is_symlink(mount.path() + "/LINK.TXT"));
    EXPECT_EQ(status(dos_mkdir("C:\\LINK.TXT")), err::ACCESS_DENIED);
}

TEST_P(Confinement, LabelFileAndOddEntriesAreNeverFollowed) {
    ASSERT_EQ(
        ::symlink((outside.path() + "/SECRET.TXT").c_str(), (mount.path() + "/.dos-label").c_str()),
        0);
    // A plain open of a FIFO for reading waits until a writer comes, so the open of C:\PIPE below
    // also shows that the entry is turned down without waiting.
    ASSERT_EQ(::mkfifo((mount.path() + "/PIPE").c_str(), 0666), 0);
    EXPECT_EQ(find_all("C:\\*.*", pc::dos_attr::VOLUME_LABEL), "error 2")
        << "a linked label file is no label";
    // Setting a label through the linked file would write into SECRET.TXT, so the call has to fail
    // and not just show no label.
    EXPECT_TRUE(dos_create("C:\\NEWLABEL", pc::dos_attr::VOLUME_LABEL).carry);
    EXPECT_EQ(
        find_all("C:\\*.*", pc::dos_attr::DIRECTORY | pc::dos_attr::HIDDEN | pc::dos_attr::SYSTEM),
        "SUB");
    // The FIFO does not exist as far as reading goes, but it does occupy its name: opening says
    // file not found, creating says access denied, as for a link.
    EXPECT_EQ(status(dos_open("C:\\PIPE")), err::FILE_NOT_FOUND);
    EXPECT_EQ(status(dos_create("C:\\PIPE")), err::ACCESS_DENIED);
}

// Bool() runs each test twice, with false and with true, and the lambda turns the value into the
// last part of the test's name.
INSTANTIATE_TEST_SUITE_P(Resolution, Confinement, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "nofollow_walk"; });

}  // namespace
