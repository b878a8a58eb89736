// Drives: kinds, current drive and directories, removable media and their changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"
#include "pc/media/fat_layout.h"
#include "pc/media/host_calls.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

class Drives : public ::testing::Test {
  protected:
    // The drive tables outlive a test, so they are reset before it and after it; otherwise the
    // drives of one test would be mapped in the next.
    void SetUp() override { pc::machine_reset(); }
    void TearDown() override { pc::machine_reset(); }
    testing_support::TempDir dir;
};

TEST_F(Drives, RemovableMediaQueryPerKind) {
    pc::map_floppy('A', {dir.sub("disk1")});
    pc::map_hdd('C', dir.sub("c"));
    pc::map_net('N', dir.sub("n"));
    // Call 4408h answers with AX 0 for removable and 1 for fixed. BL counts from 1 for A:, so 14
    // is N:, and 0 means the current drive, which is A: after a reset.
    struct Case {
        std::uint8_t bl;
        bool carry;
        std::uint16_t ax;
    } cases[] = {
        {1, false, 0},                      // A: floppy
        {3, false, 1},                      // C: fixed
        {14, true, err::INVALID_FUNCTION},  // N: redirected
        {2, true, err::INVALID_DRIVE},      // B: unmapped
        {0, false, 0},                      // the current drive, A:
    };
    for (const auto& c : cases) {
        pc::Regs r = removable(c.bl);
        EXPECT_EQ(r.carry, c.carry) << int(c.bl);
        EXPECT_EQ(r.ax, c.ax) << int(c.bl);
    }
    // With the diskette out, the drive still answers 0, because the answer describes the drive and
    // not what is in it.
    pc::eject_medium('A');
    EXPECT_EQ(removable(1).ax, 0) << "an empty drive is still removable";
    EXPECT_EQ(pc::floppy_drives(), std::vector<char>{'A'});
    EXPECT_EQ(pc::drive_kind('n'), pc::DriveKind::net);
    EXPECT_FALSE(pc::drive_kind('B'));
}

