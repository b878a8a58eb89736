// The FAT image backend on its own: what it does to the image between calls,
// what it makes of images other tools wrote, damaged ones among them, and
// the host calls it spends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/media/fat_medium.h"
#include "pc/media/host_calls.h"
#include "pc/media/medium.h"

namespace {

using testing_support::fsck_complaint;
using testing_support::q;
using testing_support::sh;

namespace err = pc::dos_error;
using pc::media::File;
using pc::media::Medium;

// Drives the medium through its own calls and then judges the image from outside, with mtools,
// fsck.fat or a look at the raw bytes. The fixture makes images and opens media on them, Bytes
// damages an image while no medium holds it, and Killed ends a child process at a chosen host
// call. This helper reads a whole file through the medium, asking for the next piece at the offset
// reached so far until a read gives nothing or fails; what was read before an error is still
// returned.
std::string read_file(Medium& m, const pc::media::Path& p, std::uint16_t* error = nullptr) {
    std::unique_ptr<File> f;
    std::uint16_t e = m.open(p, false, f);
    std::string out;
    if (!e) {
        char buf[4096];
        for (std::uint32_t done = 0;; out.append(buf, done)) {
            e = f->read(out.size(), buf, sizeof buf, done);
            if (e || done == 0) break;
        }
    }
    if (error) *error = e;
    return out;
}

// Fixture whose images live under tmp. Its open always passes the 1.44M format, which decides what
// a medium looks like when no image file exists yet.
class FatImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so a host without these tools reports
        // skipped tests, not failed ones.
        if (std::system("command -v mcopy >/dev/null && command -v fsck.fat >/dev/null") != 0)
            GTEST_SKIP() << "mtools and dosfstools are needed";
    }
    // A 1.44M image made by mformat, with the files given (host name -> DOS path).
    std::string mtools_image(const std::vector<std::pair<std::string, std::string>>& files) {
        // Calls within one test reuse this path, so a medium held on the earlier image has to be
        // dropped before the next call.
        const std::string image = tmp.path() + "/m.img";
        int rc = 0;
        sh("mformat -C -f 1440 -i " + q(image) + " ::", &rc);
        EXPECT_EQ(rc, 0);
        // The first of each pair is the content, which passes through a scratch file, and the
        // second is the path inside the image.
        for (const auto& [content, dos] : files) {
            tmp.write("src", content);
            auto slash = dos.rfind('/');
            // The result of mmd is not checked; a directory that could not be made shows up as a
            // failed mcopy. Only the innermost directory is made, so a deeper path needs its
            // parents to be there already.
            if (slash != std::string::npos)
                sh("mmd -D s -i " + q(image) + " " + q("::" + dos.substr(0, slash)));
            sh("mcopy -i " + q(image) + " " + q(tmp.path() + "/src") + " " + q("::" + dos), &rc);
            EXPECT_EQ(rc, 0) << dos;
        }
        return image;
    }
    std::unique_ptr<Medium> open(const std::string& image) {
        return pc::media::make_fat_image_medium(image, true, pc::FORMAT_1440K);
    }
    testing_support::TempDir tmp;
};

