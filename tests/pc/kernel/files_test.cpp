// Handles, files and directories on a fixed disk, mapped to a host directory
// or to a FAT image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

std::uint16_t open_ok(const char* path, std::uint8_t access = 0) {
    // A failure is recorded but does not stop the test, and the value returned is then the error
    // code rather than a handle.
    pc::Regs r = dos_open(path, access);
    EXPECT_FALSE(r.carry) << path << " error " << r.ax;
    return r.ax;
}

class Files : public OnBothMedia {
  protected:
    void SetUp() override {
        OnBothMedia::SetUp();
        // The base may have skipped the test, and a skip there does not return from this function,
        // so the disk must not be mapped.
        if (IsSkipped()) return;
        pc::map_hdd('C', disk.host);
        ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
    }
    Store& disk = store("c", true);
};
INSTANTIATE_ON_BOTH_MEDIA(Files);

// What only a host directory has: the host's own permission bits and users.
class FilesOnHostDirectories : public ::testing::Test {
  protected:
    // These tests look at the host's file modes, so they map a plain directory and do not take
    // part in the runs on both media.
    void SetUp() override {
        pc::machine_reset();
        pc::map_hdd('C', dir.path());
        ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
    }
    void TearDown() override { pc::machine_reset(); }
    testing_support::TempDir dir;
};

TEST_P(Files, CreateWriteSeekReadRoundTrip) {
    pc::Regs c = dos_create("C:\\new.txt");
    ASSERT_FALSE(c.carry);
    EXPECT_GE(c.ax, 5) << "handles 0-4 are the standard devices";
    std::uint16_t h = c.ax;
    // The write leaves the position at 11. Going to 6 reads "world"; 5 before the end is 6 again,
    // and 2 further is 8. From there -100 would be below zero, so it is refused.
    pc::Regs w = dos_write(h, "hello world");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 11);
    EXPECT_EQ(dos_seek(h, 0, 6).ax, 6);
    EXPECT_EQ(read_all(h), "world");
    pc::Regs end = dos_seek(h, 2, -5);
    EXPECT_EQ(end.ax, 6);
    EXPECT_EQ(end.dx, 0);
    pc::Regs cur = dos_seek(h, 1, 2);
    EXPECT_EQ(cur.ax, 8);
    EXPECT_EQ(status(dos_seek(h, 1, -100)), err::INVALID_FUNCTION)
        << "before the start of the file";
    EXPECT_FALSE(dos_close(h).carry);
    EXPECT_EQ(disk.read("NEW.TXT"), "hello world") << "created in upper case";
    // The first close freed the handle, so using the number again is an error.
    EXPECT_EQ(status(dos_close(h)), err::INVALID_HANDLE);
}

TEST_P(Files, SeekReportsLargePositionsInDxAx) {
    std::uint16_t h = dos_create("C:\\BIG").ax;
    // A seek beyond the end of an empty file is allowed and reports the position it was given:
    // 12345h comes back as DX 1 and AX 2345h.
    pc::Regs s = dos_seek(h, 0, 0x12345);
    EXPECT_EQ(s.dx, 0x1);
    EXPECT_EQ(s.ax, 0x2345);
    dos_close(h);
}

TEST_P(Files, OpenAccessModes) {
    disk.write("DATA.BIN", "abc");
    struct Case {
        std::uint8_t access;
        bool can_read, can_write;
    } cases[] = {{0, true, false}, {1, false, true}, {2, true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.access));
        // A fresh handle for each mode, so neither the position nor the rights of the case before
        // carry over.
        std::uint16_t h = open_ok("DATA.BIN", c.access);
        char buf[4];
        EXPECT_EQ(status(dos_read(h, buf, 3)), c.can_read ? 0 : err::ACCESS_DENIED);
        EXPECT_EQ(status(dos_write(h, "x")), c.can_write ? 0 : err::ACCESS_DENIED);
        dos_close(h);
    }
    // 0 to 2 are the modes there are; 3 is refused with a code of its own even though the file
    // exists.
    EXPECT_EQ(status(dos_open("DATA.BIN", 3)), err::INVALID_ACCESS);
}