TEST_F(Drives, MappingAMissingHostDirectoryThrowsNamingIt) {
    std::string missing = dir.path() + "/nowhere";
    // The unary plus turns each lambda into a plain function pointer. Both then have one type,
    // which the braced list of this loop needs.
    for (auto map : {+[](const std::string& p) { pc::map_hdd('C', p); },
                     +[](const std::string& p) { pc::map_net('N', p); }}) {
        try {
            map(missing);
            // Reached when the mapping did not throw. An exception of another type is not caught
            // here and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

TEST_F(Drives, VersionAndCurrentDrive) {
    // Call 30h gives the major version in AL and the minor in AH as a plain number, so 3.30 is 3
    // and 30.
    pc::Regs v = call(0x3000);
    EXPECT_EQ(v.al(), 5);
    EXPECT_EQ(v.ah(), 0);
    pc::set_dos_version(3, 30);
    v = call(0x3000);
    EXPECT_EQ(v.al(), 3);
    EXPECT_EQ(v.ah(), 30);

    EXPECT_EQ(call(0x1900).al(), 0) << "A: after a reset";
    pc::map_hdd('C', dir.sub("c"));
    dir.sub("c/KEL/SUB");
    // set_current_directory changes the drive as well as the directory: the current drive goes
    // from 0 (A:) to 2 (C:). The lower-case path is reported back in upper case.
    EXPECT_EQ(pc::set_current_directory("C:\\kel\\sub"), 0);
    EXPECT_EQ(call(0x1900).al(), 2);
    EXPECT_EQ(cwd(0), "KEL\\SUB");
    EXPECT_EQ(pc::set_current_directory("C:\\NONE"), err::PATH_NOT_FOUND);
    // An unmapped drive and a missing directory have different codes. After both failures the old
    // directory must still be the current one.
    EXPECT_EQ(pc::set_current_directory("Q:\\"), err::INVALID_DRIVE);
    EXPECT_EQ(cwd(0), "KEL\\SUB") << "a failed change changes nothing";
}

TEST_F(Drives, EachDriveKeepsItsOwnCurrentDirectory) {
    pc::map_hdd('C', dir.sub("c"));
    pc::map_hdd('D', dir.sub("d"));
    dir.sub("c/ONE/TWO");
    dir.sub("d/OTHER");
    dir.write("c/ONE/TWO/F.TXT", "f");
    ASSERT_EQ(pc::set_current_directory("C:\\"), 0);

    // The steps build on one another, so their order matters. From ONE, ".\TWO\..\." goes down to
    // TWO, back up and stays, giving ONE again; ".." at the root is an error and leaves the root.
    struct Step {
        const char* dir;
        std::uint16_t error;
        const char* c_after;
    } steps[] = {
        {"ONE", 0, "ONE"},
        {"TWO", 0, "ONE\\TWO"},
        {"..", 0, "ONE"},
        {".\\TWO\\..\\.", 0, "ONE"},
        {"\\", 0, ""},
        {"..", err::PATH_NOT_FOUND, ""},  // above the root
        {"C:\\ONE\\TWO\\", 0, "ONE\\TWO"},
        {"C:\\ONE\\TWO\\F.TXT", err::PATH_NOT_FOUND, "ONE\\TWO"},
        {"D:\\OTHER", 0, "ONE\\TWO"},  // another drive's directory; C: unchanged
    };
    for (const auto& s : steps) {
        EXPECT_EQ(status(dos_chdir(s.dir)), s.error) << s.dir;
        // C: is asked for by number, so its directory is checked even after the step that concerns
        // D:.
        EXPECT_EQ(cwd(3), s.c_after) << s.dir;
    }
    EXPECT_EQ(cwd(4), "OTHER");
    EXPECT_EQ(call(0x1900).al(), 2) << "3Bh never changes the current drive";
    // The last directory set on C: is ONE\TWO, where F.TXT lies, so a bare name finds it.
    pc::Regs r = dos_open("F.TXT");
    EXPECT_FALSE(r.carry) << "relative to the current directory";
    pc::Regs bad;
    // Drive 9 is I:, which is not mapped.
    cwd(9, &bad);
    EXPECT_TRUE(bad.carry);
    EXPECT_EQ(bad.ax, err::INVALID_DRIVE);
}

TEST_F(Drives, NoMediumMeansNotReady) {
    pc::map_floppy('A', {dir.sub("disk1")});
    pc::eject_medium('A');
    EXPECT_FALSE(pc::inserted_medium('A'));
    EXPECT_EQ(status(dos_open("A:\\X")), err::NOT_READY);
    EXPECT_EQ(status(dos_create("A:\\X")), err::NOT_READY);
    // Error 21 is NOT_READY in decimal, so a search fails with the same code as the other calls.
    EXPECT_EQ(find_all("A:\\*.*", 0), "error 21");
    EXPECT_EQ(status(dos_chdir("A:\\")), err::NOT_READY);
    EXPECT_EQ(status(dos_mkdir("A:\\D")), err::NOT_READY);
}

TEST_F(Drives, MediumChangeResetsCurrentDirectoryAndDropsSearchesAndHandles) {
    std::string d1 = dir.sub("disk1"), d2 = dir.sub("disk2");
    dir.write("disk1/SUB/ONE.TXT", "1");
    dir.write("disk1/SUB/TWO.TXT", "2");
    dir.write("disk2/OTHER.TXT", "o");
    pc::map_floppy('A', {d1, d2});
    ASSERT_EQ(pc::set_current_directory("A:\\SUB"), 0);
    Find f;
    // The search has found one of the two files in SUB, so without the change of diskette next()
    // would still have one to give.
    ASSERT_EQ(f.first("*.TXT", 0), 0);
    pc::Regs h = dos_open("ONE.TXT");
    ASSERT_FALSE(h.carry);

    // Media are counted from 0 in the order they were mapped, so 1 is disk2. It goes in with no
    // eject before it.
    ASSERT_TRUE(pc::insert_medium('A', 1));
    EXPECT_EQ(pc::inserted_medium('A'), 1u);
    EXPECT_EQ(pc::drive_host_dir('A'), d2);
    EXPECT_EQ(cwd(1), "") << "back at the root";
    EXPECT_EQ(f.next(), err::NO_MORE_FILES) << "a search of the old medium is gone";
    char buf[4];
    EXPECT_EQ(status(dos_read(h.ax, buf, 1)), err::NOT_READY) << "a handle of the old medium";
    // The handle keeps its place in the table after the change, and the program has to close it to
    // free that place.
    EXPECT_FALSE(dos_close(h.ax).carry) << "but it can be closed";
    EXPECT_EQ(find_all("A:\\*.*", 0), "OTHER.TXT");
    // The drive has the media 0 and 1, so 2 is refused, and the refusal leaves disk2 in.
    EXPECT_FALSE(pc::insert_medium('A', 2));
    EXPECT_EQ(pc::inserted_medium('A'), 1u);
}

TEST_F(Drives, NewBlankMediumTakesTheNextFreeName) {
    std::string d1 = dir.sub("disk1");
    dir.sub("disk3");  // taken: skipped only when met
    pc::map_floppy('A', {d1});
    // The number at the end of the last name is counted on: disk1 gives disk2. The next call meets
    // the existing disk3 and goes on to disk4, which makes three media with the last, index 2, in
    // the drive.
    EXPECT_EQ(pc::insert_new_medium('A'), dir.path() + "/disk2");
    EXPECT_EQ(pc::insert_new_medium('A'), dir.path() + "/disk4");
    EXPECT_EQ(pc::media_list('A').size(), 3u);
    EXPECT_EQ(pc::inserted_medium('A'), 2u);
    EXPECT_EQ(find_all("A:\\*.*", pc::dos_attr::DIRECTORY), "error 2") << "blank";

    // A name with no number at its end gets "-2", and from there the number is counted on like any
    // other.
    pc::map_floppy('B', {dir.path() + "/master"});
    EXPECT_EQ(pc::insert_new_medium('B'), dir.path() + "/master-2");
    EXPECT_EQ(pc::insert_new_medium('B'), dir.path() + "/master-3");
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/master-3"));
}

TEST_F(Drives, NewMediumNamesCountOnInDecimalTextAndKeepAnImageExtension) {
    // The number keeps its leading zeros, so d007 becomes d008, and grows by a digit on a carry,
    // so d99 becomes d100. With an image extension the number before the dot is counted:
    // disk1.img, then disk2.img.
    struct Case {
        const char* first;
        const char* second;
        const char* third;
    } cases[] = {
        {"d99", "d100", "d101"},
        {"d007", "d008", "d009"},
        // beyond any integer type: counted as text
        {"d99999999999999999999999", "d100000000000000000000000", "d100000000000000000000001"},
        {"set.v1/disk", "set.v1/disk-2", "set.v1/disk-3"},  // a dot in a directory is no extension
        {"disk1.img", "disk2.img", "disk3.img"},
        {"disk.ima", "disk-2.ima", "disk-3.ima"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Mapping A: again starts from this case's name, so the names made for the case before
        // have no part in it.
        pc::map_floppy('A', {dir.path() + "/" + c.first});
        EXPECT_EQ(pc::insert_new_medium('A'), dir.path() + "/" + c.second);
        EXPECT_EQ(pc::insert_new_medium('A'), dir.path() + "/" + c.third);
    }
    // a new image is a formatted blank diskette at the drive's capacity, there at once
    pc::map_floppy('B', {dir.path() + "/small1.img"}, pc::FORMAT_360K);
    std::string made = pc::insert_new_medium('B');
    // 360 times 1024 bytes. The size is there before anything was written to B:, so the image is
    // made in full at once.
    EXPECT_EQ(std::filesystem::file_size(made), 368640u);
    EXPECT_EQ(find_all("B:\\*.*", pc::dos_attr::DIRECTORY), "error 2") << "blank";
}

TEST_F(Drives, ThousandsOfNewMediaCostTheSameEachAsTheFirst) {
    pc::map_floppy('A', {dir.sub("disk1")});
    // Measures work in host calls rather than in time, so the result does not depend on how fast
    // the machine is.
    auto calls_for_next = [] {
        std::uint64_t before = pc::media::host_call_count();
        pc::insert_new_medium('A');
        return pc::media::host_call_count() - before;
    };
    // This call makes disk2, the loop makes disk3 to disk2002, and the last measured call makes
    // disk2003. A search that began again at disk2 each time would need more host calls for each
    // new diskette.
    std::uint64_t first = calls_for_next();
    for (int i = 0; i < 2000; ++i) calls_for_next();
    EXPECT_EQ(calls_for_next(), first)
        << "the search for a free name starts where the last one ended";
    EXPECT_EQ(pc::media_list('A').back(), dir.path() + "/disk2003");
}

class MediumChange : public OnBothMedia {};
INSTANTIATE_ON_BOTH_MEDIA(MediumChange);

// An image is locked while it is in; a handle left open on it must not keep
// the lock once the diskette is out, or it could never go in again.
TEST_P(MediumChange, ADisketteTakenOutWithAFileOpenGoesBackIn) {
    Store& disk = store("disk1");
    disk.write("A.TXT", "abc");
    pc::map_floppy('A', {disk.host});
    std::uint16_t h = dos_open("A:\\A.TXT").ax;
    pc::eject_medium('A');
    // The old handle has not been closed yet. If it still held the lock on the image, the drive
    // would not be ready and the open further down would fail.
    ASSERT_TRUE(pc::insert_medium('A', 0));
    char buf[4];
    EXPECT_EQ(status(dos_read(h, buf, 3)), err::NOT_READY) << "the old handle";
    // Closing the stale handle works and must not disturb the diskette that is in now, which the
    // second open then reads.
    EXPECT_EQ(status(dos_close(h)), 0);
    std::uint16_t again = dos_open("A:\\A.TXT").ax;
    EXPECT_EQ(read_all(again), "abc");
    dos_close(again);
}

TEST_F(Drives, MissingFloppySourceIsMadeOnFirstWrite) {
    // Not even the parent directory exists yet, so the first write has to make the whole path.
    std::string src = dir.path() + "/later/disk1";
    pc::map_floppy('A', {src});
    EXPECT_EQ(find_all("A:\\*.*", 0), "error 2") << "reads as an empty diskette";
    // The search above must leave no trace on the host; the create is the first call that makes
    // anything.
    EXPECT_FALSE(std::filesystem::exists(src));
    pc::Regs c = dos_create("A:\\NEW.TXT");
    ASSERT_FALSE(c.carry);
    dos_close(c.ax);
    EXPECT_TRUE(std::filesystem::exists(src + "/NEW.TXT"));
}

// A diskette image that another program holds when it goes in leaves the
// drive not ready, and the drive says why; once freed it goes in as any other.
TEST_F(Drives, AnImageHeldByAnotherProgramLeavesTheDriveNotReady) {
    const std::string free_one = dir.path() + "/d1.img", held = dir.path() + "/d2.img";
    ASSERT_EQ(pc::media::create_blank_image(free_one, pc::FORMAT_1440K), 0);
    ASSERT_EQ(pc::media::create_blank_image(held, pc::FORMAT_1440K), 0);
    // The first medium goes in with the mapping, so d2.img is not touched until it is inserted
    // below.
    pc::map_floppy('A', {free_one, held});
    EXPECT_FALSE(pc::medium_in_use('A'));
    const int fd = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // An open file description lock belongs to the descriptor's own open, not to the process. It
    // therefore conflicts with the drive's lock although both are in this process, where ordinary
    // fcntl locks would not. The zeroed length covers the whole file.
    struct flock lk {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lk), 0);
    // The insertion itself succeeds and makes this medium the current one; the held lock shows in
    // medium_in_use and in the calls on the drive.
    ASSERT_TRUE(pc::insert_medium('A', 1));
    EXPECT_TRUE(pc::medium_in_use('A'));
    EXPECT_EQ(status(dos_create("A:\\X")), err::NOT_READY);
    ::close(fd);
    // Inserted once more after the lock is gone, so that the image is opened anew and the drive
    // becomes ready.
    ASSERT_TRUE(pc::insert_medium('A', 1));
    EXPECT_FALSE(pc::medium_in_use('A'));
    pc::Regs c = dos_create("A:\\X");
    EXPECT_FALSE(c.carry);
    dos_close(c.ax);
}

}  // namespace
