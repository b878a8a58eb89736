// Sets of diskette images in archives: which members a set stands for, in
// which order, and archives that are damaged or are none.
#include "pc/media/archive_set.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../../support/temp_dir.h"

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// An archive written by libarchive itself in a format and compression.
void write_archive(const std::string& path, const char* format, const char* filter,
                   const Members& members) {
    archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_by_name(a, format), ARCHIVE_OK);
    if (filter) {
        ASSERT_EQ(archive_write_add_filter_by_name(a, filter), ARCHIVE_OK);
    }
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, bytes] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_size(e, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        ASSERT_EQ(archive_write_data(a, bytes.data(), bytes.size()),
                  static_cast<la_ssize_t>(bytes.size()));
        archive_entry_free(e);
    }
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

// The test's notion of a disk image: a member whose bytes start with "IMG".
bool starts_img(const std::string&, const std::vector<std::uint8_t>& b) {
    return b.size() >= 3 && b[0] == 'I' && b[1] == 'M' && b[2] == 'G';
}

TEST(ArchiveSet, StandsForItsImagesInNameOrderInEveryFormat) {
    testing_support::TempDir tmp;
    const Members members = {
        {"set/disk2.img", "IMG two"},
        {"readme.txt", "not a diskette"},
        {"set/disk10.img", "IMG ten"},
        {"DISK1.IMG", std::string("IMG one") + std::string(100000, '\1')},
    };
    const std::vector<std::string> want = {"DISK1.IMG", "set/disk10.img", "set/disk2.img"};
    struct Format {
        const char* file;
        const char* format;
        const char* filter;
    } formats[] = {{"s.zip", "zip", nullptr},
                   {"s.7z", "7zip", nullptr},
                   {"s.tar.gz", "pax", "gzip"},
                   {"s.tar.xz", "ustar", "xz"}};
    for (const Format& f : formats) {
        SCOPED_TRACE(f.file);
        const std::string path = tmp.path() + "/" + f.file;
        write_archive(path, f.format, f.filter, members);
        EXPECT_TRUE(pc::media::is_archive(path));
        std::vector<std::string> got;
        std::string why;
        ASSERT_TRUE(pc::media::archive_image_members(path, starts_img, got, why)) << why;
        EXPECT_EQ(got, want);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(pc::media::read_archive_member(path, "DISK1.IMG", bytes, why)) << why;
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), members[3].second);
        EXPECT_FALSE(pc::media::read_archive_member(path, "disk1.img", bytes, why));
        EXPECT_NE(why.find("no member disk1.img"), std::string::npos) << why;

        std::string archive, member;
        ASSERT_TRUE(pc::media::split_member_path(pc::media::member_path(path, "set/disk2.img"),
                                                 archive, member));
        EXPECT_EQ(archive, path);
        EXPECT_EQ(member, "set/disk2.img");
    }
}

TEST(ArchiveSet, FilesThatAreNoArchivesAndDamagedOnes) {
    testing_support::TempDir tmp;
    // what a drive's sources hold besides archives: raw images (a FAT boot
    // sector, or zeros at the start), ImageDisk text headers, directories
    std::string fat(1024, '\0');
    fat.replace(0, 3, "\xEB\x3C\x90");
    tmp.write("fat.img", fat);
    tmp.write("zeros.img", std::string(4096, '\0'));
    tmp.write("d.imd", "IMD 1.18: 01/01/1990 00:00:00\r\nset 1\x1a");
    tmp.sub("dir");
    for (const char* name : {"fat.img", "zeros.img", "d.imd", "dir", "missing"}) {
        EXPECT_FALSE(pc::media::is_archive(tmp.path() + "/" + name)) << name;
        std::string a, m;
        EXPECT_FALSE(pc::media::split_member_path(tmp.path() + "/" + name + "/x.img", a, m))
            << name;
    }

    const std::string zip = tmp.path() + "/s.zip";
    write_archive(zip, "zip", nullptr,
                  {{"a.img", "IMG a" + std::string(5000, 'a')}, {"b.img", "IMG b"}});
    std::string bytes = tmp.read("s.zip");
    std::vector<std::string> got;
    std::string why;
    // a member's data damaged: its check fails, and the set with it
    std::string damaged = bytes;
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                           << 8;
    };
    damaged[30 + u16(26) + u16(28) + 5] ^=
        0x55;  // past the first local header's name and extra fields
    tmp.write("damaged.zip", damaged);
    EXPECT_FALSE(
        pc::media::archive_image_members(tmp.path() + "/damaged.zip", starts_img, got, why));
    EXPECT_NE(why.find("a.img"), std::string::npos) << why;
    // cut short: whatever libarchive makes of it, no crash and no member made up
    for (std::size_t cut : {std::size_t{10}, bytes.size() / 2, bytes.size() - 10}) {
        tmp.write("cut.zip", bytes.substr(0, cut));
        if (pc::media::archive_image_members(tmp.path() + "/cut.zip", starts_img, got, why)) {
            for (const auto& name : got) EXPECT_TRUE(name == "a.img" || name == "b.img") << name;
        }
    }
}

TEST(ArchiveSet, AMemberIsWriteProtected) {
    auto s = pc::media::make_read_only_store({'a', 'b', 'c'});
    char buf[3];
    EXPECT_FALSE(s->writable());
    EXPECT_EQ(s->write(0, "x", 1), 19);
    ASSERT_EQ(s->read(0, buf, 3), 0);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_NE(s->read(1, buf, 3), 0);
    EXPECT_EQ(s->flush(), 0);
}

}  // namespace
