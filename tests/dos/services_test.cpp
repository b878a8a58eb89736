/*
 * Runs the thin DOS service wrappers against the emulated machine: file search, volume labels,
 * file times, directories, attributes and the raw call itself. The tests prepare host directories,
 * map them as drives and then compare what the wrappers return with the DOS error codes and with
 * the host files. Searches pass their results through a FindRecord, which find_first fills and
 * find_next advances, so the order of those calls matters.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "dos_fixture.h"

namespace {

using ServicesTest = DosTest;

// The DTA the program had before a search; 2Fh must hand it back afterwards.
struct OwnDta {
    // 128 bytes is the size of the default DTA in DOS.
    std::uint8_t bytes[128];
    // Fills the buffer with a known pattern before function 1Ah makes it the current DTA, so that
    // a later write into it shows up.
    OwnDta() {
        std::memset(bytes, 0x5A, sizeof bytes);
        DosCallBlock set;
        set.ax = 0x1A00;
        set.ds_dx = bytes;
        call_dos(set);
    }
    // Function 2Fh returns the current DTA in ES:BX; comparing addresses proves that the search
    // restored this very buffer.
    bool is_current() const {
        DosCallBlock get;
        get.ax = 0x2F00;
        call_dos(get);
        return get.es_bx == bytes;
    }
    // True while the pattern is whole, which means the search put its results somewhere else.
    bool untouched() const {
        return std::all_of(std::begin(bytes), std::end(bytes),
                           [](std::uint8_t b) { return b == 0x5A; });
    }
};

TEST_F(ServicesTest, SearchUpperCasesNamesAndGivesTheDtaBack) {
    dir.write("c/readme.txt", "hello");
    dir.write("c/Notes.TXT", "");
    dir.write("c/data.dat", "x");
    pc::map_hdd('C', dir.path() + "/c");
    OwnDta own;

    FindRecord record;
    std::set<std::string> names;
    ASSERT_EQ(find_first("C:\\*.TXT", 0, record), 0);
    EXPECT_TRUE(own.is_current());
    // find_first has already delivered a record, so the body runs before the first find_next. A
    // set is used because the order of the matches is not part of the check.
    do {
        names.insert(record.name());
        if (std::string(record.name()) == "README.TXT") {
            EXPECT_EQ(record.size(), 5u);
            EXPECT_EQ(record.attribute() & pc::dos_attr::DIRECTORY, 0);
        }
    } while (find_next(record) == 0);
    EXPECT_EQ(names, (std::set<std::string>{"README.TXT", "NOTES.TXT"}));
    // The loop ended on one failed call; asking once more must give the same answer.
    EXPECT_EQ(find_next(record), pc::dos_error::NO_MORE_FILES);
    EXPECT_TRUE(own.is_current()) << "after a failed find next";

    // A search without a single match reports FILE_NOT_FOUND, unlike one that has run out of
    // matches.
    EXPECT_EQ(find_first("C:\\*.EXE", 0, record), pc::dos_error::FILE_NOT_FOUND);
    EXPECT_TRUE(own.is_current()) << "after a failed find first";
    EXPECT_TRUE(own.untouched());
}

TEST_F(ServicesTest, SearchReportsDirectoriesWhenAsked) {
    dir.sub("c/sub");
    pc::map_hdd('C', dir.path() + "/c");
    FindRecord record;
    ASSERT_EQ(find_first("C:\\s*", pc::dos_attr::DIRECTORY, record), 0);
    EXPECT_STREQ(record.name(), "SUB");
    EXPECT_NE(record.attribute() & pc::dos_attr::DIRECTORY, 0);
}

// Finds the label by searching the root for the volume label attribute; an empty string stands for
// a failed search, so a missing label and an unreadable drive look alike.
std::string volume_label(char letter) {
    FindRecord record;
    std::string pattern = std::string(1, letter) + ":\\*.*";
    std::string label;
    if (find_first(pattern.c_str(), pc::dos_attr::VOLUME_LABEL, record) == 0) label = record.name();
    return label;
}

TEST_F(ServicesTest, VolumeLabelIsSetOnABareDisketteAndReplacesAnOldOne) {
    std::string medium = dir.sub("a");
    pc::map_floppy('A', {medium});
    ASSERT_EQ(volume_label('A'), "");

    EXPECT_EQ(set_volume_label('A', "KELENGL_.01&"), 0);
    EXPECT_EQ(volume_label('A'), "KELENGL_.01&");
    // The host file keeps the label as its 11 plain characters; the search puts the dot back after
    // the eighth.
    EXPECT_EQ(dir.read("a/.dos-label"), "KELENGL_01&");

    dir.write("a/KEEP.TXT", "data");
    EXPECT_EQ(set_volume_label('A', "KELCOMM_.02"), 0);
    EXPECT_EQ(volume_label('A'), "KELCOMM_.02");
    EXPECT_EQ(dir.read("a/KEEP.TXT"), "data") << "only the label goes";
    EXPECT_EQ(crt::access("A:\\KELCOMM_.02", crt::ACCESS_EXISTS), -1) << "the label is no file";
}

TEST_F(ServicesTest, VolumeLabelReportsTheFailingCreate) {
    pc::map_floppy('A', {dir.sub("a")});
    pc::eject_medium('A');
    // A mapped drive without a medium gives NOT_READY. For the unmapped Q: only some error is
    // required.
    EXPECT_EQ(set_volume_label('A', "KELENGL_.01&"), pc::dos_error::NOT_READY);
    EXPECT_NE(set_volume_label('Q', "X"), 0);
}

// DOS date word: years since 1980 from bit 9, month from bit 5, day below. 15 March 1994 is 14 <<
// 9 | 3 << 5 | 15 = 0x1C6F.
constexpr std::uint16_t pack_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored halved, so an odd second would not survive the round trip; 10:20:30 packs to
// 0x528F.
constexpr std::uint16_t pack_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

TEST_F(ServicesTest, FileTimesRoundTripThroughTheDisk) {
    pc::map_hdd('C', dir.sub("c"));
    const std::uint16_t date = pack_date(1994, 3, 15), time = pack_time(10, 20, 30);

    int handle = crt::creat("C:\\T.DAT");
    ASSERT_GE(handle, 0);
    ASSERT_EQ(crt::write(handle, "abc", 3), 3);
    EXPECT_EQ(set_file_time(handle, date, time), 0);
    std::uint16_t got_date = 0, got_time = 0;
    EXPECT_EQ(get_file_time(handle, got_date, got_time), 0);
    EXPECT_EQ(got_date, date);
    EXPECT_EQ(got_time, time);
    ASSERT_EQ(crt::close(handle), 0);

    // Opening the file again shows that the time reached the disk and that closing after a write
    // did not replace it.
    handle = crt::open("C:\\T.DAT", crt::OPEN_READ);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(get_file_time(handle, got_date, got_time), 0);
    EXPECT_EQ(got_date, date);
    EXPECT_EQ(got_time, time);
    crt::close(handle);

    // The handle number is stale after the close, so both calls must refuse it.
    EXPECT_EQ(get_file_time(handle, got_date, got_time), pc::dos_error::INVALID_HANDLE);
    EXPECT_EQ(set_file_time(handle, date, time), pc::dos_error::INVALID_HANDLE);
}

TEST_F(ServicesTest, DirectoriesAndCurrentDrive) {
    pc::map_floppy('A', {dir.sub("a")});
    pc::map_hdd('C', dir.sub("c"));
    dir.sub("c/kel/sub");
    ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
    // current_drive counts from 0 (C: is 2), whereas current_directory takes 0 for the current
    // drive and counts letters from 1 (A: is 1, C: is 3).
    EXPECT_EQ(current_drive(), 2);

    EXPECT_EQ(change_directory("KEL\\SUB"), 0);
    char result[PATH_SIZE] = "untouched";
    EXPECT_EQ(current_directory(0, result), 0);
    EXPECT_STREQ(result, "C:\\KEL\\SUB");
    EXPECT_EQ(current_directory(3, result), 0);
    EXPECT_STREQ(result, "C:\\KEL\\SUB");
    EXPECT_EQ(current_directory(1, result), 0);
    EXPECT_STREQ(result, "A:\\");

    std::strcpy(result, "untouched");
    EXPECT_EQ(current_directory(17, result), pc::dos_error::INVALID_DRIVE);  // Q:
    EXPECT_STREQ(result, "untouched");
    EXPECT_EQ(change_directory("C:\\NOPE"), pc::dos_error::PATH_NOT_FOUND);
    EXPECT_EQ(current_directory(0, result), 0);
    EXPECT_STREQ(result, "C:\\KEL\\SUB") << "a failed change leaves the directory";
}

TEST_F(ServicesTest, FileAttributesAreSetAndCleared) {
    dir.write("c/F.TXT", "x");
    pc::map_hdd('C', dir.path() + "/c");
    FindRecord record;

    EXPECT_EQ(set_file_attributes("C:\\F.TXT", pc::dos_attr::READ_ONLY | pc::dos_attr::HIDDEN), 0);
    // A hidden file is found only when the search asks for HIDDEN. The 0x07 mask below keeps the
    // read-only, hidden and system bits and drops others such as archive.
    ASSERT_EQ(find_first("C:\\F.TXT", pc::dos_attr::HIDDEN, record), 0);
    EXPECT_EQ(record.attribute() & 0x07, pc::dos_attr::READ_ONLY | pc::dos_attr::HIDDEN);
    EXPECT_EQ(crt::access("C:\\F.TXT", crt::ACCESS_WRITE), -1);

    EXPECT_EQ(set_file_attributes("C:\\F.TXT", 0), 0);
    ASSERT_EQ(find_first("C:\\F.TXT", 0, record), 0);
    EXPECT_EQ(record.attribute() & 0x07, 0);
    EXPECT_EQ(crt::access("C:\\F.TXT", crt::ACCESS_WRITE), 0);

    EXPECT_EQ(set_file_attributes("C:\\NONE.TXT", 0), pc::dos_error::FILE_NOT_FOUND);
}

TEST_F(ServicesTest, CallDosReturnsTheErrorInAxOnlyWhenCarryIsSet) {
    pc::set_dos_version(3, 30);
    DosCallBlock version;
    version.ax = 0x3000;
    // AX holds the version afterwards, major number in the low byte and minor in the high one, yet
    // the return value is 0 because the call succeeded.
    EXPECT_EQ(call_dos(version), 0);
    EXPECT_EQ(version.ax & 0xFF, 3);
    EXPECT_EQ(version.ax >> 8, 30);

    DosCallBlock chdir;
    chdir.ax = 0x3B00;
    // An arbitrary segment value that must come back unchanged, although the path travels through
    // the ds_dx pointer.
    chdir.ds = 0x1234;
    char path[] = "Q:\\X";
    chdir.ds_dx = path;
    std::uint16_t error = call_dos(chdir);
    EXPECT_EQ(error, chdir.ax);
    EXPECT_NE(error, 0);
    EXPECT_EQ(chdir.ds, 0x1234);
}

}  // namespace
