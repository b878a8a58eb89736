// New hard-disk images: the geometry by size, and what the host's tools make
// of the image: sfdisk reads one active partition from sector 63 with its
// CHS values, fsck.fat finds the volume clean and of the right FAT, mtools
// can fill it. DOSBox mounting it is in the end-to-end tests.
#include "pc/media/hdd_format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"

namespace {

using testing_support::q;
using testing_support::sh;

using pc::media::hdd_geometry;

TEST(HddGeometry, HeadsOfTheBiosTranslationAndWholeCylinders) {
    constexpr std::uint64_t M = 1 << 20;
    struct Case {
        std::uint64_t bytes;
        std::uint32_t heads, cylinders;
    } cases[] = {
        {1 * M, 16, 2},           // 2048 sectors: two cylinders of 1008
        {64 * M, 16, 130},        //
        {504 * M, 16, 1024},      // the last size of 16 heads: 1024 * 16 * 63 sectors
        {505 * M, 32, 513},       //
        {1008 * M, 32, 1024},     //
        {1009 * M, 64, 512},      //
        {2016 * M, 64, 1024},     //
        {2047 * M, 128, 519},     // past 1024 cylinders of 64 heads
        {64 * M + 511, 16, 130},  // a byte count that is no whole number of sectors
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const auto g = hdd_geometry(c.bytes);
        EXPECT_EQ(g.heads, c.heads);
        EXPECT_EQ(g.cylinders, c.cylinders);
        EXPECT_EQ(g.sectors_per_track, 63u);
        // Cylinders are rounded down, so the disk may be smaller than asked for but not larger.
        EXPECT_LE(g.total_sectors() * 512, c.bytes);
    }
}

class HddImage : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v sfdisk >/dev/null && command -v fsck.fat >/dev/null && command "
                        "-v mcopy "
                        ">/dev/null") != 0)
            GTEST_SKIP() << "fdisk, dosfstools and mtools are needed";
    }
    testing_support::TempDir tmp;
};

TEST_F(HddImage, ToolsReadThePartitionAndTheVolume) {
    constexpr std::uint64_t M = 1 << 20;
    struct Case {
        std::uint64_t bytes;
        const char* type;  // sfdisk's
        int fat_bits;
    } cases[] = {
        {1 * M, "1", 12},      {16 * M - 1, "1", 12}, {16 * M, "4", 16},
        {32 * M - 1, "4", 16}, {32 * M, "6", 16},     {130 * M, "6", 16},  // 4K clusters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string image = tmp.path() + "/" + std::to_string(c.bytes) + ".img";
        ASSERT_EQ(pc::media::create_hdd_image(image, c.bytes), "");
        const auto g = hdd_geometry(c.bytes);
        EXPECT_EQ(std::filesystem::file_size(image), g.total_sectors() * 512);

        int rc = 0;
        const std::string table = sh("sfdisk -d " + q(image), &rc);
        ASSERT_EQ(rc, 0) << table;
        // sfdisk right-aligns its numbers in 12 columns. For 1 MB the disk has 2016 sectors, so
        // the partition's 1953 comes after 8 spaces.
        const std::string entry =
            ": start=          63, size=" +
            std::string(12 - std::to_string(g.total_sectors() - 63).size(), ' ') +
            std::to_string(g.total_sectors() - 63) + ", type=" + c.type + ", bootable";
        EXPECT_NE(table.find(entry), std::string::npos) << table;
        // The entry's CHS values name its first and last sectors in that geometry.
        const std::string mbr =
            tmp.read(std::filesystem::path(image).filename().string()).substr(446, 16);
        // Turns the three CHS bytes at `at` into a sector number: head, then sector with cylinder
        // bits 8 and 9 on top, then the low cylinder byte. Sectors count from 1, hence the - 1. On
        // the 1 MB disk the last sector is cylinder 1, head 15, sector 63: (16 + 15) * 63 + 62 =
        // 2015. The casts keep bytes above 127 from turning negative.
        const auto lba = [&](std::size_t at) {
            const auto h = static_cast<std::uint8_t>(mbr[at]),
                       s = static_cast<std::uint8_t>(mbr[at + 1]),
                       c = static_cast<std::uint8_t>(mbr[at + 2]);
            const std::uint64_t cyl = c | (s & 0xC0) << 2;
            return (cyl * g.heads + h) * 63 + (s & 0x3F) - 1;
        };
        EXPECT_EQ(lba(1), 63u);
        EXPECT_EQ(lba(5), g.total_sectors() - 1);

        // The volume lies at sector 63: fsck.fat reads it there.
        const std::string volume = image + ".volume";
        // fsck.fat is given the volume as a file of its own, so the 63 sectors before it are left
        // out; conv=sparse keeps runs of zeros from taking disk space.
        sh("dd if=" + q(image) + " of=" + q(volume) + " bs=512 skip=63 conv=sparse status=none",
           &rc);
        const std::string fsck = sh("fsck.fat -n -v " + q(volume), &rc);
        EXPECT_EQ(rc, 0) << fsck;
        EXPECT_NE(fsck.find("2 FATs, " + std::to_string(c.fat_bits) + " bit entries"),
                  std::string::npos)
            << fsck;
        // The boot sector must give the same start as the partition entry.
        EXPECT_NE(fsck.find(" 63 hidden sectors"), std::string::npos) << fsck;
        std::filesystem::remove(volume);
    }
}