TEST_F(FatImage, CleanOnTheHostAfterEveryChangingCall) {
    const std::string image = tmp.path() + "/d.img";
    auto m = open(image);
    std::vector<std::string> steps;
    // fsck.fat reads the file while the medium, and often a File, is still open, so a change held
    // back until close would show up here as damage.
    auto check = [&](const std::string& what) {
        steps.push_back(what);
        EXPECT_EQ(fsck_complaint(image), "") << "after " << what;
    };
    ASSERT_EQ(m->make_dir({"SUB"}), 0);
    check("make_dir");
    std::unique_ptr<File> f;
    ASSERT_EQ(m->create({"SUB", "DATA.BIN"}, 0, f), 0);
    check("create");
    std::string data;
    for (int i = 0; i < 12; ++i) {
        // The sizes 700, 737, 774 and so on are no multiples of the 512-byte cluster, so writes
        // start in the middle of a cluster and run over its end. The twelve pieces add up to 10842
        // bytes, or 22 clusters.
        std::string piece(700 + i * 37, static_cast<char>('a' + i));  // pieces across cluster ends
        std::uint32_t done = 0;
        ASSERT_EQ(
            f->write(data.size(), piece.data(), static_cast<std::uint32_t>(piece.size()), done), 0);
        ASSERT_EQ(done, piece.size());
        data += piece;
        check("write " + std::to_string(i));
    }
    // Stands for 1995-03-07 09:30:40. The listing at the end still expects this time, so the
    // truncate, close, rename and attribute change that follow must not stamp a new one.
    ASSERT_EQ(f->set_time((15 << 9) | (3 << 5) | 7, (9 << 11) | (30 << 5) | 20), 0);
    // 1000 bytes need two clusters, so the other twenty must be freed in both FATs and the chain
    // ended after the second.
    ASSERT_EQ(f->truncate(1000), 0);
    check("truncate");
    f->close();
    // the subdirectory grows past its first cluster (16 entries of 512 bytes)
    for (int i = 0; i < 20; ++i) {
        // With the two dot entries and DATA.BIN already there, F0 to F12 fill the sixteen entries
        // of the first cluster, and F13 is the one that makes the directory chain grow.
        std::unique_ptr<File> g;
        ASSERT_EQ(m->create({"SUB", "F" + std::to_string(i)}, 0, g), 0);
    }
    check("directory growth");
    ASSERT_EQ(m->rename({"SUB", "DATA.BIN"}, {"MOVED.BIN"}), 0);
    check("rename");
    // A label takes all eleven bytes of its entry with no dot between name and extension.
    ASSERT_EQ(m->set_label("KELENGL_01#"), 0);
    check("label");
    ASSERT_EQ(m->remove_file({"SUB", "F3"}), 0);
    check("remove_file");
    ASSERT_EQ(m->set_attributes({"MOVED.BIN"}, pc::dos_attr::READ_ONLY | pc::dos_attr::HIDDEN), 0);
    check("set_attributes");

    // what mtools reads back
    std::string listing = sh("mdir -a -i " + q(image) + " ::");
    EXPECT_NE(listing.find("KELENGL_01#"), std::string::npos) << listing;
    EXPECT_EQ(sh("mtype -i " + q(image) + " ::MOVED.BIN"), data.substr(0, 1000));
    // MOVED.BIN is hidden by now, so mdir needs -a to show it.
    EXPECT_NE(sh("mdir -a -i " + q(image) + " ::MOVED.BIN").find("1995-03-07   9:30"),
              std::string::npos)
        << sh("mdir -a -i " + q(image) + " ::MOVED.BIN");
    EXPECT_NE(sh("mattrib -i " + q(image) + " ::MOVED.BIN").find("R"), std::string::npos);
}

// DOS 5 writes a directory entry's date and time of the last write and
// leaves the creation and access fields (bytes 13-19) zero; tools that show
// a creation time then show the file's own.
TEST_F(FatImage, EntriesCarryOnlyTheTimeOfTheLastWrite) {
    const std::string image = tmp.path() + "/d.img";
    {
        // The medium lives only in this block, so the bytes examined below are what it left on the
        // host when it was done.
        auto m = open(image);
        ASSERT_EQ(m->make_dir({"SUB"}), 0);
        std::unique_ptr<File> f;
        ASSERT_EQ(m->create({"SUB", "DATA.BIN"}, 0, f), 0);
        std::uint32_t done = 0;
        ASSERT_EQ(f->write(0, "data", 4, done), 0);
        f->close();
    }
    std::ifstream in(image, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> seen;
    // Directory entries are 32 bytes long and aligned to 32, so stepping through the whole image
    // finds them without working out where SUB was placed.
    for (const char* name : {"SUB        ", ".          ", "..         ", "DATA    BIN"}) {
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            if (bytes.compare(at, 11, name) != 0) continue;
            seen.push_back(name);
            EXPECT_EQ(bytes.substr(at + 13, 7), std::string(7, '\0')) << name;
            // Bytes 22 to 25 hold the time and then the date. A valid date has a day and month of
            // at least 1, so the four bytes are not all zero even at midnight.
            EXPECT_NE(bytes.substr(at + 22, 4), std::string(4, '\0')) << name << ": its time";
        }
    }
    // Each name must turn up exactly once; a missing entry or a second copy changes the list.
    EXPECT_EQ(seen, (std::vector<std::string>{"SUB        ", ".          ", "..         ",
                                              "DATA    BIN"}));
}