TEST_P(Files, OpenAndCreateErrors) {
    disk.write("RO.TXT", "keep");
    disk.make_read_only("RO.TXT");
    disk.sub("SUB");
    // The calls run while the table is being filled, in the order of the rows; the loop below
    // merely compares results. Keep the setup above the table.
    struct Case {
        const char* what;
        pc::Regs r;
        std::uint16_t error;
    } cases[] = {
        {"missing file", dos_open("C:\\NONE.TXT"), err::FILE_NOT_FOUND},
        {"missing directory", dos_open("C:\\NODIR\\A.TXT"), err::PATH_NOT_FOUND},
        {"a directory", dos_open("C:\\SUB"), err::ACCESS_DENIED},
        {"read-only for writing", dos_open("C:\\RO.TXT", 2), err::ACCESS_DENIED},
        {"create over read-only", dos_create("C:\\RO.TXT"), err::ACCESS_DENIED},
        {"create over a directory", dos_create("C:\\SUB"), err::ACCESS_DENIED},
        {"create in a missing directory", dos_create("C:\\NODIR\\A.TXT"), err::PATH_NOT_FOUND},
        {"unmapped drive", dos_open("Q:\\A.TXT"), err::INVALID_DRIVE},
    };
    for (const auto& c : cases) EXPECT_EQ(status(c.r), c.error) << c.what;
    EXPECT_EQ(disk.read("RO.TXT"), "keep");
    // The attribute bars writing, not reading, so the default access of 0 succeeds and shows the
    // untouched text.
    std::uint16_t h = open_ok("C:\\RO.TXT");
    EXPECT_EQ(read_all(h), "keep") << "read-only files still open for reading";
}

TEST_P(Files, CreateTruncatesAndAWriteOfZeroBytesCutsAtThePosition) {
    disk.write("F.TXT", "0123456789");
    std::uint16_t h = dos_create("C:\\F.TXT").ax;
    dos_close(h);
    EXPECT_EQ(disk.read("F.TXT"), "");

    // the handle a create gives starts from the emptied file, not from what it held
    disk.write("E.TXT", std::string(5000, 'o'));
    // The new handle must not remember the old length of 5000: the end is at 3 after "abc", and
    // the second "abc" goes there, making six bytes.
    h = dos_create("C:\\E.TXT").ax;
    dos_write(h, "abc");
    pc::Regs end = dos_seek(h, 2, 0);
    EXPECT_EQ(end.ax, 3);
    EXPECT_EQ(end.dx, 0);
    dos_write(h, "abc");
    dos_close(h);
    EXPECT_EQ(disk.read("E.TXT"), "abcabc");

    disk.write("G.TXT", "0123456789");
    h = open_ok("G.TXT", 2);
    dos_seek(h, 0, 4);
    // CX is 0, which cuts the file at the position. At 4, "0123456789" becomes "0123", and AX
    // reports 0 bytes without an error.
    pc::Regs w = dos_write(h, "");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 0);
    dos_close(h);
    EXPECT_EQ(disk.read("G.TXT"), "0123");
}

TEST_P(Files, AWriteBeyondTheEndFillsTheGapWithZeros) {
    std::uint16_t h = dos_create("C:\\GAP.DAT").ax;
    dos_write(h, "head");
    // 300000 is 493E0h, so the offset needs both halves, CX 4 and DX 93E0h. The bytes from 4 up to
    // there were never written and must read as zeros.
    dos_seek(h, 0, 300000);
    EXPECT_EQ(dos_write(h, "tail").ax, 4);
    dos_close(h);
    EXPECT_EQ(disk.read("GAP.DAT"), "head" + std::string(300000 - 4, '\0') + "tail");
}

TEST_P(Files, HandleTableHoldsTwentyIncludingTheFiveStandardOnes) {
    disk.write("A.TXT", "a");
    std::vector<std::uint16_t> handles;
    // Five of the twenty are taken by the standard devices, which leaves 15, numbered 5 to 19.
    for (int i = 0; i < 15; ++i) handles.push_back(open_ok("A.TXT"));
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    EXPECT_EQ(status(dos_open("A.TXT")), err::TOO_MANY_OPEN_FILES);
    EXPECT_EQ(status(dos_create("B.TXT")), err::TOO_MANY_OPEN_FILES);
    EXPECT_FALSE(disk.exists("B.TXT")) << "a create that has no handle leaves no file";
    // Index 3 is handle 8, a gap in the middle of the table, so taking a number from the end would
    // be noticed.
    dos_close(handles[3]);
    EXPECT_EQ(open_ok("A.TXT"), handles[3]) << "the lowest free handle is reused";
    // 20 is the first number past the table and FFFFh the largest a program can pass.
    for (auto h : {std::uint16_t{20}, std::uint16_t{0xFFFF}})
        EXPECT_EQ(status(dos_close(h)), err::INVALID_HANDLE);
}

