/*
 * Exercises the handle-level calls of the crt runtime and its calls on paths, using a temporary
 * host directory as drive C:. The tests prepare host files through `disk`, act through crt with
 * DOS paths, then check the returned value, crt::error_number and the bytes left on the host.
 * HandleTest is CrtMachine under another name, so the runtime and the machine are reset around
 * each test. error_number is shared by the calls, so several checks clear it first: a stale value
 * could otherwise pass for a new one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"

namespace {

using HandleTest = CrtMachine;

// Stops on 0 and on -1 alike, so a read error shows up as a shorter string and not as a failure of
// its own. The handle stays open; closing it is up to the caller.
std::string read_handle(int h) {
    std::string got;
    char buf[7];  // small, so reads cross translation boundaries
    for (int n; (n = crt::read(h, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST_F(HandleTest, OpenFlagsActAsTheDosLibraryDid) {
    crt::error_number = 0;
    EXPECT_EQ(crt::open("C:\\NEW.DAT", crt::OPEN_READ), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);
    // OPEN_TRUNC does not bring a missing file into being; that takes OPEN_CREATE.
    EXPECT_EQ(crt::open("C:\\NEW.DAT", crt::OPEN_WRITE | crt::OPEN_TRUNC), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);
    EXPECT_FALSE(disk.exists("NEW.DAT"));

    int h = crt::open("C:\\NEW.DAT", crt::OPEN_WRITE | crt::OPEN_CREATE);  // missing: created
    ASSERT_GE(h, 0);
    EXPECT_EQ(crt::write(h, "0123456789", 10), 10);
    EXPECT_EQ(crt::close(h), 0);
    EXPECT_EQ(disk.read("NEW.DAT"), "0123456789");

    h = crt::open("C:\\new.dat", crt::OPEN_RDWR | crt::OPEN_CREATE);  // there: opened, kept
    // The end lies at 10, the old length, which shows that OPEN_CREATE without OPEN_TRUNC kept the
    // contents and that new.dat and NEW.DAT are one file.
    EXPECT_EQ(crt::lseek(h, 0, crt::FROM_END), 10);
    EXPECT_EQ(crt::lseek(h, 2, crt::FROM_START), 2);
    EXPECT_EQ(crt::write(h, "ab", 2), 2);
    // Reads and writes share one position: writing two bytes at 2 leaves it at 4, one back is 3,
    // and there the 'b' just written is read.
    EXPECT_EQ(crt::lseek(h, -1, crt::FROM_CURRENT), 3);
    char c = 0;
    EXPECT_EQ(crt::read(h, &c, 1), 1);
    EXPECT_EQ(c, 'b');
    crt::close(h);
    EXPECT_EQ(disk.read("NEW.DAT"), "01ab456789");

    h = crt::open("C:\\NEW.DAT", crt::OPEN_WRITE | crt::OPEN_APPEND);
    crt::lseek(h, 0, crt::FROM_START);
    EXPECT_EQ(crt::write(h, "END", 3), 3);  // append goes to the end whatever the position
    crt::close(h);
    EXPECT_EQ(disk.read("NEW.DAT"), "01ab456789END");

    EXPECT_EQ(crt::open("C:\\NEW.DAT", crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_EXCL), -1);
    EXPECT_EQ(crt::error_number, crt::E_EXIST);

    // Nothing is written through this handle, so the empty file is the work of the open itself.
    h = crt::open("C:\\NEW.DAT", crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_TRUNC);
    ASSERT_GE(h, 0);
    crt::close(h);
    EXPECT_EQ(disk.read("NEW.DAT"), "");

    h = crt::creat("C:\\RO.DAT",
                   crt::PERM_READ);  // created read-only, still writable through this handle
    ASSERT_GE(h, 0);
    EXPECT_EQ(crt::write(h, "r", 1), 1);
    crt::close(h);
    EXPECT_EQ(disk.read("RO.DAT"), "r");
    // The read-only state counts when a file is opened, so it stops this new open although the
    // creating handle could write.
    EXPECT_EQ(crt::open("C:\\RO.DAT", crt::OPEN_WRITE), -1);
    EXPECT_EQ(crt::error_number, crt::E_ACCES);
}

// A truncating create answers as the library did when it asked 4300h first:
// what is there decides, whether or not the library still asks.
TEST_F(HandleTest, TruncatingCreateRefusesWhatItMayNotEmpty) {
    // The host's write permission plays the part of the DOS read-only attribute, so the chmod must
    // follow the write that fills the file.
    disk.write("RO.DAT", "old");
    ::chmod((disk.path() + "/RO.DAT").c_str(), 0444);
    disk.sub("SUB");
    // The order of the rows matters: the sixth creates SUB\NEW.DAT and the seventh needs to find
    // it there.
    const struct Case {
        const char* path;
        int perm;
        int error;  // 0: created or emptied
    } cases[] = {
        {"C:\\RO.DAT", crt::PERM_READ | crt::PERM_WRITE, crt::E_ACCES},
        {"C:\\SUB", crt::PERM_READ | crt::PERM_WRITE, crt::E_ACCES},
        {"C:\\NONE\\NEW.DAT", crt::PERM_READ | crt::PERM_WRITE, crt::E_NOENT},
        {"C:\\NUL", crt::PERM_READ | crt::PERM_WRITE, crt::E_ACCES},  // 4300h refuses a device
        {"C:\\SUB\\NUL.TXT", crt::PERM_READ, crt::E_ACCES},
        {"C:\\SUB\\NEW.DAT", crt::PERM_READ | crt::PERM_WRITE, 0},
        {"C:\\SUB\\NEW.DAT", crt::PERM_READ, 0},  // there now: emptied, not made read-only
    };
    for (const Case& c : cases) {
        crt::error_number = 0;
        const int h =
            crt::open(c.path, crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_TRUNC, c.perm);
        if (c.error) {
            EXPECT_EQ(h, -1) << c.path;
            EXPECT_EQ(crt::error_number, c.error) << c.path;
            continue;
        }
        ASSERT_GE(h, 0) << c.path;
        EXPECT_EQ(crt::close(h), 0);
    }
    EXPECT_EQ(disk.read("RO.DAT"), "old");
    // This open would be refused if the PERM_READ of the last row had been applied to the file
    // that already existed.
    EXPECT_GE(crt::open("C:\\SUB\\NEW.DAT", crt::OPEN_WRITE), 0) << "made writable, and kept so";
}

TEST_F(HandleTest, ZeroCountWriteAndBadHandles) {
    disk.write("KEEP.DAT", "keep me");
    int h = crt::open("C:\\KEEP.DAT", crt::OPEN_WRITE);
    ASSERT_GE(h, 0);
    // DOS function 40h with a count of zero cuts the file at the current position. That is 0 here,
    // so passing the call through would empty the file.
    EXPECT_EQ(crt::write(h, "", 0), 0);  // must not truncate, as 40h with CX=0 would
    crt::close(h);
    EXPECT_EQ(disk.read("KEEP.DAT"), "keep me");

    char b;
    // h was closed above, so it stands for a number that used to be valid; the others were never
    // handed out here.
    for (int bad : {h, -1, 99, 100000}) {
        crt::error_number = 0;
        EXPECT_EQ(crt::read(bad, &b, 1), -1) << bad;
        EXPECT_EQ(crt::error_number, crt::E_BADF) << bad;
        EXPECT_EQ(crt::write(bad, &b, 1), -1) << bad;
        EXPECT_EQ(crt::lseek(bad, 0, crt::FROM_START), -1) << bad;
        EXPECT_EQ(crt::close(bad), -1) << bad;
    }
}

TEST_F(HandleTest, TextHandlesTranslateBinaryOnesDoNot) {
    // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
    // and the 'a' and 'f' of the next word are hex digits.
    const std::string on_disk(
        "a\r\nb\rc\r\n\r\nd\x1A"
        "after",
        16);
    disk.write("T.TXT", on_disk);
    int h = crt::open("C:\\T.TXT", crt::OPEN_READ | crt::OPEN_TEXT);
    // Each CR LF arrives as LF, the CR before 'c' stays because no LF follows it, and 0x1A ends
    // the input without being delivered.
    EXPECT_EQ(read_handle(h), "a\nb\rc\n\nd");
    crt::close(h);
    h = crt::open("C:\\T.TXT", crt::OPEN_READ);
    EXPECT_EQ(read_handle(h), on_disk);
    crt::close(h);

    h = crt::open("C:\\W.TXT", crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_TEXT);
    // Six bytes reach the disk, but the result is 4, so a caller can compare it with the count it
    // passed.
    EXPECT_EQ(crt::write(h, "x\ny\n", 4), 4);  // counts what the caller gave
    crt::close(h);
    EXPECT_EQ(disk.read("W.TXT"), "x\r\ny\r\n");
}

TEST_F(HandleTest, DosErrorsBecomeErrorNumbers) {
    struct Case {
        std::uint16_t dos;
        int expected;
    };
    // Several DOS codes may share one error number: 2 and 3 both give E_NOENT, 21 and 15 both give
    // E_INVAL.
    const Case cases[] = {{2, crt::E_NOENT},  {3, crt::E_NOENT}, {4, crt::E_MFILE},
                          {5, crt::E_ACCES},  {6, crt::E_BADF},  {80, crt::E_EXIST},
                          {21, crt::E_INVAL}, {15, crt::E_INVAL}};
    // The file exists, so a failing open below can only come from the injected fault.
    disk.write("F.DAT", "f");
    for (const auto& c : cases) {
        // Armed anew for each row, right before the open it is meant to hit.
        pc::inject_fault(pc::FaultOp::open, 1, c.dos);
        crt::error_number = 0;
        EXPECT_EQ(crt::open("C:\\F.DAT", crt::OPEN_READ), -1) << c.dos;
        EXPECT_EQ(crt::error_number, c.expected) << c.dos;
    }
}

TEST_F(HandleTest, FullMediumGivesShortCountThenNoSpace) {
    testing_support::TempDir floppy;
    pc::map_floppy('A', {floppy.path()}, pc::FORMAT_360K);
    // More than a 360K disk can hold, which is at most 368640 bytes.
    std::vector<char> data(400000);
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so a block that is
    // lost or misplaced shows in the memcmp. Byte 0 is 0, for example, while byte 256 is 1.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);

    int h = crt::creat("A:\\BIG.DAT");
    ASSERT_GE(h, 0);
    int first = crt::write(h, data.data(), 1000);
    EXPECT_EQ(first, 1000);
    int second = crt::write(h, data.data() + 1000, static_cast<unsigned>(data.size() - 1000));
    EXPECT_GT(second, 0);
    EXPECT_LT(second, static_cast<int>(data.size() - 1000));
    crt::error_number = 0;
    // A write that gets some bytes out returns their count; only one that finds no room at all
    // returns -1 with E_NOSPC.
    EXPECT_EQ(crt::write(h, data.data() + 1000 + second, 100), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOSPC);
    EXPECT_EQ(crt::close(h), 0);

    std::string on_disk = floppy.read("BIG.DAT");
    ASSERT_EQ(on_disk.size(), static_cast<std::size_t>(1000 + second));
    EXPECT_EQ(0, std::memcmp(on_disk.data(), data.data(), on_disk.size()));

    // Through a stream: the error indicator, and what was written before stays.
    crt::Stream* s = crt::fopen("A:\\MORE.TXT", "w");
    // An empty file can still be created on the full disk, so the open succeeds.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(crt::fputs("x\n", s), 0);  // buffered: the failure shows on the flush
    EXPECT_EQ(crt::fflush(s), crt::END_OF_FILE);
    EXPECT_TRUE(crt::ferror(s));
    EXPECT_EQ(crt::error_number, crt::E_NOSPC);
    crt::fclose(s);
    EXPECT_EQ(floppy.read("BIG.DAT"), on_disk);
}

TEST_F(HandleTest, FileCalls) {
    disk.write("A.TXT", "a");
    disk.write("B.TXT", "b");
    crt::error_number = 0;
    // DOS refuses to rename onto an existing name, whereas the POSIX rename of a host would
    // silently replace B.TXT.
    EXPECT_EQ(crt::rename("C:\\A.TXT", "C:\\B.TXT"), -1);  // the target is there
    EXPECT_NE(crt::error_number, 0);
    EXPECT_EQ(disk.read("A.TXT"), "a");
    EXPECT_EQ(disk.read("B.TXT"), "b");
    EXPECT_EQ(crt::rename("C:\\A.TXT", "C:\\C.TXT"), 0);
    EXPECT_FALSE(disk.exists("A.TXT"));
    EXPECT_EQ(disk.read("C.TXT"), "a");

    EXPECT_EQ(crt::unlink("C:\\C.TXT"), 0);
    EXPECT_FALSE(disk.exists("C.TXT"));
    EXPECT_EQ(crt::unlink("C:\\C.TXT"), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);

    EXPECT_EQ(crt::mkdir("C:\\SUB"), 0);
    EXPECT_EQ(crt::mkdir("C:\\SUB"), -1);  // already there: access denied, as DOS says it
    EXPECT_EQ(crt::error_number, crt::E_ACCES);
    EXPECT_EQ(crt::mkdir("C:\\NO\\SUB"), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);
    EXPECT_EQ(crt::access("C:\\SUB", crt::ACCESS_EXISTS), 0);
    EXPECT_EQ(crt::rmdir("C:\\SUB"), 0);
    EXPECT_EQ(crt::access("C:\\SUB", crt::ACCESS_EXISTS), -1);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);

    EXPECT_EQ(crt::access("C:\\B.TXT", crt::ACCESS_WRITE), 0);
    ASSERT_EQ(::chmod((disk.path() + "/B.TXT").c_str(), 0444), 0);
    EXPECT_EQ(crt::access("C:\\B.TXT", crt::ACCESS_EXISTS), 0);
    EXPECT_EQ(crt::access("C:\\B.TXT", crt::ACCESS_READ), 0);
    EXPECT_EQ(crt::access("C:\\B.TXT", crt::ACCESS_WRITE), -1);
    EXPECT_EQ(crt::error_number, crt::E_ACCES);

    // A null path is answered with -1 like any other failure.
    EXPECT_EQ(crt::unlink(nullptr), -1);
    EXPECT_EQ(crt::rename("C:\\B.TXT", nullptr), -1);
}

}  // namespace