// The folder named here does not exist either, so the first change has to make it as well as the
// image.
TEST_F(FatImage, ABlankMediumReachesTheHostOnItsFirstChangeOnly) {
    const std::string image = tmp.path() + "/later/new.img";
    auto m = open(image);
    std::vector<pc::media::Entry> list;
    EXPECT_EQ(m->list({}, list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m->label(), std::nullopt);
    struct stat st {};
    EXPECT_NE(::stat(image.c_str(), &st), 0) << "looking changes nothing";
    ASSERT_EQ(m->set_label("NEW"), 0);
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    // 2880 sectors of 512 bytes: the file has its full size from the first change on.
    EXPECT_EQ(st.st_size, 1474560);
    EXPECT_EQ(fsck_complaint(image), "");
    EXPECT_NE(sh("mlabel -s -i " + q(image) + " ::").find("NEW"), std::string::npos);
}

// Names stored by other tools are found whatever the case of their letters,
// and only letters fold: the characters beside them in the code chart
// (` before a, { after z) name files of their own.
TEST_F(FatImage, AStoredNameMatchesInAnyCaseOfItsLettersOnly) {
    // The grave accent is 60h and the at sign 40h, one bit apart just like a and A. Folding by
    // clearing that bit would make the first two files the same name.
    const std::string image = mtools_image(
        {{"grave", "`BC.TXT"}, {"at", "@BC.TXT"}, {"brace", "{BC.TXT"}, {"upper", "ABCDEFGH.TXT"}});
    {
        // another tool left ABCDEFGH.TXT's name in lower case
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Finds the name in its stored form, eleven bytes without a dot; the replacement has the
        // same length, so nothing else in the entry moves.
        const auto at = bytes.find("ABCDEFGHTXT");
        ASSERT_NE(at, std::string::npos);
        // A file stream needs a seek between reading and writing, besides the new position.
        f.seekp(static_cast<std::streamoff>(at));
        f.write("abcdefghtxt", 11);
    }
    auto m = open(image);
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"ABCDEFGH.TXT", "upper"}, {"@BC.TXT", "at"}, {"`BC.TXT", "grave"}, {"{BC.TXT", "brace"}};
    for (const auto& c : cases) {
        std::uint16_t e = 0;
        EXPECT_EQ(read_file(*m, {c.name}, &e), c.content) << c.name;
        EXPECT_EQ(e, 0) << c.name;
    }
    std::uint16_t e = 0;
    // One letter short of a stored name: the blank in the last place must count as a difference.
    read_file(*m, {"ABCDEFGH.TX"}, &e);
    EXPECT_EQ(e, err::FILE_NOT_FOUND);
}