TEST_P(Files, CommitPutsWhatWasWrittenOnTheDiskBeforeTheClose) {
    const std::uint16_t h = dos_create("C:\\NEW.TXT").ax;
    ASSERT_FALSE(dos_write(h, "held back").carry);
    pc::Regs r;
    r.bx = h;
    EXPECT_FALSE(call(0x6800, r).carry);
    // Read while the handle is still open, so data kept back until the close would be missing
    // here.
    EXPECT_EQ(disk.read("NEW.TXT"), "held back");
    EXPECT_FALSE(dos_close(h).carry);
    r.bx = h;
    // The commit checks its handle: the same registers that worked before fail once it is closed.
    EXPECT_EQ(status(call(0x6800, r)), err::INVALID_HANDLE);
}

TEST_P(Files, DeleteFile) {
    disk.write("A.TXT", "a");
    disk.write("RO.TXT", "r");
    disk.make_read_only("RO.TXT");
    disk.sub("SUB");
    EXPECT_EQ(status(dos_unlink("C:\\A.TXT")), 0);
    EXPECT_FALSE(disk.exists("A.TXT"));
    EXPECT_EQ(status(dos_unlink("C:\\A.TXT")), err::FILE_NOT_FOUND);
    EXPECT_EQ(status(dos_unlink("C:\\NODIR\\A.TXT")), err::PATH_NOT_FOUND);
    // A read-only file has to be made plain before it can be deleted, and the refusal must leave
    // it in place.
    EXPECT_EQ(status(dos_unlink("C:\\RO.TXT")), err::ACCESS_DENIED);
    EXPECT_TRUE(disk.exists("RO.TXT"));
    EXPECT_EQ(status(dos_unlink("C:\\SUB")), err::ACCESS_DENIED);
}