TEST_F(HddImage, TheVolumeFillsThePartitionAndTakesFiles) {
    const std::string image = tmp.path() + "/c.img";
    ASSERT_EQ(pc::media::create_hdd_image(image, 20 << 20), "");
    int rc = 0;
    // mtools takes a byte offset after @@; 32256 is 63 * 512, the start of the partition.
    const std::string info = sh("minfo -i " + q(image + "@@32256"), &rc);
    ASSERT_EQ(rc, 0) << info;
    const auto g = hdd_geometry(20 << 20);
    EXPECT_NE(info.find("heads: " + std::to_string(g.heads)), std::string::npos) << info;
    // 20 MB rounds down to 40 cylinders, 40320 sectors, of which the partition has 40257. The file
    // needs 38912, which leaves 1345 for the FATs, the root directory and cluster rounding, so a
    // volume much smaller than its partition would fail here.
    tmp.write("big", std::string(19 << 20, 'x'));
    const std::string copy =
        sh("mcopy -i " + q(image + "@@32256") + " " + q(tmp.path() + "/big") + " ::BIG", &rc);
    EXPECT_EQ(rc, 0) << copy << "19M fit on the 20M disk";
    const std::string free = sh("mdir -i " + q(image + "@@32256") + " ::", &rc);
    EXPECT_NE(free.find("bytes free"), std::string::npos);
}

TEST_F(HddImage, NeverOverAFileAndNothingLeftBehind) {
    tmp.write("taken.img", "mine");
    EXPECT_NE(pc::media::create_hdd_image(tmp.path() + "/taken.img", 1 << 20), "");
    EXPECT_EQ(tmp.read("taken.img"), "mine");
    // A missing parent directory is an error for the caller, not something to create.
    EXPECT_NE(pc::media::create_hdd_image(tmp.path() + "/no/such/dir/c.img", 1 << 20), "");
    ASSERT_EQ(pc::media::create_hdd_image(tmp.path() + "/c.img", 1 << 20), "");
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path())) ++n;
    // The two are taken.img and c.img; the iterator leaves out the dot entries.
    EXPECT_EQ(n, 2u) << "no temporary file beside the images";
}

TEST_F(HddImage, EachImageHasItsOwnSerialNumber) {
    ASSERT_EQ(pc::media::create_hdd_image(tmp.path() + "/a.img", 1 << 20), "");
    ASSERT_EQ(pc::media::create_hdd_image(tmp.path() + "/b.img", 1 << 20), "");
    const std::string a = tmp.read("a.img"), b = tmp.read("b.img");
    // The volume's boot sector is at sector 63, and its serial number is at byte 39 of that, so at
    // 32295 in the image.
    const std::size_t serial = 63 * 512 + 39;
    EXPECT_NE(a.substr(serial, 4), b.substr(serial, 4));
}

}  // namespace
