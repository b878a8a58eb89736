// What a real DOS emulator sees on the media the program reads and writes:
// DOSBox lists and copies out every file, and must find the same names,
// sizes, times and bytes as were put there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/dosbox.h"
#include "../support/shell.h"
#include "sample_run.h"

namespace {

using namespace e2e;
using testing_support::DosboxEntry;
using testing_support::DosboxMount;
using testing_support::DosboxTree;

std::string sh(const std::string& cmd, int* rc = nullptr) {
    return testing_support::shell(cmd + " 2>&1", rc);
}
std::string q(const std::string& s) {
    return testing_support::sh_quote(s);
}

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

}  // namespace
