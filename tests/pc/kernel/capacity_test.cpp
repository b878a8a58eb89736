// Free space on removable media counted as FAT counts it, and short writes
// when a medium fills up.
#include <gtest/gtest.h>

#include <string>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

struct Format {
    const char* name;
    pc::MediumFormat f;
};
// GoogleTest finds this by argument-dependent lookup and prints a parameter as "1.44M" instead of
// its raw bytes.
void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}
const Format FORMATS[] = {{"360K", pc::FORMAT_360K},   {"720K", pc::FORMAT_720K},
                          {"1.2M", pc::FORMAT_1200K},  {"1.44M", pc::FORMAT_1440K},
                          {"1.68M", pc::FORMAT_1680K}, {"2.88M", pc::FORMAT_2880K}};

// Writes `total` bytes in DOS-sized pieces; returns how many went onto the medium.
std::uint64_t fill(std::uint16_t h, std::uint64_t total) {
    // A write returns its count in the 16-bit AX, so a piece must stay below 65536 bytes. A total
    // of 70000 goes out as 32768, 32768 and 4464.
    std::string chunk(32768, 'x');
    std::uint64_t done = 0;
    while (done < total) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - done));
        pc::Regs w = dos_write(h, chunk.substr(0, n));
        EXPECT_FALSE(w.carry) << "a full medium gives a short count, not an error";
        done += w.ax;
        // A short count means the medium is full. The partial piece has already been added, so the
        // result is exact.
        if (w.ax < n) break;
    }
    return done;
}

// Each format on a directory and on a blank image formatted at it.
class Capacity : public ::testing::TestWithParam<std::tuple<Format, Backing>> {
  protected:
    // When the tools are missing, TearDown still runs; its check passes over an image that was
    // never created.
    void SetUp() override {
        if (backing() == Backing::image && !have_fat_tools())
            GTEST_SKIP() << "mtools and dosfstools not installed";
        pc::machine_reset();
        pc::map_floppy('A', {disk.host}, format());
    }
    void TearDown() override {
        disk.expect_clean();
        pc::machine_reset();
    }
    const pc::MediumFormat& format() const { return std::get<0>(GetParam()).f; }
    Backing backing() const { return std::get<1>(GetParam()); }
    testing_support::TempDir dir;
    // Must be declared after `dir`: the Store's constructor uses the directory's path, and the
    // Store keeps a reference to it.
    Store disk{backing(), dir, "disk1"};
};

TEST_P(Capacity, AFileThatJustFitsThenOneByteMore) {
    const auto& f = format();
    std::uint16_t h = dos_create("A:\\BIG.DAT").ax;
    EXPECT_EQ(fill(h, f.data_bytes), f.data_bytes);
    // DOS reports a full disk through the count, not the carry flag: the call succeeds with 0 in
    // AX.
    pc::Regs more = dos_write(h, "y");
    EXPECT_FALSE(more.carry);
    EXPECT_EQ(more.ax, 0) << "nothing fits";
    dos_close(h);
    EXPECT_EQ(status(dos_mkdir("A:\\SUB")), err::ACCESS_DENIED) << "a directory needs a cluster";
}

TEST_P(Capacity, SizesRoundUpToClustersAndASubdirectoryTakesOne) {
    const auto& f = format();
    ASSERT_EQ(status(dos_mkdir("A:\\SUB")), 0);
    std::uint16_t small = dos_create("A:\\SUB\\ONE.BYT").ax;
    EXPECT_EQ(dos_write(small, "1").ax, 1);  // one byte, one whole cluster
    dos_close(small);
    // One cluster holds the entries of SUB, the other the single byte of ONE.BYT.
    std::uint64_t left = f.data_bytes - 2 * f.cluster_bytes;
    std::uint16_t h = dos_create("A:\\REST.DAT").ax;
    // Asks for the full capacity, which is two clusters too much, so the count must come back
    // short.
    EXPECT_EQ(fill(h, f.data_bytes), left) << "the short count is what fitted";
    dos_close(h);
    EXPECT_EQ(disk.read("REST.DAT").size(), left) << "exactly that much on the host";

    // freeing space lets writing go on
    ASSERT_EQ(status(dos_unlink("A:\\SUB\\ONE.BYT")), 0);
    h = dos_open("A:\\REST.DAT", 2).ax;
    // Moves to the end of the file, so that the next write appends.
    dos_seek(h, 2, 0);
    // Two clusters are asked for, but deleting ONE.BYT freed only one; SUB keeps its own.
    EXPECT_EQ(fill(h, 2 * f.cluster_bytes), f.cluster_bytes);
    dos_close(h);
}

