// Name matching, wildcards and the find record of 4Eh/4Fh.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

class Search : public OnBothMedia {
  protected:
    void SetUp() override {
        OnBothMedia::SetUp();
        // As the base may skip, nothing is written or mapped until that is ruled out.
        if (IsSkipped()) return;
        // The lower-case name serves the case test, and its ten bytes are the size checked in the
        // find record.
        dir.write("readme.txt", "0123456789");
        dir.write("SETUP.EXE", "");
        dir.write("A", "");
        dir.write("AB.C", "");
        if (!dir.image()) {
            // not 8.3: DOS never sees them (an image keeps a short name beside a long one)
            dir.write("Long file name.txt", "");
            dir.write("TOOLONGNAME.TXT", "");
            dir.write("X.HTML", "");
        }
        dir.write("SUB/INNER.DAT", "12");
        pc::map_hdd('C', dir.host);
        // The relative path sub\inner.dat is resolved from here.
        pc::set_current_directory("C:\\");
    }
    Store& dir = store("c", true);
};
INSTANTIATE_ON_BOTH_MEDIA(Search);

TEST_P(Search, NamesMatchWithoutRegardToCase) {
    pc::Regs r = dos_open("c:\\ReadMe.TXT");
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(read_all(r.ax), "0123456789");
    dos_close(r.ax);
    EXPECT_EQ(find_all("C:\\README.TXT", 0), "README.TXT") << "reported in upper case";
    EXPECT_FALSE(dos_open("sub\\inner.dat").carry);
}

// Name and extension are compared as blank-padded fields. With A?.* the '?' meets a blank in A and
// the B in AB.C, so both match; with ?.* the second place must be blank, so AB.C drops out. The
// directory attribute adds directories to the files found and does not leave the files out. Error
// 2 is no match, 3 a missing directory, 15 an unknown drive.
TEST_P(Search, WildcardsMatchNameAndExtensionSeparately) {
    struct Case {
        const char* pattern;
        std::uint16_t mask;
        const char* found;
    } cases[] = {
        {"C:\\*.*", 0, "A|AB.C|README.TXT|SETUP.EXE"},
        {"C:\\*.*", pc::dos_attr::DIRECTORY, "A|AB.C|README.TXT|SETUP.EXE|SUB"},
        {"C:\\*", 0, "A"},  // no extension
        {"C:\\*.TXT", 0, "README.TXT"},
        {"C:\\?.*", 0, "A"},
        {"C:\\A?.*", 0, "A|AB.C"},  // '?' also matches the blank padding
        {"C:\\S*.E?E", 0, "SETUP.EXE"},
        {"C:\\re*.t*", 0, "README.TXT"},
        {"C:\\SUB\\*.*", 0, "INNER.DAT"},
        {"C:\\SUB\\*.*", pc::dos_attr::DIRECTORY, ".|..|INNER.DAT"},
        {"C:\\*.HTM", 0, "error 2"},
        {"C:\\NODIR\\*.*", 0, "error 3"},
        {"Q:\\*.*", 0, "error 15"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_all(c.pattern, c.mask), c.found) << c.pattern << " mask " << c.mask;
}

TEST_P(Search, FindRecordFieldsAndEndOfSearch) {
    std::tm tm{};
    // Years count from 1900 and months from 0, so this is 7 March 1995, 09:30:41 local time.
    tm.tm_year = 95;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = 41;  // DOS keeps 2-second steps: 40
    // Lets mktime work out whether daylight saving applies, so the hour stays 9 in the local zone.
    tm.tm_isdst = -1;
    dir.write("readme.txt", "0123456789", std::mktime(&tm));

    Find f;
    ASSERT_EQ(f.first("C:\\README.*", 0), 0);
    EXPECT_EQ(f.name(), "README.TXT");
    EXPECT_EQ(f.size(), 10u);
    // mtools, writing the image, sets the archive bit as DOS does
    EXPECT_EQ(f.attr(), dir.image() ? pc::dos_attr::ARCHIVE : 0);
    // The year sits above bit 9, the month above bit 5: 15 * 512 + 3 * 32 + 7 = 7783.
    EXPECT_EQ(f.date(), ((1995 - 1980) << 9) | (3 << 5) | 7);
    // Seconds are stored halved, 41 / 2 = 20, so the word is 9 * 2048 + 30 * 32 + 20 = 19412.
    EXPECT_EQ(f.time(), (9 << 11) | (30 << 5) | 20);
    EXPECT_EQ(f.next(), err::NO_MORE_FILES);
    // Asked again after the end, the search repeats the same error and does not start over.
    EXPECT_EQ(f.next(), err::NO_MORE_FILES);

    Find d;
    ASSERT_EQ(d.first("C:\\SUB", pc::dos_attr::DIRECTORY), 0);
    EXPECT_EQ(d.attr(), pc::dos_attr::DIRECTORY);
    EXPECT_EQ(d.size(), 0u);
}

// The two searches are stepped in turn in different directories; a position shared between them
// would make one continue in the other's listing.
TEST_P(Search, InterleavedSearchesKeepTheirOwnState) {
    Find a, b;
    ASSERT_EQ(a.first("C:\\*.*", 0), 0);
    ASSERT_EQ(b.first("C:\\SUB\\*.*", pc::dos_attr::DIRECTORY), 0);
    EXPECT_EQ(a.name(), "A");
    EXPECT_EQ(b.name(), ".");
    ASSERT_EQ(a.next(), 0);
    EXPECT_EQ(a.name(), "AB.C");
    ASSERT_EQ(b.next(), 0);
    EXPECT_EQ(b.name(), "..");
    ASSERT_EQ(a.next(), 0);
    EXPECT_EQ(a.name(), "README.TXT");
}

TEST_P(Search, DeletingWhatWasFoundDoesNotDisturbTheSearch) {
    Find f;
    std::string seen;
    // Each file is deleted before the next step, so a search that counted entries in the live
    // directory would pass over some. The mask of 0 leaves SUB out, which is why the root can end
    // as error 2.
    for (std::uint16_t e = f.first("C:\\*.*", 0); e == 0; e = f.next()) {
        seen += f.name() + " ";
        std::string path = "C:\\" + f.name();
        EXPECT_EQ(status(dos_unlink(path.c_str())), 0) << path;
    }
    EXPECT_EQ(seen, "A AB.C README.TXT SETUP.EXE ");
    EXPECT_EQ(find_all("C:\\*.*", 0), "error 2");
}

TEST_P(Search, DtaCallsAndTheDefaultDta) {
    pc::Regs r = call(0x2F00);
    void* initial = r.es_bx;
    EXPECT_NE(initial, nullptr) << "a program starts with a DTA";
    // A find record takes 43 bytes. The array is local to the test, so the reset below also keeps
    // DOS from holding a pointer to it after the test returns.
    std::uint8_t mine[43];
    r.ds_dx = mine;
    call(0x1A00, r);
    EXPECT_EQ(call(0x2F00).es_bx, static_cast<void*>(mine));
    pc::machine_reset();
    EXPECT_EQ(call(0x2F00).es_bx, initial);
}

}  // namespace
