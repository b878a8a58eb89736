// Volume labels: created through 3Ch with the label attribute, found by a
// label search in 8.3 form, deleted through an extended FCB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

// The 44-byte extended FCB the installer builds: label attribute, all '?'.
std::uint8_t fcb_delete_label(std::uint8_t drive, const char* name11 = "???????????") {
    // The prefix of an extended FCB takes seven bytes: the FFh marker, five reserved bytes and the
    // attribute at offset 6. An ordinary 37-byte FCB follows, with its drive byte at 7 and its
    // name at 8 to 18. The name is copied as exactly 11 bytes, so a caller's pattern must be
    // blank-padded to that length and have no dot.
    std::uint8_t fcb[44] = {};
    fcb[0] = 0xFF;
    fcb[6] = pc::dos_attr::VOLUME_LABEL;
    fcb[7] = drive;
    std::memcpy(fcb + 8, name11, 11);
    pc::Regs r;
    r.ds_dx = fcb;
    return call(0x1300, r).al();
}

// Gives 0 on success, otherwise the DOS error. AX is an error code only when carry is set; without
// carry it is the new handle, which is closed at once, so the result is then that of the close.
std::uint16_t set_label(const char* path) {
    pc::Regs r = dos_create(path, pc::dos_attr::VOLUME_LABEL);
    if (r.carry) return r.ax;
    return status(dos_close(r.ax));
}

class Labels : public OnBothMedia {
  protected:
    void SetUp() override {
        OnBothMedia::SetUp();
        // A skip in the base SetUp leaves only that function, so it has to be checked again before
        // the store is used.
        if (IsSkipped()) return;
        // An ordinary file beside the label, so the tests can tell when a search or delete reaches
        // the wrong kind of entry.
        disk.write("FILE.TXT", "x");
        pc::map_floppy('A', {disk.host});
    }
    Store& disk = store("disk1");
};
INSTANTIATE_ON_BOTH_MEDIA(Labels);

TEST_P(Labels, SetFindReplace) {
    EXPECT_EQ(find_all("A:\\*.*", pc::dos_attr::VOLUME_LABEL), "error 2") << "no label yet";
    EXPECT_EQ(fcb_delete_label(1), 0xFF) << "nothing to delete";
    // The part before the dot fills all eight places, so the stored form has no blanks: 8 + 3 = 11
    // characters.
    ASSERT_EQ(set_label("A:\\kelengl_.01&"), 0);
    EXPECT_EQ(disk.label(), "KELENGL_01&") << "stored without the dot, no line end";

    Find f;
    ASSERT_EQ(f.first("A:\\*.*", pc::dos_attr::VOLUME_LABEL), 0);
    EXPECT_EQ(f.name(), "KELENGL_.01&");
    EXPECT_EQ(f.attr(), pc::dos_attr::VOLUME_LABEL);
    EXPECT_EQ(f.next(), err::NO_MORE_FILES) << "only the label, never the files";
    EXPECT_EQ(find_all("A:\\*.*", 0), "FILE.TXT") << "and plain searches never see the label";

    // The old label must go through the FCB delete before the next create can succeed.
    EXPECT_EQ(set_label("A:\\OTHER"), err::ACCESS_DENIED) << "one label per medium";
    EXPECT_EQ(fcb_delete_label(1), 0);
    EXPECT_EQ(disk.label(), std::nullopt);
    ASSERT_EQ(set_label("A:\\KELCOMM_.02"), 0);
    EXPECT_EQ(find_all("A:\\*.*", pc::dos_attr::VOLUME_LABEL), "KELCOMM_.02");
}

TEST_P(Labels, ShortNamesAndPatterns) {
    ASSERT_EQ(set_label("A:\\AB.CD"), 0);
    // AB is padded with six blanks to eight places and CD with one to three; that last blank is
    // dropped, leaving ten characters.
    EXPECT_EQ(disk.label(), "AB      CD") << "the 11-byte form, trailing blanks dropped";
    EXPECT_EQ(find_all("A:\\AB.*", pc::dos_attr::VOLUME_LABEL), "AB.CD");
    EXPECT_EQ(find_all("A:\\X*.*", pc::dos_attr::VOLUME_LABEL), "error 2");
    EXPECT_EQ(fcb_delete_label(1, "XX?????????"), 0xFF) << "a pattern that does not match keeps it";
    EXPECT_EQ(fcb_delete_label(0, "AB      ???"), 0) << "drive 0 is the current drive, here A:";
    EXPECT_EQ(disk.label(), std::nullopt);
}