TEST_P(Capacity, RootEntryLimitCountsTheLabel) {
    const auto& f = format();
    pc::Regs l = dos_create("A:\\LABEL", pc::dos_attr::VOLUME_LABEL);
    ASSERT_FALSE(l.carry);
    dos_close(l.ax);
    // Counts from 1 because the label already has an entry: a root of 16 entries would take F1 to
    // F15. The files stay empty and use no clusters, so it is the entries that run out, not the
    // space.
    for (std::uint32_t i = 1; i < f.root_entries; ++i) {
        std::string name = "A:\\F" + std::to_string(i);
        pc::Regs c = dos_create(name.c_str());
        ASSERT_FALSE(c.carry) << name;
        dos_close(c.ax);
    }
    EXPECT_EQ(status(dos_create("A:\\ONEMORE")), err::ACCESS_DENIED);
    EXPECT_EQ(status(dos_mkdir("A:\\ONEMORE")), err::ACCESS_DENIED);
    pc::Regs again = dos_create("A:\\F1");
    EXPECT_FALSE(again.carry) << "recreating an existing entry takes no new entry";
    dos_close(again.ax);
    ASSERT_EQ(status(dos_unlink("A:\\F2")), 0);
    pc::Regs reused = dos_create("A:\\ONEMORE");
    EXPECT_FALSE(reused.carry) << "a deleted entry is free again";
    dos_close(reused.ax);
    // ONEMORE took the entry that F2 gave up, so the root is full again.
    EXPECT_EQ(status(dos_create("A:\\TWOMORE")), err::ACCESS_DENIED);
}

INSTANTIATE_TEST_SUITE_P(Formats, Capacity,
                         ::testing::Combine(::testing::ValuesIn(FORMATS),
                                            ::testing::Values(Backing::directory, Backing::image)),
                         [](const auto& info) {
                             // Test names may not contain a dot, so "1.44M" on an image becomes
                             // F1_44MImage.
                             std::string n = std::get<0>(info.param).name;
                             for (auto& c : n)
                                 if (c == '.') c = '_';
                             return "F" + n + backing_name(std::get<1>(info.param));
                         });

TEST(CapacityDirectories, ASubdirectoryGrowsByClustersOfEntries) {
    // 512-byte clusters hold 16 entries; "." and ".." take two of them
    testing_support::TempDir dir;
    pc::machine_reset();
    // Three clusters in all: the first goes to SUB, the second to its growth and the last to the
    // data.
    pc::MediumFormat tiny{512 * 3, 512, 16};
    pc::map_floppy('A', {dir.sub("d")}, tiny);
    ASSERT_EQ(status(dos_mkdir("A:\\SUB")), 0);
    // Fourteen empty files and the two dot entries fill the first directory cluster exactly, and
    // take no data clusters.
    for (int i = 0; i < 14; ++i) {
        std::string n = "A:\\SUB\\F" + std::to_string(i);
        pc::Regs c = dos_create(n.c_str());
        ASSERT_FALSE(c.carry) << n;
        dos_close(c.ax);
    }
    std::uint16_t h =
        dos_create("A:\\SUB\\DATA").ax;  // the 15th entry opens a second directory cluster
    // 1024 bytes would need two clusters; the directory's growth has left one, so 512 are written.
    EXPECT_EQ(dos_write(h, std::string(1024, 'd')).ax, 512) << "one cluster left for data";
    dos_close(h);
    pc::machine_reset();
}

TEST(CapacityHdd, UnlimitedUnlessGiven) {
    testing_support::TempDir dir;
    pc::machine_reset();
    pc::map_hdd('C', dir.sub("big"));
    // The limit is in bytes and only whole clusters count: 1000 holds one of 512, and the other
    // 488 bytes cannot be used.
    pc::map_hdd('D', dir.sub("small"), 1000);
    std::uint16_t c = dos_create("C:\\F").ax;
    EXPECT_EQ(dos_write(c, std::string(60000, 'c')).ax, 60000);
    std::uint16_t d = dos_create("D:\\F").ax;
    EXPECT_EQ(dos_write(d, std::string(2000, 'd')).ax, 512)
        << "1000 bytes hold one 512-byte cluster";
    pc::machine_reset();
}

}  // namespace
