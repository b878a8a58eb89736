// What a real DOS emulator sees on the media the program reads and writes:
// DOSBox lists and copies out every file, and must find the same names,
// sizes, times and bytes as were put there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/dosbox.h"
#include "../support/shell.h"
#include "sample_run.h"

namespace {

using testing_support::q;
using testing_support::sh;

using namespace e2e;
using testing_support::DosboxEntry;
using testing_support::DosboxMount;
using testing_support::DosboxTree;

// A host tree as DOSBox must list it from an image that holds it with its
// times: 8.3 names in upper case, the time DOS packs (local, 2-second steps).
DosboxTree expected_tree(const fs::path& root) {
    DosboxTree t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename() == ".dos-label") continue;
        std::string rel = fs::relative(e.path(), root).generic_string();
        for (char& c : rel) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        DosboxEntry d;
        d.dir = e.is_directory();
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        std::tm tm{};
        ::localtime_r(&st.st_mtime, &tm);
        const auto date =
            static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
        const auto time =
            static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
        d.when = testing_support::dos_stamp(date, time);
        if (!d.dir) {
            d.bytes = slurp(e.path());
            d.size = d.bytes.size();
        }
        t[rel] = d;
    }
    return t;
}

// Directories' own times are those of their making, which the tools do not keep.
DosboxTree files_only(DosboxTree t) {
    for (auto& [path, e] : t)
        if (e.dir) e.when.clear();
    return t;
}

// DOSBox's DIR shows the entry's creation stamp, which mtools sets to the
// file's time but a copy made under DOS gets at the moment of copying (the
// write time it keeps is checked with mtools in the other image tests).
DosboxTree without_times(DosboxTree t) {
    for (auto& [path, e] : t) e.when.clear();
    return t;
}

class Dosbox : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = testing_support::dosbox_missing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (std::system("command -v mcopy >/dev/null") != 0) GTEST_SKIP() << "mtools is needed";
    }
    testing_support::TempDir tmp;
};

// Files that DOS tools trip over: an end-of-file byte and line ends in the
// middle, an empty file, one of exactly a cluster, one a byte longer, a
// subdirectory two levels down.
void small_tree(const testing_support::TempDir& tmp) {
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 256);
    tmp.write("tree/BIN.DAT", binary);
    tmp.write("tree/TEXT.TXT", "line\r\n\x1a after the end-of-file byte\r\n");
    tmp.write("tree/EMPTY", "");
    tmp.write("tree/SUB/CLUSTER.BIN", std::string(1024, 'c'));
    tmp.write("tree/SUB/DEEPER/ONEMORE.BIN", std::string(1025, 'd'));
    std::time_t t = 900000000;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path() + "/tree")) {
        t += 3600 + 62;
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ::utimensat(AT_FDCWD, e.path().c_str(), times, 0);
    }
}

// The runner itself, on images mtools made in every diskette geometry DOS reads.
TEST_F(Dosbox, ListsAndCopiesWhatMtoolsPutOnEachDisketteGeometry) {
    small_tree(tmp);
    const DosboxTree want = files_only(expected_tree(tmp.path() + "/tree"));
    struct Geometry {
        const char* name;
        const char* mformat;
    } geometries[] = {{"160K", "-f 160"},   {"180K", "-f 180"},
                      {"320K", "-f 320"},   {"360K", "-f 360"},
                      {"720K", "-f 720"},   {"1.2M", "-f 1200"},
                      {"1.44M", "-f 1440"}, {"1.68M", "-t 80 -h 2 -s 21"},
                      {"2.88M", "-f 2880"}};
    std::vector<DosboxMount> mounts;
    char letter = 'A';
    for (const Geometry& g : geometries) {
        const std::string image = tmp.path() + "/" + g.name + ".img";
        int rc = 0;
        std::string msg =
            sh(std::string("mformat -C ") + g.mformat + " -i " + q(image) + " ::", &rc);
        ASSERT_EQ(rc, 0) << g.name << ": " << msg;
        msg = sh("mcopy -s -m -i " + q(image) + " " + q(tmp.path() + "/tree") + "/* ::", &rc);
        ASSERT_EQ(rc, 0) << g.name << ": " << msg;
        mounts.push_back({letter++, image, DosboxMount::Kind::floppy});
    }
    const auto seen = testing_support::dosbox_trees(tmp.sub("run"), mounts);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        SCOPED_TRACE(geometries[i].name);
        const auto& listing = seen.at(mounts[i].letter);
        ASSERT_EQ(listing.error, "");
        EXPECT_EQ(files_only(listing.tree), want);
    }
}

// An image DOSBox cannot mount is told as such, not taken for an empty disk.
TEST_F(Dosbox, AnImageItCannotMountIsAnError) {
    tmp.write("junk.img", std::string(40 * 512, 'x'));
    const auto seen = testing_support::dosbox_tree(
        tmp.sub("run"), {'C', tmp.path() + "/junk.img", DosboxMount::Kind::hdd});
    EXPECT_NE(seen.error, "");
    EXPECT_TRUE(seen.tree.empty());
}