TEST_F(FatImage, LongNamesOfOtherToolsArePassedOverAndGoWithTheirFile) {
    const std::string image = mtools_image({{"long", "A long name.txt"}, {"short", "KEEP.TXT"}});
    auto m = open(image);
    std::vector<pc::media::Entry> list;
    ASSERT_EQ(m->list({}, list), 0);
    // Long names are kept in extra directory entries ahead of the short one; a count of two shows
    // that they are not listed as files.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "ALONGN~1.TXT") << "the short name DOS sees";
    EXPECT_EQ(read_file(*m, {"ALONGN~1.TXT"}), "long");
    ASSERT_EQ(m->remove_file({"ALONGN~1.TXT"}), 0);
    EXPECT_EQ(fsck_complaint(image), "") << "no long-name entries left without their file";
    // mdir prints the long name where one is stored, so this output also shows that none is left.
    EXPECT_EQ(sh("mdir -b -i " + q(image) + " ::"), "::/KEEP.TXT\n");

    // a rename leaves no long name behind that no longer belongs
    m.reset();
    // The new image goes to the same path, which is why the medium was let go first.
    const std::string again = mtools_image({{"x", "Another long one.dat"}});
    m = open(again);
    // The new name has no long form, so the long-name entries of the old one must be removed along
    // with it.
    ASSERT_EQ(m->rename({"ANOTHE~1.DAT"}, {"SHORT.DAT"}), 0);
    EXPECT_EQ(fsck_complaint(again), "");
    EXPECT_EQ(sh("mdir -b -i " + q(again) + " ::"), "::/SHORT.DAT\n");
}

TEST_F(FatImage, AReadOnlyImageIsAWriteProtectedDisketteAndAnInsertedOneIsLocked) {
    const std::string image = mtools_image({{"data", "A.TXT"}});
    {
        // The second medium is asked before the first has been used at all, so the lock must be
        // taken when a medium is made and not on its first call. Leaving the block releases it for
        // the opens below.
        auto first = open(image);
        auto second = open(image);
        std::vector<pc::media::Entry> list;
        EXPECT_EQ(second->list({}, list), err::NOT_READY) << "another run has it";
        EXPECT_EQ(first->list({}, list), 0);
    }
    ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
    auto m = open(image);
    EXPECT_EQ(read_file(*m, {"A.TXT"}), "data");
    std::unique_ptr<File> f;
    // The refusal comes from the open itself, before any write is tried.
    EXPECT_EQ(m->open({"A.TXT"}, true, f), err::ACCESS_DENIED);
    EXPECT_EQ(m->create({"B.TXT"}, 0, f), err::ACCESS_DENIED);
    EXPECT_EQ(m->make_dir({"SUB"}), err::ACCESS_DENIED);
    EXPECT_EQ(m->remove_file({"A.TXT"}), err::ACCESS_DENIED);
    EXPECT_EQ(m->set_label("X"), err::ACCESS_DENIED);
    // The first read-only medium is still alive here, so this checks a shared lock beside the
    // exclusive one seen above.
    auto other = open(image);
    std::vector<pc::media::Entry> list;
    EXPECT_EQ(other->list({}, list), 0) << "two readers may share it";
}

TEST_F(FatImage, ALabelIsReadWhileTheImageIsInsertedAndLocked) {
    const std::string image = mtools_image({});
    sh("mlabel -i " + q(image) + " ::KELSHAR_01#");
    auto inserted = open(image);
    EXPECT_EQ(inserted->label(), "KELSHAR_01#");
    // peek_label must read without wanting the lock, since the medium above still holds it.
    EXPECT_EQ(pc::media::peek_label(image, true), "KELSHAR_01#") << "beside the lock";
    EXPECT_EQ(pc::media::peek_label(tmp.path() + "/never.img", true), std::nullopt);
    // For a folder the label comes from the text of its .dos-label file.
    tmp.write("dir/.dos-label", "KELENGL_01#");
    EXPECT_EQ(pc::media::peek_label(tmp.path() + "/dir", true), "KELENGL_01#");
}

