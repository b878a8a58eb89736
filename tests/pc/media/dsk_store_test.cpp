// Archived diskettes through libdsk: what the store decodes from files that
// libdsk's own dsktrans wrote, what it writes back, and damaged files.
#include "pc/media/dsk_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"

namespace {

using testing_support::q;

using pc::media::ImageStore;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string all_of(ImageStore& s) {
    std::string out(s.size(), '\0');
    EXPECT_EQ(s.read(0, out.data(), out.size()), 0);
    return out;
}

class DskStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v dsktrans >/dev/null && command -v mformat >/dev/null") != 0)
            GTEST_SKIP() << "dsktrans (libdsk-utils) and mtools are needed";
    }
    // A raw diskette that mformat made, with one file on it.
    std::string raw(const std::string& name, const std::string& mformat_size = "1440") {
        std::string img = tmp.path() + "/" + name;
        int rc = 0;
        testing_support::shell(
            "mformat -C -f " + mformat_size + " -v ARCHIVED -i " + q(img) + " ::", &rc);
        EXPECT_EQ(rc, 0);
        tmp.write("hello.txt", std::string(3000, 'h'));
        testing_support::shell(
            "mcopy -i " + q(img) + " " + q(tmp.path() + "/hello.txt") + " ::HELLO.TXT", &rc);
        EXPECT_EQ(rc, 0);
        return img;
    }
    std::string convert(const std::string& from, const std::string& type, const std::string& to) {
        int rc = 0;
        testing_support::run_command(
            "dsktrans -otype " + type + " " + q(from) + " " + q(to) + " >/dev/null 2>&1", &rc);
        EXPECT_EQ(rc, 0) << type;
        return to;
    }
    std::unique_ptr<ImageStore> open(const std::string& path, bool writable, std::string& why) {
        int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        return pc::media::open_dsk_store(fd, path, writable, why);
    }
    std::string read(const std::string& path) {
        return tmp.read(path.substr(tmp.path().size() + 1));
    }
    testing_support::TempDir tmp;
};

struct Case {
    const char* driver;  // dsktrans -otype
    const char* mformat_size;
    const char* name;  // what the format is called in messages
};