// Master mode writes each set of the English program onto a diskette of its
// own: onto empty images mtools made in every geometry, and onto new blank
// images of the two capacities the program formats beyond the common four.
// DOSBox finds on each what master mode puts on a diskette directory.
TEST_F(Dosbox, DiskettesMasterModeWroteInEachGeometry) {
    const fs::path sample = copy_sample(tmp);
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    fs::copy_file(SOURCE_DIR / "data/instkel.dat", fs::path(master) / "INSTKEL.DAT");
    auto make = [&](const std::string& list, const std::string& capacity, const std::string& keys) {
        std::vector<std::string> args = {"--drive",          "C:hdd:" + master, "--drive",
                                         "A:floppy:" + list, "--program",       "C:\\INSTALL.EXE"};
        if (!capacity.empty()) args.insert(args.end(), {"--capacity", "A:" + capacity});
        args.insert(args.end(), {"--", "-m"});
        return run_headless(tmp, args, keys);
    };
    const char* const onto_list = "3 2 Enter 3 insert:A:2 Enter 4 insert:A:3 Enter Esc Esc y\n";
    const char* const onto_new = "3 2 Enter 3 insert:A:new Enter 4 insert:A:new Enter Esc Esc y\n";
    const std::string dirs = tmp.path() + "/dirs";
    Result r = make(dirs + "/d1", "360K", onto_new);
    ASSERT_EQ(r.status, 0) << r.err << r.screen;

    struct Geometry {
        const char* name;
        const char* mformat;   // empty images made by mformat, or
        const char* capacity;  // new blank ones at this capacity
        std::uintmax_t bytes;
    } geometries[] = {
        {"160K", "-f 160", "", 163840},      {"180K", "-f 180", "", 184320},
        {"320K", "-f 320", "", 327680},      {"360K", "-f 360", "", 368640},
        {"720K", "-f 720", "", 737280},      {"1.2M", "-f 1200", "", 1228800},
        {"1.44M", "-f 1440", "", 1474560},   {"1.68M", "-t 80 -h 2 -s 21", "", 1720320},
        {"2.88M", "-f 2880", "", 2949120},   {"new-1.68M", "", "1.68M", 1720320},
        {"new-2.88M", "", "2.88M", 2949120},
    };
    std::vector<DosboxMount> mounts;
    std::vector<std::pair<std::string, std::string>> compared;  // image, directory of the same set
    char letter = 'A';
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(g.name);
        const std::string dir = tmp.sub(std::string("imgs-") + g.name);
        std::string list;
        for (int i = 1; i <= 3; ++i) {
            const std::string image = dir + "/d" + std::to_string(i) + ".img";
            if (*g.mformat) {
                int rc = 0;
                const std::string msg =
                    sh(std::string("mformat -C ") + g.mformat + " -i " + q(image) + " ::", &rc);
                ASSERT_EQ(rc, 0) << msg;
                list += (list.empty() ? "" : ",") + image;
            }
        }
        r = *g.mformat ? make(list, "", onto_list) : make(dir + "/d1.img", g.capacity, onto_new);
        ASSERT_EQ(r.status, 0) << r.err << r.screen;
        for (int i = 1; i <= 3; ++i) {
            const std::string image = dir + "/d" + std::to_string(i) + ".img";
            ASSERT_TRUE(fs::exists(image));
            EXPECT_EQ(fs::file_size(image), g.bytes) << image;
            int rc = 0;
            const std::string fsck = sh("fsck.fat -n " + q(image), &rc);
            EXPECT_EQ(rc, 0) << fsck;
            // Letters in turn (Y: takes DOSBox's output), each mounted on its own while it is read.
            mounts.push_back({letter, image, DosboxMount::Kind::floppy});
            letter = letter == 'X' ? 'A' : static_cast<char>(letter + 1);
            compared.emplace_back(image, dirs + "/d" + std::to_string(i));
        }
    }
    // Letters repeat past X: read in batches of distinct letters.
    for (std::size_t from = 0; from < mounts.size(); from += 24) {
        const std::vector<DosboxMount> batch(
            mounts.begin() + static_cast<std::ptrdiff_t>(from),
            mounts.begin() + static_cast<std::ptrdiff_t>(std::min(mounts.size(), from + 24)));
        const auto seen =
            testing_support::dosbox_trees(tmp.sub("run" + std::to_string(from)), batch);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto& [image, dir] = compared[from + i];
            SCOPED_TRACE(image);
            const auto& listing = seen.at(batch[i].letter);
            ASSERT_EQ(listing.error, "");
            EXPECT_EQ(without_times(listing.tree), without_times(expected_tree(dir)));
        }
    }
}

// An installation onto a new hard-disk image the launcher made: DOSBox
// mounts the image as it is (its geometry found from the file and the
// partition table) and finds the tree an installation onto a directory has.
TEST_F(Dosbox, AnInstallationOntoANewHardDiskImage) {
    const fs::path sample = copy_sample(tmp);
    const char* const keys = "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter\n";
    Result r = run_headless(tmp, machine(sample_diskettes(sample), tmp.sub("dir")), keys);
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    std::vector<std::string> args = machine(sample_diskettes(sample), tmp.path() + "/c.img");
    args.insert(args.end(), {"--capacity", "C:20M"});
    r = run_headless(tmp, args, keys);
    ASSERT_EQ(r.status, 3) << r.err << r.screen;

    const auto seen = testing_support::dosbox_tree(
        tmp.sub("run"), {'C', tmp.path() + "/c.img", DosboxMount::Kind::hdd});
    ASSERT_EQ(seen.error, "");
    EXPECT_EQ(without_times(seen.tree), without_times(expected_tree(tmp.path() + "/dir")));
}

}  // namespace