// Little-endian fields of an image on the host, for doing damage.
struct Bytes {
    std::string path;
    std::vector<std::uint8_t> b;
    explicit Bytes(std::string p) : path(std::move(p)) {
        std::ifstream in(path, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), {});
    }
    void save() const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Neither this nor put16 checks the offset; both need two bytes inside the image.
    std::uint32_t get16(std::size_t at) const { return b[at] | b[at + 1] << 8; }
    void put16(std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // 1.44M layout: FATs at sectors 1 and 10, root at 19, data from 33
    static constexpr std::size_t ROOT = 19 * 512, DATA = 33 * 512;
    // FAT12 packs two entries into three bytes, so entry c starts at byte c * 3 / 2. Entry 4 is
    // the low twelve bits at byte 6 and entry 5 the high twelve at byte 7; the nibble left over
    // belongs to the neighbour and is kept. Both copies are changed alike, so the damage is in the
    // chain and not a difference between the FATs.
    void set_fat(std::uint32_t c, std::uint32_t v) {
        for (std::size_t fat : {512u, 10u * 512}) {
            std::size_t at = fat + c + c / 2;
            std::uint32_t old = get16(at);
            put16(at, (c & 1) ? ((old & 0x000F) | (v << 4)) : ((old & 0xF000) | (v & 0xFFF)));
        }
    }
    // The directory entry named `name11` in the 512-byte block at `dir`.
    std::size_t entry(std::size_t dir, const char* name11) const {
        for (std::size_t at = dir; at < dir + 512; at += 32)
            if (std::memcmp(&b[at], name11, 11) == 0) return at;
        ADD_FAILURE() << name11;
        return dir;
    }
    std::uint32_t cluster(std::size_t entry) const { return get16(entry + 26); }
};

TEST_F(FatImage, DamagedImagesGiveDosErrorsNeverACrashOrAHang) {
    // Each row damages a fresh image in one way and names the DOS error expected. The last two
    // spoil the boot sector: a sector size of 0, and one sector per FAT, whose 512 bytes hold 341
    // entries where the volume has 2847 clusters.
    struct Case {
        const char* what;
        // The damage functions capture nothing, which is what lets a lambda convert to this plain
        // pointer.
        void (*damage)(Bytes&);
        const char* path;  // what is then read ("SUB" lists the directory)
        std::uint16_t error;
    } cases[] = {
        {"a chain that loops",
         [](Bytes& b) {
             std::uint32_t c = b.cluster(b.entry(Bytes::ROOT, "BIG     TXT"));
             // BIG.TXT takes six clusters, laid out one after another on the fresh disk. The
             // second now leads back to the first, so following the chain never meets an end mark.
             b.set_fat(c + 1, c);
         },
         "BIG.TXT", err::ACCESS_DENIED},
        {"a cluster beyond the volume",
         [](Bytes& b) { b.put16(b.entry(Bytes::ROOT, "BIG     TXT") + 26, 0xFF0); }, "BIG.TXT",
         err::ACCESS_DENIED},
        {"a chain shorter than the size",
         [](Bytes& b) {
             std::uint32_t c = b.cluster(b.entry(Bytes::ROOT, "BIG     TXT"));
             // The first cluster becomes the last: the entry still says 3000 bytes, but only 512
             // of them have a place.
             b.set_fat(c, 0xFFF);
         },
         "BIG.TXT", err::ACCESS_DENIED},
        {"a directory inside itself",
         [](Bytes& b) {
             std::size_t sub = b.entry(Bytes::ROOT, "SUB        ");
             std::uint32_t c = b.cluster(sub);
             // Data clusters are numbered from 2, hence the subtraction to reach the block of SUB.
             std::size_t inner = b.entry(Bytes::DATA + (c - 2) * 512, "IN      TXT");
             // IN.TXT's entry is turned into a subdirectory, attribute 10h, whose first cluster is
             // that of SUB itself.
             std::memcpy(&b.b[inner], "LOOP       ", 11);
             b.b[inner + 11] = 0x10;
             b.put16(inner + 26, c);
         },
         "SUB/LOOP", err::PATH_NOT_FOUND},
        {"a directory chain that loops",
         [](Bytes& b) {
             std::uint32_t c = b.cluster(b.entry(Bytes::ROOT, "SUB        "));
             // The only cluster of SUB points to itself, so a listing that runs on to the end of
             // the chain would never finish.
             b.set_fat(c, c);
         },
         "SUB", err::PATH_NOT_FOUND},
        {"a boot sector without sectors", [](Bytes& b) { b.put16(11, 0); }, "BIG.TXT",
         err::NOT_READY},
        {"a boot sector with a FAT too small", [](Bytes& b) { b.put16(22, 1); }, "BIG.TXT",
         err::NOT_READY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so one kind of damage does not carry over into the next.
        const std::string image =
            mtools_image({{std::string(3000, 'b'), "BIG.TXT"}, {"in", "SUB/IN.TXT"}});
        Bytes bytes(image);
        c.damage(bytes);
        bytes.save();
        auto m = open(image);
        std::uint16_t got = 0;
        std::string path = c.path;
        if (path == "SUB" || path == "SUB/LOOP") {
            std::vector<pc::media::Entry> list;
            got = m->list(path == "SUB" ? pc::media::Path{"SUB"} : pc::media::Path{"SUB", "LOOP"},
                          list);
        } else {
            read_file(*m, {path}, &got);
            std::unique_ptr<File> f;
            // The open may already refuse the file. Where it succeeds, even a write at offset 0
            // must fail, although the first cluster itself can be in order.
            if (m->open({path}, true, f) == 0) {
                std::uint32_t done = 0;
                EXPECT_EQ(f->write(0, "x", 1, done), err::ACCESS_DENIED)
                    << "no write into a broken chain";
            }
        }
        EXPECT_EQ(got, c.error);
        // the rest of the medium goes on working where it can
        std::vector<pc::media::Entry> root;
        // With NOT_READY there is no usable volume, so nothing further can be asked of it. In the
        // other cases the root must still list and take a new file.
        if (c.error != err::NOT_READY) {
            EXPECT_EQ(m->list({}, root), 0);
            std::unique_ptr<File> f;
            EXPECT_EQ(m->create({"NEW.TXT"}, 0, f), 0);
        }
    }
}

TEST_F(FatImage, PartitionTablesAndBootSectorsAsTheLauncherSeesThem) {
    // a hand-written MBR with two FAT16 partitions; the second is active
    const std::string image = tmp.path() + "/hd.img";
    int rc = 0;
    // The offsets are in sectors and the sizes in KiB: 10240 KiB is 20480 sectors. The volumes
    // take sectors 2048 to 22527 and 24576 to 45055 of the 49152 in the file.
    sh("truncate -s 24M " + q(image) + " && mkfs.fat -F 16 -n FIRST --offset 2048 " + q(image) +
           " 10240 && mkfs.fat -F 16 -n SECOND --offset 24576 " + q(image) + " 10240",
       &rc);
    ASSERT_EQ(rc, 0);
    Bytes mbr(image);
    // Fills one 16-byte entry of the table at byte 446: status at 0, type at 4, first sector at 8
    // and sector count at 12. put16 keeps the low half of its value, so each 32-bit field is
    // stored in two steps.
    auto part = [&](int i, std::uint8_t status, std::uint8_t type, std::uint32_t start,
                    std::uint32_t sectors) {
        std::size_t at = 446 + 16 * static_cast<std::size_t>(i);
        std::memset(&mbr.b[at], 0, 16);
        mbr.b[at] = status;
        mbr.b[at + 4] = type;
        mbr.put16(at + 8, start);
        mbr.put16(at + 10, start >> 16);
        mbr.put16(at + 12, sectors);
        mbr.put16(at + 14, sectors >> 16);
    };
    std::memset(mbr.b.data(), 0, 446);  // mkfs left a boot sector at the start of the file: gone
    mbr.b[510] = 0x55;
    mbr.b[511] = 0xAA;
    struct Case {
        std::uint8_t type1, status2, type2;
        bool usable;
        const char* label;  // of the volume taken, or in the launcher's complaint
        // Matches the size mkfs.fat gave the volume, so the entry and the boot sector agree unless
        // a row says otherwise. 20000 is smaller than the volume, and 24576 + 30000 = 54576 lies
        // past the file's 49152 sectors.
        std::uint32_t sectors2 = 20480;
    } cases[] = {
        {0x06, 0x80, 0x06, true, "SECOND"},
        {0x06, 0x00, 0x06, true, "FIRST"},
        {0x0E, 0x00, 0x83, true, "FIRST"},
        {0x0C, 0x00, 0x83, false, "FAT32"},
        {0x83, 0x00, 0x00, false, "no FAT12 or FAT16 primary partition"},
        // a volume that would write into what follows its partition
        {0x83, 0x80, 0x06, false,
         "partition 2: its boot sector claims 20480 sectors, the partition holds 20000", 20000},
        {0x83, 0x80, 0x06, false, "partition 2: it reaches past the end of the file", 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The first partition is never active. The second is preferred when its status is 80h;
        // otherwise the first one of a usable type is taken.
        part(0, 0x00, c.type1, 2048, 20480);
        part(1, c.status2, c.type2, 24576, c.sectors2);
        mbr.save();
        auto problem = pc::media::source_problem(pc::DriveKind::hdd, {image}, false);
        if (c.usable) {
            EXPECT_EQ(problem, std::nullopt);
            auto m = pc::media::make_fat_image_medium(image, false, pc::FORMAT_1440K);
            EXPECT_EQ(m->label(), c.label);
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.label), std::string::npos) << *problem;
            // The complaint must also name the image, so the user can tell which file is meant.
            EXPECT_NE(problem->find(image), std::string::npos) << *problem;
        }
    }
    EXPECT_TRUE(pc::media::source_problem(pc::DriveKind::floppy, {image}, false))
        << "a diskette image has no partition table";
}

// A run killed at any host call loses at most the file it was writing: the
// files finished before it read back whole, and fsck.fat finds at worst
// clusters not yet linked to an entry or the second FAT behind the first.
struct Killed {
    static std::uint64_t at;
    static int progress_fd;
    // _exit runs no destructors and flushes nothing, so whatever the medium would still have
    // written on closing is lost, as in a real kill.
    static void hook(std::uint64_t n) {
        if (n == at) ::_exit(0);
    }
};
std::uint64_t Killed::at = 0;
// Stays -1 in the parent, so the run that only counts host calls reports no progress.
int Killed::progress_fd = -1;

// In 512-byte clusters the files take 3, 10, 1 and 6, so kills fall into both short and growing
// chains.
const std::vector<std::string> KILL_FILES = {std::string(1300, 'a'), std::string(5000, 'b'),
                                             std::string(200, 'c'), std::string(2600, 'd')};

// Writes the files into SUB in pieces, reporting each one finished.
// g++ 12 at -O3 takes "literal" + string for an overlapping copy and blames the
// end of the function, so the whole function is exempt.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void write_files(Medium& m) {
    m.make_dir({"SUB"});
    for (std::size_t i = 0; i < KILL_FILES.size(); ++i) {
        std::unique_ptr<File> f;
        if (m.create({"SUB", "F" + std::to_string(i)}, 0, f)) return;
        const std::string& d = KILL_FILES[i];
        // 900 bytes is not a whole number of clusters: the 1300-byte file goes out as 900 and 400,
        // and the second write starts inside a cluster.
        for (std::size_t at = 0; at < d.size(); at += 900) {
            std::uint32_t done = 0;
            f->write(at, d.data() + at,
                     static_cast<std::uint32_t>(std::min<std::size_t>(900, d.size() - at)), done);
        }
        f->set_time((15 << 9) | (3 << 5) | 7, 0);
        f->close();
        // Reported only after close, so each byte in the pipe stands for a file that must survive
        // whole.
        if (Killed::progress_fd >= 0) {
            char c = 'x';
            (void)!::write(Killed::progress_fd, &c, 1);
        }
    }
    // Comes last so that kills also fall into a deletion, when the four files have already been
    // reported.
    m.remove_file({"SUB", "F2"});
}
#pragma GCC diagnostic pop