// Every format libdsk both writes and knows by content, and the common
// geometries in ImageDisk: the decode gives the raw image byte for byte, and
// a changed diskette written back decodes (by dsktrans) to the changed bytes.
TEST_F(DskStore, DecodesAndWritesBackEveryWritableFormat) {
    const Case cases[] = {
        {"imd", "1440", "ImageDisk"},
        {"imd", "720", "ImageDisk"},
        {"imd", "360", "ImageDisk"},
        {"imd", "1200", "ImageDisk"},
        {"tele", "1440", "TeleDisk"},
        {"copyqm", "1440", "CopyQM"},
        {"dsk", "720", "CPCEMU DSK"},
        {"edsk", "1440", "extended DSK"},
        {"ldbs", "1440", "LibDsk block store"},
        {"qrst", "1440", "Quick Release Sector Transfer"},
        {"ydsk", "720", "YAZE YDSK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " " + c.mformat_size);
        const std::string img = raw(std::string("r") + c.mformat_size + ".img", c.mformat_size);
        const std::string file = convert(img, c.driver, tmp.path() + "/disk." + c.driver);
        const std::string before = read(file);
        const auto* f = pc::media::dsk_format_of(
            reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->name, c.name);
        EXPECT_TRUE(f->writable);

        std::string why;
        auto s = open(file, true, why);
        ASSERT_NE(s, nullptr) << why;
        std::string bytes = all_of(*s);
        ASSERT_EQ(bytes, read(img));
        ASSERT_TRUE(s->writable());

        // unchanged: the flush leaves the file alone
        struct stat st0 {};
        ::stat(file.c_str(), &st0);
        EXPECT_EQ(s->flush(), 0);
        struct stat st1 {};
        ::stat(file.c_str(), &st1);
        EXPECT_EQ(st0.st_ino, st1.st_ino);

        // a change across a sector boundary in the data area, and the boot sector's label
        const std::string patch(1000, 'X');
        ASSERT_EQ(s->write(s->size() / 2 - 300, patch.data(), patch.size()), 0);
        bytes.replace(s->size() / 2 - 300, patch.size(), patch);
        ASSERT_EQ(s->write(43, "CHANGED    ", 11), 0);
        bytes.replace(43, 11, "CHANGED    ");
        EXPECT_EQ(read(file), before) << "nothing reaches the file before the flush";
        ASSERT_EQ(s->flush(), 0);
        const std::string after = read(file);
        EXPECT_EQ(pc::media::dsk_format_of(reinterpret_cast<const std::uint8_t*>(after.data()),
                                           after.size()),
                  f);
        EXPECT_EQ(read(convert(file, "raw", tmp.path() + "/back.img")), bytes);
        // written to a temporary file renamed into place, none of which is left over
        std::size_t entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
            entries += e.path().filename().string()[0] == '.';
        EXPECT_EQ(entries, 0u);
        std::filesystem::remove(file);
    }
}

TEST_F(DskStore, KeepsAnImageDiskCommentAndTheFilesMode) {
    const std::string file = convert(raw("c.img"), "imd", tmp.path() + "/c.imd");
    // dsktrans -comment puts the text in the header
    int rc = 0;
    testing_support::run_command("dsktrans -otype imd -comment 'set 1 of 3' " +
                                     q(tmp.path() + "/c.img") + " " + q(file) + " >/dev/null 2>&1",
                                 &rc);
    ASSERT_EQ(rc, 0);
    ::chmod(file.c_str(), 0640);
    std::string why;
    auto s = open(file, true, why);
    ASSERT_NE(s, nullptr) << why;
    ASSERT_EQ(s->write(512 * 40, "x", 1), 0);
    ASSERT_EQ(s->flush(), 0);
    EXPECT_NE(read(file).find("set 1 of 3"), std::string::npos);
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(DskStore, AFileOpenedReadOnlyIsWriteProtected) {
    const std::string file = convert(raw("p.img"), "imd", tmp.path() + "/p.imd");
    std::string why;
    auto s = open(file, false, why);
    ASSERT_NE(s, nullptr) << why;
    EXPECT_FALSE(s->writable());
    EXPECT_EQ(s->write(0, "x", 1), 19);
    EXPECT_EQ(s->flush(), 0);
}

// A sector the archive marks unavailable reads as a sector that is not
// found; the rest of the diskette reads as it is, and writing the sector
// whole makes it good.
TEST_F(DskStore, AnUnavailableSectorIsNotFound) {
    const std::string file = convert(raw("u.img", "360"), "imd", tmp.path() + "/u.imd");
    std::string imd = read(file);
    // ImageDisk: the comment up to 1Ah, then tracks of mode, cylinder, head,
    // count (bit 7, 6: cylinder and head maps follow), size code, the sector
    // map, and per sector a type byte (0 unavailable, 1 data, 2 one fill
    // byte) and its data
    std::size_t p = imd.find('\x1a') + 1;
    const std::size_t track0 = p;
    const int count = static_cast<unsigned char>(imd[p + 3]) & 0x3F;
    ASSERT_EQ(count, 9);
    ASSERT_EQ(imd[p + 4], 2);         // 512 bytes
    std::size_t sec = p + 5 + count;  // the first sector's record in map order
    std::size_t target = 0;           // the record of sector 9 of cylinder 0, head 0
    for (int i = 0; i < count; ++i) {
        const int id = static_cast<unsigned char>(imd[track0 + 5 + i]);
        const char type = imd[sec];
        std::size_t len = type == 1 ? 1 + 512 : type == 2 ? 2 : 1;
        ASSERT_TRUE(type == 1 || type == 2) << int(type);
        if (id == 9) {
            imd.replace(sec, len, std::string(1, '\0'));
            target = sec;
            break;
        }
        sec += len;
    }
    ASSERT_NE(target, 0u);
    tmp.write("u.imd", imd);
    std::string why;
    auto s = open(file, true, why);
    ASSERT_NE(s, nullptr) << why;
    char buf[1024];
    EXPECT_EQ(s->read(7 * 512, buf, 512), 0);
    EXPECT_EQ(s->read(7 * 512 + 100, buf, 1024), 27);
    EXPECT_EQ(s->read(9 * 512, buf, 512), 0);
    ASSERT_EQ(s->write(8 * 512 + 1, buf, 100), 0);
    EXPECT_EQ(s->read(8 * 512, buf, 512), 27) << "a part written leaves the sector unreadable";
    const std::string fresh(512, 'f');
    ASSERT_EQ(s->write(8 * 512, fresh.data(), 512), 0);
    ASSERT_EQ(s->read(8 * 512, buf, 512), 0);
    EXPECT_EQ(std::string(buf, 512), fresh);
}

// Damaged and foreign files never take the process down: libdsk's CopyQM
// decoder dies on this one, which only ends the child decoding it.
TEST_F(DskStore, BrokenFilesAreRefusedWithTheirFormat) {
    const std::string img = raw("b.img");
    const std::string cqm = read(convert(img, "copyqm", tmp.path() + "/good.cqm"));
    const std::string imd = read(convert(img, "imd", tmp.path() + "/good.imd"));
    std::string crashing = cqm;
    crashing[133] = 0x7F;  // the first byte of the compressed tracks
    struct Broken {
        const char* what;
        std::string bytes;
        const char* why;
    } cases[] = {
        {"decoder crashes", crashing, "broken CopyQM file"},
        {"magic only", "IMD ", "ImageDisk"},
        {"cut after the comment", imd.substr(0, imd.find('\x1a') + 1), "ImageDisk file"},
        {"no DOS volume", std::string("CQ\x14", 3) + std::string(200, '\0'), "CopyQM"},
        {"not a container", std::string(2048, 'z'), "not a diskette container"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        tmp.write("bad", c.bytes);
        std::string why;
        EXPECT_EQ(open(tmp.path() + "/bad", true, why), nullptr);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // a decode that overruns its time is ended, and the file called broken
    pc::media::set_dsk_decode_limit(0);
    tmp.write("slow.imd", imd);
    std::string why;
    EXPECT_EQ(open(tmp.path() + "/slow.imd", true, why), nullptr);
    EXPECT_NE(why.find("did not end"), std::string::npos) << why;
    pc::media::set_dsk_decode_limit(10);
}

// A diskette made in a container format is written only after a change, and
// never over a file that appeared since.
TEST_F(DskStore, ANewDisketteIsWrittenInTheFormatOfItsName) {
    const std::string img = raw("n.img", "720");
    const std::vector<std::uint8_t> blank = bytes_of(read(img));
    struct Name {
        const char* file;
        const char* driver;
    } names[] = {{"n.IMD", "imd"}, {"n.td0", "tele"}, {"n.cqm", "copyqm"}};
    for (const Name& n : names) {
        SCOPED_TRACE(n.file);
        const std::string path = tmp.path() + "/" + n.file;
        std::string why;
        auto s = pc::media::new_dsk_store(path, blank, why);
        ASSERT_NE(s, nullptr) << why;
        EXPECT_EQ(s->flush(), 0);
        EXPECT_FALSE(tmp.exists(n.file)) << "an untouched blank is not written";
        ASSERT_EQ(s->write(512 * 20, "data", 4), 0);
        ASSERT_EQ(s->flush(), 0);
        std::string want = read(img);
        want.replace(512 * 20, 4, "data");
        const std::string file = read(path);
        const auto* f = pc::media::dsk_format_of(reinterpret_cast<const std::uint8_t*>(file.data()),
                                                 file.size());
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->driver, n.driver);
        EXPECT_EQ(read(convert(path, "raw", tmp.path() + "/n-back.img")), want);
    }
    std::string why;
    auto late = pc::media::new_dsk_store(tmp.path() + "/late.imd", blank, why);
    ASSERT_NE(late, nullptr) << why;
    tmp.write("late.imd", "someone else's");
    ASSERT_EQ(late->write(0, "x", 1), 0);
    EXPECT_NE(late->flush(), 0);
    EXPECT_EQ(tmp.read("late.imd"), "someone else's");
    EXPECT_EQ(pc::media::new_dsk_store(tmp.path() + "/x.img", blank, why), nullptr);
    // made at once (a new diskette inserted from the machine menu), in a folder made for it
    EXPECT_EQ(pc::media::create_dsk_file(tmp.path() + "/late.imd", blank), EEXIST);
    EXPECT_EQ(tmp.read("late.imd"), "someone else's");
    const std::string now = tmp.path() + "/sub/now.td0";
    ASSERT_EQ(pc::media::create_dsk_file(now, blank), 0);
    EXPECT_EQ(read(now).substr(0, 2), "TD");
    EXPECT_EQ(read(convert(now, "raw", tmp.path() + "/now.img")), read(img));
}

}  // namespace
