// What the machine menu and the status line say about the media.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../../support/temp_dir.h"
#include "pc/frontend/terminal.h"
#include "pc/kernel/kernel.h"
#include "pc/media/fat_layout.h"

namespace {

// Counts characters of UTF-8, not bytes, by leaving out continuation bytes, whose top bits are 10.
// The two bytes C3h A4h count as one, since A4h & C0h is 80h.
std::size_t columns(const std::string& s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(MachineMenu, EntryShowsLabelAndTheEndOfThePathInAFixedWidth) {
    struct Case {
        std::size_t number, count;
        bool inserted;
        std::optional<std::string> label;
        std::string path;
        std::size_t width;
        std::string expected;
    };
    // With fewer than ten media, the mark, number and label take 19 columns and the path gets the
    // rest. Of 40 columns that is 21, so a longer path shows as three dots and its last 18
    // characters; of 26 it is 7, dots and four letters. A count of two digits widens the number by
    // one column, also for entry 9.
    const std::vector<Case> cases = {
        {1, 2, true, "KELENGL_01&", "/tmp/d/kelengl-1", 40,
         " * 1  KELENGL_01&  /tmp/d/kelengl-1     "},
        // Numbers from 10 on keep the columns where they were.
        {9, 12, false, std::nullopt, "/a/b", 30, "    9  (no label)   /a/b      "},
        {12, 12, true, "AB      CD", "/a/c", 30, " * 12  AB      CD   /a/c      "},
        // Cut at the left, so that what tells the media apart shows.
        {1, 1, false, "X", "/very/long/path/to/the/diskettes/kelshar-2", 40,
         "   1  X            ...iskettes/kelshar-2"},
        // Labels are the PC's characters; paths are UTF-8, cut between characters.
        {2, 3, false,
         std::string("\x8E"
                     "BC"),
         "/d/\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4", 26,
         "   2  \xC3\x84"
         "BC          ...\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
        // A control character in a host name would reach the terminal.
        {1, 1, false, std::nullopt, "/d/a\x1B]2;x\x07", 40,
         "   1  (no label)   /d/a?]2;x?           "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.path);
        const std::string entry =
            frontend::machine_menu_entry(k.number, k.count, k.inserted, k.label, k.path, k.width);
        EXPECT_EQ(entry, k.expected);
        EXPECT_EQ(columns(entry), k.width);
    }
}

TEST(MachineMenu, StatusNamesEachDrivesMediumAndTheHint) {
    testing_support::TempDir tmp;
    // The label of a directory medium is read from this file. The second medium has none, so the
    // status shows only the last part of its path, without the slash at its end.
    tmp.write("d/kelengl-1/.dos-label", "KELENGL_01&");
    pc::machine_reset();
    pc::map_floppy('A', {tmp.sub("d/kelengl-1"), tmp.path() + "/d/blank/"});
    pc::map_floppy('B', {tmp.sub("b")});
    pc::map_hdd('C', tmp.sub("c"));
    // An ejected drive stays in the status as empty, while the hard disk C: is not named at all.
    pc::eject_medium('B');
    EXPECT_EQ(frontend::machine_status(),
              "A: KELENGL_01& kelengl-1 (1 of 2)   B: empty   F12: machine menu");
    // The index counts from 0, the status from 1: index 1 reads as 2 of 2.
    pc::insert_medium('A', 1);
    EXPECT_EQ(frontend::machine_status(), "A: blank (2 of 2)   B: empty   F12: machine menu");
    // The drives are global, so the mapping is cleared before the temporary directory goes and the
    // next test starts.
    pc::machine_reset();
}

TEST(MachineMenu, AnImageAnotherProgramHoldsIsSaidToBeInUse) {
    testing_support::TempDir tmp;
    const std::string image = tmp.path() + "/held.img";
    ASSERT_EQ(pc::media::create_blank_image(image, pc::FORMAT_1440K), 0);
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file, not to the process, so this descriptor can play the
    // other program from within the test. LOCK_NB makes a lock that cannot be had fail at once
    // rather than hang.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    pc::machine_reset();
    pc::map_floppy('A', {image});
    EXPECT_EQ(frontend::machine_status(),
              "A: held.img in use elsewhere (1 of 1)   F12: machine menu");
    // The note takes the label's place and is padded like one, so the path still starts in column
    // 20 and keeps 11 of the 30 columns.
    EXPECT_EQ(frontend::machine_menu_entry(1, 1, true, pc::medium_label('A', 0), image, 30,
                                           pc::medium_in_use('A')),
              " * 1  (in use)     ...held.img");
    ::close(fd);
    pc::machine_reset();
}

}  // namespace