TEST_F(FatImage, AKillAtAnyHostCallLosesAtMostTheFileBeingWritten) {
    const std::string image = mtools_image({});
    const std::string pristine = tmp.read("m.img");
    // The count starts before the open here and in the child, so call n of the child is call n of
    // this complete run.
    pc::media::reset_host_call_count();
    {
        auto m = open(image);
        write_files(*m);
    }
    const std::uint64_t total = pc::media::host_call_count();
    ASSERT_GT(total, 20u);
    // One child for each host call of the complete run, each starting from the same untouched
    // image.
    for (std::uint64_t n = 1; n <= total; ++n) {
        SCOPED_TRACE("killed at host call " + std::to_string(n));
        tmp.write("m.img", pristine);
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipefd[0]);
            Killed::progress_fd = pipefd[1];
            Killed::at = n;
            pc::media::reset_host_call_count();
            pc::media::set_host_call_hook(Killed::hook);
            auto m = open(image);
            write_files(*m);
            ::_exit(0);
        }
        ::close(pipefd[1]);
        // The parent has closed its own write end, so the loop ends when the child is gone, and
        // finished then holds the number of files reported.
        std::size_t finished = 0;
        char c;
        while (::read(pipefd[0], &c, 1) == 1) ++finished;
        ::close(pipefd[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);

        int rc = 0;
        std::string report = sh("fsck.fat -n " + q(image), &rc);
        if (rc != 0) {
            // the file being written may have clusters linked that its entry does not count yet
            const std::string writing = "/SUB/F" + std::to_string(finished);
            std::string rest;
            std::istringstream lines(report);
            for (std::string line; std::getline(lines, line);) {
                // Passes over the kinds of finding a kill may leave, the indented detail lines and
                // the name of the file in progress. With one file finished, /SUB/F1 is tolerated,
                // while a line naming /SUB/F0 stays in rest and fails the test.
                if (line.find("fsck.fat") == 0 || line.find("Reclaimed") != std::string::npos ||
                    line.find("unused cluster") != std::string::npos ||
                    line.find("FATs differ") != std::string::npos ||
                    line.find("Leaving filesystem unchanged") != std::string::npos ||
                    line.find("files,") != std::string::npos || line.empty() ||
                    line.find("  ") == 0 || line == writing)
                    continue;
                rest += line + "\n";
            }
            EXPECT_EQ(rest, "") << report;
        }
        for (std::size_t i = 0; i < finished && i < KILL_FILES.size(); ++i) {
            // Once four files are reported the kill may fall before, during or after the removal
            // of F2, so its content can no longer be predicted.
            if (i == 2 && finished == KILL_FILES.size()) continue;  // deleted at the end
            EXPECT_EQ(sh("mtype -i " + q(image) + " ::SUB/F" + std::to_string(i)), KILL_FILES[i])
                << i;
        }
    }
}

TEST_F(FatImage, DataMovesInRunsOfClustersWithoutAHostCallPerSector) {
    const std::string image = tmp.path() + "/d.img";
    auto m = open(image);
    std::unique_ptr<File> f;
    ASSERT_EQ(m->create({"BIG.DAT"}, 0, f), 0);
    std::string chunk(8192, 'z');  // sixteen sectors, sixteen clusters
    std::uint32_t done = 0;
    ASSERT_EQ(f->write(0, chunk.data(), 8192, done),
              0);  // the first write puts the image on the host
    // Counting starts after the first write, whose cost includes creating the image and would hide
    // that of an ordinary write.
    pc::media::reset_host_call_count();
    ASSERT_EQ(f->write(8192, chunk.data(), 8192, done), 0);
    // The sixteen new clusters cost one data write, so neither the data nor the FAT links may go
    // out cluster by cluster.
    EXPECT_EQ(pc::media::host_call_count(), 4u) << "the data, each of the two FATs, the entry";
    std::vector<char> back(16384);
    pc::media::reset_host_call_count();
    ASSERT_EQ(f->read(0, back.data(), 16384, done), 0);
    EXPECT_EQ(done, 16384u);
    // The read crosses from the first write's clusters into the second's, 32 in all. A count of
    // one also leaves no room for fetching the FAT or the entry from the host again.
    EXPECT_EQ(pc::media::host_call_count(), 1u) << "one run of adjacent clusters, one read";
}

}  // namespace