TEST_P(Files, Rename) {
    disk.write("A.TXT", "a");
    disk.write("B.TXT", "b");
    disk.sub("SUB");
    disk.sub("D1");
    Store& other = store("d", true);
    pc::map_hdd('D', other.host);
    // The rows run in order on the same files. The first five fail, so A.TXT and D1 are still
    // there when the last two rename them for good.
    struct Case {
        const char *from, *to;
        std::uint16_t error;
    } cases[] = {
        {"C:\\A.TXT", "C:\\B.TXT", err::ACCESS_DENIED},
        {"C:\\A.TXT", "D:\\A.TXT", err::NOT_SAME_DEVICE},
        {"C:\\NONE.TXT", "C:\\X.TXT", err::FILE_NOT_FOUND},
        {"C:\\A.TXT", "C:\\NODIR\\X.TXT", err::PATH_NOT_FOUND},
        {"C:\\D1", "C:\\SUB\\D1", err::ACCESS_DENIED},  // directories are renamed in place only
        {"C:\\A.TXT", "C:\\SUB\\moved.txt", 0},
        {"C:\\D1", "C:\\d2", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(status(dos_rename(c.from, c.to)), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(disk.read("B.TXT"), "b");
    // The new name was given in lower case and is stored in upper case, as for a created file.
    EXPECT_EQ(disk.read("SUB/MOVED.TXT"), "a");
    EXPECT_TRUE(disk.exists("D2"));
    EXPECT_FALSE(other.exists("A.TXT"));
}

TEST_P(Files, AFilePathEndsInAName) {
    disk.write("F.TXT", "keep");
    disk.sub("ONE/TWO");
    // A last part that is empty, "." or ".." names no entry that could be opened, made or renamed.
    // The calls run as the table is filled, and the checks after the loop show that none changed
    // the disk.
    struct Case {
        const char* what;
        pc::Regs r;
    } cases[] = {
        {"open", dos_open("C:\\F.TXT\\")},
        {"create", dos_create("C:\\NEW.TXT\\")},
        {"delete", dos_unlink("C:\\F.TXT\\")},
        {"attributes", get_attr("C:\\F.TXT\\")},
        {"make directory", dos_mkdir("C:\\NEWDIR\\")},
        {"make directory .", dos_mkdir("C:\\ONE\\.")},
        {"rename ..", dos_rename("C:\\ONE\\TWO\\..", "C:\\MOVED")},
        {"rename to .", dos_rename("C:\\F.TXT", "C:\\ONE\\.")},
    };
    for (const auto& c : cases) EXPECT_EQ(status(c.r), err::PATH_NOT_FOUND) << c.what;
    EXPECT_EQ(disk.read("F.TXT"), "keep");
    EXPECT_FALSE(disk.exists("NEW.TXT"));
    EXPECT_FALSE(disk.exists("NEWDIR"));
    EXPECT_TRUE(disk.exists("ONE/TWO"));
    EXPECT_EQ(status(dos_chdir("C:\\ONE\\TWO\\")), 0) << "a directory may end in a backslash";
}

TEST_P(Files, MakeAndRemoveDirectories) {
    EXPECT_EQ(status(dos_mkdir("C:\\kel")), 0);
    EXPECT_TRUE(disk.exists("KEL"));
    EXPECT_EQ(status(dos_mkdir("C:\\KEL")), err::ACCESS_DENIED) << "already there";
    disk.write("F.TXT", "");
    EXPECT_EQ(status(dos_mkdir("C:\\F.TXT")), err::ACCESS_DENIED) << "a file of that name";
    EXPECT_EQ(status(dos_mkdir("C:\\NO\\SUB")), err::PATH_NOT_FOUND);
    EXPECT_EQ(status(dos_mkdir("C:\\KEL\\SUB")), 0);

    // KEL holds SUB at this point. SUB itself is empty, so being the current directory is the sole
    // reason for the next refusal.
    EXPECT_EQ(status(dos_rmdir("C:\\KEL")), err::ACCESS_DENIED) << "not empty";
    ASSERT_EQ(status(dos_chdir("C:\\KEL\\SUB")), 0);
    EXPECT_EQ(status(dos_rmdir("C:\\KEL\\SUB")), err::ACCESS_DENIED) << "the current directory";
    ASSERT_EQ(status(dos_chdir("..")), 0);
    // Given relative to KEL, where ".." has just led. A second attempt says path not found, and so
    // does a file, as neither is a directory to remove; the root exists and gives access denied.
    EXPECT_EQ(status(dos_rmdir("SUB")), 0);
    EXPECT_EQ(status(dos_rmdir("C:\\KEL\\SUB")), err::PATH_NOT_FOUND);
    EXPECT_EQ(status(dos_rmdir("C:\\F.TXT")), err::PATH_NOT_FOUND);
    EXPECT_EQ(status(dos_rmdir("C:\\")), err::ACCESS_DENIED);
    EXPECT_FALSE(disk.exists("KEL/SUB"));
}

TEST_P(Files, HiddenSystemArchiveSurviveAndHideFromPlainSearches) {
    disk.write("H.SYS", "x");
    std::uint16_t hs = pc::dos_attr::HIDDEN | pc::dos_attr::SYSTEM | pc::dos_attr::ARCHIVE;
    ASSERT_EQ(status(set_attr("C:\\H.SYS", hs)), 0);
    EXPECT_EQ(get_attr("C:\\H.SYS").cx, hs);
    // A search with mask 0 leaves out hidden and system files, so the disk looks empty. H.SYS has
    // both attributes and needs both in the mask.
    EXPECT_EQ(find_all("C:\\*.*", 0), "error 2");
    EXPECT_EQ(find_all("C:\\*.*", pc::dos_attr::HIDDEN | pc::dos_attr::SYSTEM), "H.SYS");
    // These two say what kind of entry it is, so a program cannot set them on a file.
    for (std::uint16_t bad : {pc::dos_attr::DIRECTORY, pc::dos_attr::VOLUME_LABEL})
        EXPECT_EQ(status(set_attr("C:\\H.SYS", bad)), err::ACCESS_DENIED) << bad;
    EXPECT_EQ(status(get_attr("C:\\NONE")), err::FILE_NOT_FOUND);
}

TEST_P(Files, CreateWithReadOnlyAttributeStillWritesThroughItsHandle) {
    std::uint16_t h = dos_create("C:\\RO.DAT", pc::dos_attr::READ_ONLY).ax;
    // Read-only binds later opens, not the handle from the create itself, so a program can fill a
    // file it made read-only. ARCHIVE is added to what was asked for.
    EXPECT_EQ(dos_write(h, "data").ax, 4);
    dos_close(h);
    EXPECT_EQ(disk.read("RO.DAT"), "data");
    EXPECT_EQ(get_attr("C:\\RO.DAT").cx, pc::dos_attr::READ_ONLY | pc::dos_attr::ARCHIVE);
}

// DOS marks each file it creates or writes for the next backup; 4301h sets
// exactly what it is given, reading and making directories mark nothing.
TEST_P(Files, ArchiveAttributeAsDosGivesIt) {
    using namespace pc::dos_attr;
    disk.write("OLD.TXT", "old");  // by the host (mtools marks it archive, a host directory not)
    dos_mkdir("C:\\SUB");
    // Each row starts from what the rows before it left, so their order matters. OLD.TXT is made
    // plain by the fourth row, and reading it or opening it without writing must keep it at 0
    // until a later row writes to it.
    const struct {
        const char* what;
        std::function<void()> action;
        const char* path;
        std::uint16_t attr;
    } cases[] = {
        {"a file created with no attributes", [] { dos_close(dos_create("C:\\NEW.TXT").ax); },
         "C:\\NEW.TXT", ARCHIVE},
        {"created hidden", [] { dos_close(dos_create("C:\\H.TXT", HIDDEN).ax); }, "C:\\H.TXT",
         HIDDEN | ARCHIVE},
        {"4301h takes it off", [] { set_attr("C:\\NEW.TXT", 0); }, "C:\\NEW.TXT", 0},
        {"4301h on another", [] { set_attr("C:\\OLD.TXT", 0); }, "C:\\OLD.TXT", 0},
        {"read through a handle",
         [] {
             const std::uint16_t h = dos_open("C:\\OLD.TXT").ax;
             char buf[4];
             dos_read(h, buf, 3);
             dos_close(h);
         },
         "C:\\OLD.TXT", 0},
        {"opened for writing, nothing written", [] { dos_close(dos_open("C:\\OLD.TXT", 2).ax); },
         "C:\\OLD.TXT", 0},
        {"written",
         [] {
             const std::uint16_t h = dos_open("C:\\OLD.TXT", 2).ax;
             dos_write(h, "new");
             dos_close(h);
         },
         "C:\\OLD.TXT", ARCHIVE},
        {"4301h takes it off, a write of nothing (a truncation) puts it back",
         [] {
             // SYSTEM is set so that the row shows two things: the cut adds ARCHIVE and keeps the
             // attribute that was there.
             set_attr("C:\\OLD.TXT", SYSTEM);
             const std::uint16_t h = dos_open("C:\\OLD.TXT", 2).ax;
             dos_write(h, "");
             dos_close(h);
         },
         "C:\\OLD.TXT", SYSTEM | ARCHIVE},
        {"created over an old file",
         [] {
             // Takes off SYSTEM and ARCHIVE from the row before, so the ARCHIVE found afterwards
             // can come from the create alone.
             set_attr("C:\\OLD.TXT", 0);
             dos_close(dos_create("C:\\OLD.TXT").ax);
         },
         "C:\\OLD.TXT", ARCHIVE},
        {"a directory", [] {}, "C:\\SUB", DIRECTORY},
    };
    for (const auto& c : cases) {
        c.action();
        const pc::Regs r = get_attr(c.path);
        EXPECT_FALSE(r.carry) << c.what;
        EXPECT_EQ(r.cx, c.attr) << c.what;
    }
}

TEST_P(Files, FileTimeRoundTripsInTwoSecondStepsAndSurvivesLaterWrites) {
    std::uint16_t h = dos_create("C:\\T.TXT").ax;
    pc::Regs set;
    set.bx = h;
    // The date packs the year since 1980, the month and the day: 14, 6 and 15 give 1CCFh. The time
    // holds hours, minutes and half seconds: 13, 45 and 29 give 6DBDh. An odd second could not be
    // kept, so 58 is used.
    set.dx = static_cast<std::uint16_t>(((1994 - 1980) << 9) | (6 << 5) | 15);  // 15 June 1994
    set.cx = static_cast<std::uint16_t>((13 << 11) | (45 << 5) | (58 / 2));     // 13:45:58
    EXPECT_FALSE(call(0x5701, set).carry);
    // Writing after the time was set must not replace it with the present, neither now nor when
    // the handle is closed.
    dos_write(h, "after");
    pc::Regs get;
    get.bx = h;
    get = call(0x5700, get);
    EXPECT_FALSE(get.carry);
    EXPECT_EQ(get.dx, set.dx);
    EXPECT_EQ(get.cx, set.cx);
    dos_close(h);

    Find f;
    ASSERT_EQ(f.first("C:\\T.TXT", 0), 0);
    EXPECT_EQ(f.date(), set.dx) << "the time stays after close";
    EXPECT_EQ(f.time(), set.cx);

    pc::Regs bad;
    // 19 is within the table but not open, so this tests an unused place and not a number out of
    // range.
    bad.bx = 19;
    EXPECT_EQ(status(call(0x5700, bad)), err::INVALID_HANDLE);
}

TEST_F(FilesOnHostDirectories, ReadOnlyAttributeIsTheHostWritePermission) {
    dir.write("F.TXT", "x");
    std::string host = dir.path() + "/F.TXT";
    pc::Regs g = get_attr("C:\\F.TXT");
    ASSERT_FALSE(g.carry);
    EXPECT_EQ(g.cx, 0);

    EXPECT_EQ(status(set_attr("C:\\F.TXT", pc::dos_attr::READ_ONLY)), 0);
    struct stat st {};
    ::stat(host.c_str(), &st);
    // No write bit may be left, for owner, group or others. Turning the attribute off is checked
    // for the owner's bit alone.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(get_attr("C:\\F.TXT").cx, pc::dos_attr::READ_ONLY);

    EXPECT_EQ(status(set_attr("C:\\F.TXT", 0)), 0)
        << "the installer makes a file plain before deleting it";
    ::stat(host.c_str(), &st);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_EQ(status(dos_unlink("C:\\F.TXT")), 0);
}

// What an ordinary user sees of the attributes; the exit status counts what was wrong.
[[noreturn]] void check_attributes_as_ordinary_user(bool dropped) {
    // The group goes first, because a process that has given up root can no longer change it. Exit
    // code 100 sets a failed drop apart from the small count of wrong results.
    if (dropped && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(100);
    int wrong = 0;
    auto expect = [&](const char* what, std::uint16_t got, std::uint16_t want) {
        if (got == want) return;
        std::fprintf(stderr, "%s: %u, expected %u\n", what, got, want);
        ++wrong;
    };
    using namespace pc::dos_attr;
    const std::uint16_t hr = HIDDEN | READ_ONLY, hsr = HIDDEN | SYSTEM | READ_ONLY;
    dos_close(dos_create("C:\\MINE.TXT", hr).ax);
    expect("created hidden and read-only", get_attr("C:\\MINE.TXT").cx, hr | ARCHIVE);
    // The file is read-only already and the host has no write bit for it, yet its owner must be
    // able to change the attributes, so this set has to get past that.
    expect("set on a read-only file", status(set_attr("C:\\MINE.TXT", hsr)), 0);
    expect("after the set", get_attr("C:\\MINE.TXT").cx, hsr);
    expect("made plain", status(set_attr("C:\\MINE.TXT", 0)), 0);
    expect("after making it plain", get_attr("C:\\MINE.TXT").cx, 0);
    if (dropped) {
        expect("another user's file", status(set_attr("C:\\THEIRS.TXT", READ_ONLY)),
               err::ACCESS_DENIED);
        // Theirs is plain already, so asking for 0 changes nothing and succeeds, whereas making it
        // read-only needs rights this user lacks. Both apply only after the drop, since otherwise
        // the file belongs to the same user.
        expect("another user's plain file made plain", status(set_attr("C:\\THEIRS.TXT", 0)), 0);
    }
    // Ends the child at once, without exit handlers; zero means that all checks held.
    std::_Exit(wrong);
}

// An ordinary user, unlike root, may change the extended attributes of a file
// only while it is writable; run as root, the checks drop to an ordinary user.
TEST_F(FilesOnHostDirectories, AttributesAsAnOrdinaryUser) {
    // Opens the directory to everyone, so that the user after the drop can create MINE.TXT in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    dir.write("THEIRS.TXT", "t");
    // The checks run in a child process, so the change of user ends with it, and the test itself
    // keeps its rights to reset the machine and clean up.
    EXPECT_EXIT(check_attributes_as_ordinary_user(::geteuid() == 0), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace
