// Archived diskettes through the built launcher: the sample's sets as
// ImageDisk, TeleDisk and CopyQM files that libdsk's dsktrans made from raw
// images, and a zip of them, install what the host directories install;
// master mode onto ImageDisk files makes the set it makes onto raw images.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/shell.h"
#include "image_tools.h"
#include "sample_run.h"

namespace {

using namespace e2e;

// Converts one disk image and returns the target path, so that calls can be nested in expressions.
// A failure is recorded but does not stop the test.
std::string dsktrans(const std::string& from, const std::string& type, const std::string& to) {
    int rc = 0;
    std::string out =
        sh("dsktrans -otype " + type + " " + q(from) + " " + q(to) + " >/dev/null", &rc);
    EXPECT_EQ(rc, 0) << out;
    return to;
}

// Gives each test its own scratch directory with a copy of the sample, and skips the test when one
// of the outside tools is missing.
class Containers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system(
                "command -v mcopy >/dev/null && command -v dsktrans >/dev/null && command -v zip "
                ">/dev/null") != 0)
            GTEST_SKIP() << "mtools, dsktrans (libdsk-utils) and zip are needed";
        sample = copy_sample(tmp);
    }
    Result run(const std::vector<std::string>& args, const std::string& keys) {
        return run_headless(tmp, args, keys);
    }
    // The sample diskettes (a time of its own for every file) as 1.44M raw
    // images that mformat, mcopy -m and mlabel made.
    std::vector<std::string> raw_images() {
        // The times must be set before the images are built, since the images carry them on; with
        // equal times, a file that got another's time would go unnoticed.
        distinct_times(sample / "diskettes");
        return mtools_images(tmp.path() + "/raw", sample);
    }
    testing_support::TempDir tmp;
    fs::path sample;
};

// Joins paths with commas into the form a --drive option takes for several media: two paths a and
// b give a,b.
std::string list(const std::vector<std::string>& media) {
    std::string l;
    for (const auto& m : media) l += (l.empty() ? "" : ",") + m;
    return l;
}

TEST_F(Containers, InstallationFromEachFormatAndAZipGivesTheHostDirectoriesTree) {
    const std::vector<std::string> raw = raw_images();
    // The installation from plain host directories is the yardstick for all the containers.
    const Result on_dirs = run(machine(sample_diskettes(sample), tmp.sub("c-dirs")), INSTALL_KEYS);
    ASSERT_EQ(on_dirs.status, 3) << on_dirs.err << on_dirs.screen;
    const Tree want = read_tree(tmp.path() + "/c-dirs/KEL", false);
    const Times want_times = read_times(tmp.path() + "/c-dirs/KEL");
    // Checks the yardstick itself against the expected tree; otherwise a fault shared by every
    // source would pass as agreement.
    ASSERT_EQ(want, english_installation(sample));

    struct Format {
        const char* type;
        const char* suffix;
    } formats[] = {{"imd", ".imd"}, {"tele", ".td0"}, {"copyqm", ".cqm"}};
    std::vector<std::string> zipped;
    std::map<std::string, std::string> before;  // every container's bytes before the runs
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
    for (const Format& f : formats) {
        std::vector<std::string> set;
        fs::create_directories(tmp.path() + "/" + f.type);
        for (const auto& r : raw) {
            const std::string name = fs::path(r).stem().string() + f.suffix;
            set.push_back(dsktrans(r, f.type, tmp.path() + "/" + f.type + "/" + name));
            // Taken before any run, so that the comparison at the end can reveal a write to the
            // container.
            before[set.back()] = slurp(set.back());
        }
        sets.emplace_back(f.type, set);
    }
    // a zip of the ImageDisk set, a text file among the diskettes
    tmp.write("imd/README.TXT", "the sample's diskettes\r\n");
    int rc = 0;
    const std::string zip = tmp.path() + "/set.zip";
    // Changing into the directory first keeps the member names free of paths, and -X leaves out
    // extra file attributes. README.TXT goes in as well and must not be taken for a diskette.
    sh("cd " + q(tmp.path() + "/imd") + " && zip -q -X " + q(zip) + " *", &rc);
    ASSERT_EQ(rc, 0);
    sets.emplace_back("zip", std::vector<std::string>{zip});
    before[zip] = slurp(zip);

    for (const auto& [what, set] : sets) {
        SCOPED_TRACE(what);
        // Every source installs into a fresh directory, so no file of an earlier run can stand in
        // for a missing one.
        const std::string c = tmp.sub(std::string("c-") + what);
        const Result r =
            run({"--drive", "A:floppy:" + list(set), "--drive", "C:hdd:" + c}, INSTALL_KEYS);
        ASSERT_EQ(r.status, 3) << r.err << r.screen;
        EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;
        EXPECT_EQ(read_tree(c + "/KEL", false), want);
        EXPECT_EQ(read_times(c + "/KEL"), want_times);
        for (const auto& file : set)
            EXPECT_EQ(slurp(file), before[file]) << file << " was only read";
    }
}

// The differences that two runs of master mode may have: the volume serial
// number and the times of the entries the run makes itself (directories,
// the contents file, the label), all taken from the clock. Copied files keep
// their source's times, so theirs are compared. Returns the sectors of a
// 360K FAT12 diskette that differ otherwise.
std::vector<std::size_t> differing_sectors(const std::string& a, const std::string& b) {
    // Images of unequal size cannot be compared by sector; SIZE_MAX makes the result non-empty, so
    // the caller's comparison with an empty list fails.
    if (a.size() != b.size() || a.size() < 512) return {SIZE_MAX};
    auto u8 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(a[at]));
    };
    // FAT fields are little-endian, low byte first.
    auto u16 = [&](std::size_t at) { return u8(at) | u8(at + 1) << 8; };
    // The layout comes from the boot sector of a. With 2 sectors per cluster, 1 reserved sector, 2
    // FATs of 2 sectors and 112 root entries, the FAT starts at byte 512, the root at sector 5 and
    // the data at sector 12.
    const std::size_t per_cluster = u8(13), fat = 512 * u16(14), root = u16(14) + u8(16) * u16(22);
    const std::size_t data = root + u16(17) * 32 / 512;
    // the sectors that hold directories: the root, and every subdirectory's clusters
    std::vector<std::size_t> dirs;
    for (std::size_t s = root; s < data; ++s) dirs.push_back(s);
    // The list grows while it is walked, which is how nested directories are reached; hence the
    // index instead of an iterator. The limit of 4096 ends the walk even if a damaged cluster
    // chain loops.
    for (std::size_t i = 0; i < dirs.size() && dirs.size() < 4096; ++i)
        for (std::size_t e = dirs[i] * 512; e < dirs[i] * 512 + 512; e += 32) {
            // Passes over unused and deleted entries, files, and the dot entries, which would lead
            // back to the directory itself or its parent.
            if (a[e] == 0 || a[e] == '.' || static_cast<unsigned char>(a[e]) == 0xE5 ||
                !(u8(e + 11) & 0x10))
                continue;
            // Follows the chain from the entry's first cluster; data clusters start at 2, and
            // values from 0xFF8 mark the end.
            for (std::size_t c = u16(e + 26); c >= 2 && c < 0xFF8 && dirs.size() < 4096;) {
                // Cluster 2 is the first in the data area: with data at sector 12 and 2 sectors
                // per cluster, cluster 5 covers sectors 18 and 19.
                for (std::size_t k = 0; k < per_cluster; ++k)
                    dirs.push_back(data + (c - 2) * per_cluster + k);
                // FAT12 packs two entries into three bytes. Cluster 2 is the low 12 bits of the
                // word at offset 3, cluster 3 the high 12 bits of the word at offset 4.
                const std::size_t v = u16(fat + c + c / 2);
                c = (c & 1) ? v >> 4 : v & 0xFFF;
            }
        }
    // Only these copies are blanked; a stays as it was, because the entries are still read from it
    // below.
    std::string x = a, y = b;
    // The four bytes at offset 39 of the boot sector are the volume serial number.
    x.replace(39, 4, 4, '\0');
    y.replace(39, 4, 4, '\0');
    // Attribute bits 0x18 select directories and labels. Their time and date, four bytes at offset
    // 22, are blanked in both copies at the positions found in a, so an entry that has moved still
    // counts as a difference.
    for (std::size_t s : dirs)
        for (std::size_t e = s * 512; e < s * 512 + 512; e += 32)
            if ((u8(e + 11) & 0x18) || a.compare(e, 11, "CONTENTS   ") == 0) {
                x.replace(e + 22, 4, 4, '\0');
                y.replace(e + 22, 4, 4, '\0');
            }
    std::vector<std::size_t> out;
    for (std::size_t s = 0; s < a.size() / 512; ++s)
        if (x.compare(s * 512, 512, y, s * 512, 512) != 0) out.push_back(s);
    return out;
}

TEST_F(Containers, MasterModeOntoImageDiskMakesTheRawImagesSet) {
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    fs::copy_file(SOURCE_DIR / "data/instkel.dat", fs::path(master) / "INSTKEL.DAT");
    // Both runs share one key script, so only the first file's name decides the format. Each
    // insert:A:new step makes the next numbered file beside it: disk1, then disk2 and disk3.
    auto make = [&](const std::string& first) {
        return run({"--drive", "C:hdd:" + master, "--drive", "A:floppy:" + first, "--capacity",
                    "A:360K", "--program", "C:\\INSTALL.EXE", "--", "-m"},
                   "3 2 Enter 3 insert:A:new Enter 4 insert:A:new Enter Esc Esc y\n");
    };
    fs::create_directories(tmp.path() + "/raw");
    fs::create_directories(tmp.path() + "/imd");
    Result r = make(tmp.path() + "/raw/disk1.img");
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    r = make(tmp.path() + "/imd/disk1.imd");
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    for (int n = 1; n <= 3; ++n) {
        const std::string imd = tmp.path() + "/imd/disk" + std::to_string(n) + ".imd";
        SCOPED_TRACE(imd);
        ASSERT_TRUE(fs::exists(imd));
        EXPECT_EQ(slurp(imd).substr(0, 4), "IMD ");
        // Back to raw sectors, since the bytes of an ImageDisk file cannot be compared with a raw
        // image directly.
        const std::string back = dsktrans(imd, "raw", imd + ".raw");
        const std::string raw = slurp(tmp.path() + "/raw/disk" + std::to_string(n) + ".img");
        // 360K is 720 sectors of 512 bytes, 368640 in all.
        EXPECT_EQ(raw.size(), 368640u);
        EXPECT_EQ(differing_sectors(raw, slurp(back)), std::vector<std::size_t>{});
    }
    // Two inserts after the first diskette make three; a fourth file would mean one medium too
    // many.
    EXPECT_FALSE(fs::exists(tmp.path() + "/imd/disk4.imd"));
    for (const auto& e : fs::directory_iterator(tmp.path() + "/imd"))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary file left: " << e.path();
}

// The archive is never written: a new diskette after one of its members is
// made beside it, in the member's format.
TEST_F(Containers, ANewMediumAfterAZippedSetIsMadeBesideTheArchive) {
    // One diskette is enough here, because the new medium takes its number and format from the
    // archive's last member.
    const std::string raw = raw_images().front();
    fs::create_directories(tmp.path() + "/set");
    dsktrans(raw, "imd", tmp.path() + "/set/disk1.imd");
    int rc = 0;
    sh("cd " + q(tmp.path() + "/set") + " && zip -q " + q(tmp.path() + "/set.zip") + " disk1.imd",
       &rc);
    ASSERT_EQ(rc, 0);
    const std::string zip = slurp(tmp.path() + "/set.zip");
    const Result r =
        run({"--drive", "A:floppy:" + tmp.path() + "/set.zip", "--drive", "C:hdd:" + tmp.sub("c")},
            "insert:A:new Esc\n");
    EXPECT_EQ(r.status, 3) << r.err << r.screen;
    // The member was disk1.imd, so the new diskette is disk2.imd, next to set.zip and not inside
    // it.
    EXPECT_EQ(slurp(tmp.path() + "/disk2.imd").substr(0, 4), "IMD ");
    EXPECT_EQ(slurp(tmp.path() + "/set.zip"), zip);
}

TEST_F(Containers, UnusableContainersAndSetsAreUsageErrorsNamingThem) {
    tmp.write("broken.imd", "IMD 1.18: 01/01/1990\r\n\x1a\x03\x00\x00\x7f\x02");
    tmp.write("d/notes.txt", "no diskettes here");
    int rc = 0;
    sh("cd " + q(tmp.path() + "/d") + " && zip -q " + q(tmp.path() + "/empty.zip") + " notes.txt",
       &rc);
    ASSERT_EQ(rc, 0);
    const std::string broken = tmp.path() + "/broken.imd", empty = tmp.path() + "/empty.zip";
    // The first two cases use the same file: the message must give its path and also the format
    // that could not be read. The last one offers a container as a hard disk.
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--drive", "A:floppy:" + broken}, broken + ": "},
        {{"--drive", "A:floppy:" + broken}, "ImageDisk"},
        {{"--drive", "A:floppy:" + empty}, empty + ": no disk images"},
        {{"--drive", "C:hdd:" + broken}, broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const Result r = run_headless(tmp, c.args, "Esc\n");
        // Status 2 is the usage error, and the text on stderr must let the user tell which file
        // was refused.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

}  // namespace