TEST_P(Labels, BlanksInsideALabel) {
    // A set tag shorter than its field is padded with blanks.
    ASSERT_EQ(set_label("A:\\kel   a_.01&"), 0);
    EXPECT_EQ(disk.label(), "KEL   A_01&");
    EXPECT_EQ(find_all("A:\\KEL   A_.01?", pc::dos_attr::VOLUME_LABEL), "KEL   A_.01&");
    EXPECT_EQ(find_all("A:\\KEL   B_.01?", pc::dos_attr::VOLUME_LABEL), "error 2");
    // Removed first, so that the names below are refused for their form and not because a label
    // already exists.
    EXPECT_EQ(fcb_delete_label(1), 0);
    // Still a name: no label of blanks only, nothing that no file name may hold, no path.
    for (const char* bad : {"A:\\   .01", "A:\\KEL|A", "A:\\KEL A\\X", "A:\\TOOLONGNAME"})
        EXPECT_EQ(set_label(bad), err::PATH_NOT_FOUND) << bad;
    EXPECT_EQ(disk.label(), std::nullopt);
    // File names keep refusing blanks.
    EXPECT_TRUE(dos_create("A:\\A B.TXT", 0).carry);
}

TEST_P(Labels, HandMadeLabelFileAndMediumChange) {
    // This label does not come through DOS: its ten characters split after the eighth, giving
    // KELENGL_ and 02.
    Store& d2 = store("disk2");
    d2.label_by_hand("kelengl_02");
    pc::map_floppy('A', {disk.host, d2.host});
    EXPECT_EQ(find_all("A:\\*.*", pc::dos_attr::VOLUME_LABEL), "error 2");
    pc::insert_medium('A', 1);
    EXPECT_EQ(find_all("A:\\*.*", pc::dos_attr::VOLUME_LABEL), "KELENGL_.02");
}

TEST_P(Labels, LabelOfEachListedMediumInsertedOrNot) {
    Store& second = store("disk2");
    second.label_by_hand("KELSHAR_01");
    // Only a path is made up here, with no file or directory behind it, so the access check below
    // can show that asking for a label did not create one.
    const std::string never = tmp.path() + (disk.image() ? "/never-made.img" : "/never-made");
    pc::map_floppy('A', {disk.host, second.host, never});
    pc::map_hdd('C', tmp.sub("c"));
    ASSERT_EQ(set_label("A:\\KELENGL_.01&"), 0);  // on the inserted one, through DOS
    EXPECT_EQ(pc::medium_label('A', 0), "KELENGL_01&");
    EXPECT_EQ(pc::medium_label('a', 1), "KELSHAR_01");
    EXPECT_EQ(pc::medium_label('A', 2), std::nullopt);
    EXPECT_NE(::access(never.c_str(), F_OK), 0) << "looking makes nothing";
    // Three media are listed, so index 3 is one past the end; C: is a hard disk and B: is not
    // mapped.
    EXPECT_EQ(pc::medium_label('A', 3), std::nullopt);
    EXPECT_EQ(pc::medium_label('C', 0), std::nullopt);
    EXPECT_EQ(pc::medium_label('B', 0), std::nullopt);
    EXPECT_EQ(pc::inserted_medium('A'), 0u);
}

TEST_P(Labels, FcbDeleteOfPlainFilesUsesTheCurrentDirectory) {
    disk.write("A.TMP", "");
    disk.write("B.TMP", "");
    std::uint8_t fcb[37] = {};
    // Without the FFh marker this is an ordinary FCB: byte 0 is the drive, 1 for A:, and the name
    // starts at byte 1. One call deletes both TMP files.
    fcb[0] = 1;
    std::memcpy(fcb + 1, "????????TMP", 11);
    pc::Regs r;
    r.ds_dx = fcb;
    EXPECT_EQ(call(0x1300, r).al(), 0);
    EXPECT_EQ(find_all("A:\\*.*", 0), "FILE.TXT");
}

}  // namespace
