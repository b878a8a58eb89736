/*
 * Pins down how a drive letter is sorted into fixed, removable or none, and what that answer does
 * to a drive slot and its root path. The tests map drives into the emulated PC, then call the
 * probe directly or through a slot refresh. Overrides sit in one global table indexed from 'a' =
 * 0; the tests change it without restoring it and rely on the fixture's reset.
 */
#include "datafile/messages.h"
#include "dos_fixture.h"

namespace {

using DrivesTest = DosTest;

TEST_F(DrivesTest, ProbeUsesOverridesThenTheRemovableMediaQuery) {
    pc::map_floppy('A', {dir.sub("a")});
    pc::map_hdd('C', dir.sub("c"));
    pc::map_net('N', dir.sub("n"));
    pc::map_hdd('D', dir.sub("d"));
    drive_type_override['d' - 'a'] = DRIVE_NONE;       // -i on a real disk
    drive_type_override['e' - 'a'] = DRIVE_REMOVABLE;  // -f on nothing
    drive_type_override['a' - 'a'] = DRIVE_FIXED;      // -h on a diskette drive

    struct Case {
        char letter;
        std::int16_t expected;
    } cases[] = {
        {'A', DRIVE_FIXED}, {'a', DRIVE_FIXED}, {'D', DRIVE_NONE},  {'E', DRIVE_REMOVABLE},
        {'C', DRIVE_FIXED}, {'c', DRIVE_FIXED}, {'N', DRIVE_FIXED},  // the query fails with 1
        {'Q', DRIVE_NONE},                                           // the query fails with 15
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe_drive_type(static_cast<std::uint16_t>(c.letter)), c.expected) << c.letter;

    // With the override back at DRIVE_PROBE the media query decides again, so A: turns from the
    // forced DRIVE_FIXED into DRIVE_REMOVABLE.
    drive_type_override['a' - 'a'] = DRIVE_PROBE;
    EXPECT_EQ(probe_drive_type('A'), DRIVE_REMOVABLE);
    pc::eject_medium('A');
    EXPECT_EQ(probe_drive_type('a'), DRIVE_REMOVABLE)
        << "an empty diskette drive is still removable";
}

TEST_F(DrivesTest, RefreshSetsTypeDiskAndLastDisk) {
    pc::map_floppy('A', {dir.sub("a")});
    pc::map_hdd('C', dir.sub("c"));

    // The starting type contradicts the mapped drive, so the check on it passes only if the
    // refresh probes again.
    DriveSlot fixed{'C', DRIVE_REMOVABLE, 0, 5};
    refresh_slot(fixed);
    EXPECT_EQ(fixed.type, DRIVE_FIXED);
    EXPECT_EQ(fixed.disk, 0);
    EXPECT_EQ(fixed.last_disk, 1);

    DriveSlot diskette{'A', DRIVE_FIXED, 1, 3};  // counting restarts on every refresh
    refresh_slot(diskette);
    EXPECT_EQ(diskette.type, DRIVE_REMOVABLE);
    EXPECT_EQ(diskette.disk, 1);
    EXPECT_EQ(diskette.last_disk, 0);
    EXPECT_EQ(diskette.letter, 'A');
}

TEST_F(DrivesTest, RefreshOnAnIgnoredDriveIsFatal) {
    pc::map_hdd('C', dir.sub("c"));
    // C: is mapped, but the override makes the probe answer DRIVE_NONE, which a refresh does not
    // accept.
    drive_type_override['c' - 'a'] = DRIVE_NONE;
    DriveSlot slot{'C', DRIVE_FIXED, 1};
    std::string printed = expect_fatal([&] { refresh_slot(slot); });
    EXPECT_EQ(printed, "FATAL511:  FILE_ERR_'isflop'");
}

TEST_F(DrivesTest, RootPathWithAndWithoutControlDirectory) {
    // The control directory's name comes from the CTRLDIR message and is upper-cased on the way:
    // kel gives D:\KEL.
    read_message("CTRLDIR", "kel");
    DriveSlot slot{'D', DRIVE_FIXED, 1};
    char path[PATH_SIZE];
    slot_root_path(path, slot, false);
    EXPECT_STREQ(path, "D:\\");
    slot_root_path(path, slot, true);
    EXPECT_STREQ(path, "D:\\KEL");
}

}  // namespace
