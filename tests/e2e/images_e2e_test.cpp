// Diskettes and hard disks as FAT image files, through the built launcher:
// master mode onto new images and an installation from them, images made by
// mtools, hard-disk images made by mkfs.fat, and the images the launcher
// refuses. What the program writes is read back with mtools and must pass
// fsck.fat -n.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/shell.h"
#include "image_tools.h"
#include "pc/kernel/kernel.h"
#include "sample_run.h"

namespace {

using namespace e2e;

// Takes the label out of what mlabel prints: the text after the fixed lead, less its trailing
// newline and blanks. Output without that lead gives an empty string, so an unlabelled image fails
// a comparison with a label instead of raising an error.
std::string image_label(const std::string& image) {
    std::string out = sh("mlabel -s -i " + q(image) + " ::");
    const std::string lead = " Volume label is ";
    auto at = out.find(lead);
    if (at == std::string::npos) return "";
    std::string l = out.substr(at + lead.size());
    while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
    return l;
}

// The -n option makes fsck.fat check without repairing, so calling this leaves the image as it was
// and it can be repeated on the same file. The volume must start at byte 0 of the file; a
// partition has to be cut out first.
void expect_clean(const std::string& image) {
    int rc = 0;
    std::string out = sh("fsck.fat -n " + q(image), &rc);
    EXPECT_EQ(rc, 0) << out;
}

// Each test gets its own temporary directory with its own copy of the sample, so a test may change
// file times there without touching another's.
class Images : public ::testing::Test {
  protected:
    void SetUp() override {
        // One missing tool makes the whole && chain return nonzero, and the test is then skipped
        // before the sample is copied.
        if (std::system("command -v mcopy >/dev/null && command -v fsck.fat >/dev/null && command "
                        "-v sfdisk "
                        ">/dev/null") != 0)
            GTEST_SKIP() << "mtools, dosfstools and fdisk are needed";
        sample = copy_sample(tmp);
    }
    Result run(const std::vector<std::string>& args, const std::string& keys) {
        return run_headless(tmp, args, keys);
    }
    // Joins the images with commas, as in A:floppy:d1.img,d2.img. Their order matters: the keys
    // choose a diskette by its place in the list, as insert:A:2 does.
    std::string floppies(const std::vector<std::string>& images) {
        std::string list;
        for (const auto& i : images) list += (list.empty() ? "" : ",") + i;
        return "A:floppy:" + list;
    }
    testing_support::TempDir tmp;
    fs::path sample;
};

// Master mode onto 360K media: each set fits on one.
const char* const MASTER_KEYS = "3 2 Enter 3 insert:A:new Enter 4 insert:A:new Enter Esc Esc y\n";

// Runs master mode twice with the same keys, onto directories and then onto images, and uses the
// first result as the expectation for the second. The finished images then serve as the source of
// an installation, which shows that they can be read as well as compared.
TEST_F(Images, MasterModeOntoNewImagesMatchesDirectoriesAndInstalls) {
    const std::string master = tmp.sub("m");
    fs::copy(sample / "MASTKEL", fs::path(master) / "MASTKEL", fs::copy_options::recursive);
    fs::copy_file(SOURCE_DIR / "data/instkel.dat", fs::path(master) / "INSTKEL.DAT");
    // Only the first diskette is named here. The two insert:A:new keys bring in the others, which
    // the checks below expect beside it as d2 and d3. What follows the "--" is an argument for
    // INSTALL.EXE, not for the launcher.
    auto make = [&](const std::string& first) {
        return run({"--drive", "C:hdd:" + master, "--drive", "A:floppy:" + first, "--capacity",
                    "A:360K", "--program", "C:\\INSTALL.EXE", "--", "-m"},
                   MASTER_KEYS);
    };
    // The parent directory is made for the images alone; the directory run is handed dirs/d1 while
    // not even dirs exists.
    const std::string dirs = tmp.path() + "/dirs", imgs = tmp.path() + "/imgs";
    fs::create_directories(imgs);
    Result r = make(dirs + "/d1");
    ASSERT_EQ(r.status, 0) << r.err << r.screen;
    r = make(imgs + "/d1.img");
    ASSERT_EQ(r.status, 0) << r.err << r.screen;

    // In the order the keys write the sets, so labels[0] belongs to d1 and labels[2] to d3.
    const std::vector<std::string> labels = {"KELENGL_01#", "KELSHAR_01#", "LNGENGL_01#"};
    std::vector<std::string> set;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string n = "d" + std::to_string(i + 1);
        const std::string image = imgs + "/" + n + ".img";
        SCOPED_TRACE(image);
        set.push_back(image);
        // 2 sides of 40 tracks with 9 sectors of 512 bytes give 368640 bytes.
        ASSERT_EQ(fs::file_size(image), 368640u) << "a 360K diskette";
        expect_clean(image);
        EXPECT_EQ(image_label(image), labels[i]);
        EXPECT_EQ(slurp(dirs + "/" + n + "/.dos-label"), labels[i]);
        Times dir_times, image_times;
        // Copying the files out also fills image_times, so this has to come before CONTENTS is
        // erased from both maps.
        const Tree from_image = image_tree(image, tmp.path() + "/out/" + n, &image_times);
        EXPECT_EQ(from_image, read_tree(dirs + "/" + n, false));
        dir_times = read_times(dirs + "/" + n);
        // the contents file is written, not copied: its time is the run's own
        dir_times.erase("CONTENTS");
        image_times.erase("CONTENTS");
        EXPECT_EQ(image_times, dir_times);
    }
    // Three sets need three diskettes; a fourth image would mean that one was made without need.
    EXPECT_FALSE(fs::exists(imgs + "/d4.img"));

    // Two diskette changes instead of the three in INSTALL_KEYS, because this set has three
    // diskettes and the first is already in the drive.
    const Result installed = run({"--drive", floppies(set), "--drive", "C:hdd:" + tmp.sub("c")},
                                 "3 Enter y insert:A:2 Enter insert:A:3 Enter\n");
    // Status 3 alone does not prove success, since a run that stops on a full disk ends with it
    // too. The notice on the screen tells the two apart.
    ASSERT_EQ(installed.status, 3) << installed.err << installed.screen;
    EXPECT_NE(installed.screen.find(NOTICE), std::string::npos) << installed.screen;
    EXPECT_EQ(read_tree(tmp.path() + "/c/KEL", false), english_installation(sample));
    for (const auto& image : set) expect_clean(image);
}

TEST_F(Images, InstallationFromImagesThatMtoolsMade) {
    // Must come before the images are made, because mcopy -m takes over the times the files have
    // at that moment.
    distinct_times(sample / "diskettes");
    const std::vector<std::string> images = mtools_images(tmp.path(), sample);
    const Result r =
        run({"--drive", floppies(images), "--drive", "C:hdd:" + tmp.sub("c")}, INSTALL_KEYS);
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;
    const fs::path kel = tmp.path() + "/c/KEL";
    EXPECT_EQ(read_tree(kel, false), english_installation(sample));
    Times installed = read_times(kel);
    // The two files compared come from different diskettes, the first from kelengl-1 and the
    // second from lngengl-1, so times are checked across a diskette change.
    EXPECT_EQ(installed["KELREAD.EXE"],
              read_times(sample / "diskettes/kelengl-1/KEL")["KELREAD.EXE"]);
    EXPECT_EQ(installed["DICT/ENGLDICT.DAT"],
              read_times(sample / "diskettes/lngengl-1/KEL")["DICT/ENGLDICT.DAT"]);
    for (const auto& image : images) expect_clean(image);  // read, never written
}

// Every entry below a drive's root as DOS sees it through a search: its
// attributes, date and time, by its path.
using DosEntries = std::map<std::string, std::string>;
// Calls int21 in the test's own process, so the drive must have been mapped there first. Function
// 1Ah names the buffer for search results, 4Eh finds the first entry and 4Fh each further one.
// Subdirectories are gathered and entered only after the loop, because the recursive call points
// DOS at its own buffer and would break a search still going on.
void dos_entries(const std::string& dir, DosEntries& out) {
    std::uint8_t dta[128] = {};
    pc::Regs r;
    r.set_ah(0x1A);
    r.ds_dx = dta;
    pc::int21(r);
    std::vector<std::string> subdirs;
    const std::string pattern = dir + (dir.size() > 3 ? "\\*.*" : "*.*");
    pc::Regs f;
    f.set_ah(0x4E);
    // The bits are read-only 01, hidden 02, system 04, directory 10 and archive 20; the volume
    // label's 08 is left out.
    f.cx = 0x37;  // everything but the label
    f.ds_dx = const_cast<char*>(pattern.c_str());
    // The state of the search lives in dta, not in the registers, so a fresh Regs will do for each
    // further call. The carry flag ends the loop, also at once when nothing is found.
    for (pc::int21(f); !f.carry; f = pc::Regs{}, f.set_ah(0x4F), pc::int21(f)) {
        const std::string name(reinterpret_cast<const char*>(dta + 0x1E));
        if (name == "." || name == "..") continue;
        // Drops the drive and root, so that the same entry on C: and D: gets the same key:
        // KELREAD.EXE in C:\KEL becomes KEL/KELREAD.EXE.
        const std::string path = dir.substr(3) + (dir.size() > 3 ? "/" : "") + name;
        char seen[32];
        // The attribute comes first and fills exactly seven characters, as in "attr 20"; the
        // caller cuts there to ignore the stamps. The whole text has 27 characters and fits the
        // buffer. Date and time are stored low byte first.
        std::snprintf(seen, sizeof seen, "attr %02X date %04X time %04X", dta[0x15],
                      dta[0x18] | dta[0x19] << 8, dta[0x16] | dta[0x17] << 8);
        out[path] = seen;
        if (dta[0x15] & pc::dos_attr::DIRECTORY) subdirs.push_back(name);
    }
    for (const std::string& sub : subdirs)
        dos_entries(dir + (dir.size() > 3 ? "\\" : "") + sub, out);
}

// The program from the sample diskettes onto a FAT16 hard-disk image, with the
// volume at the start of the file or in an MBR partition: the same files,
// bytes and times as the same run onto a host directory.
TEST_F(Images, InstallationOntoAFat16HardDiskImage) {
    // Set before either run, so that both copy files with the same times.
    distinct_times(sample / "diskettes");
    tmp.write("dir/AUTOEXEC.BAT", "@ECHO OFF\r\n");
    const Result on_dir = run(machine(sample_diskettes(sample), tmp.path() + "/dir"), INSTALL_KEYS);
    ASSERT_EQ(on_dir.status, 3) << on_dir.err << on_dir.screen;
    const Tree dir_tree = read_tree(tmp.path() + "/dir", false);
    Times dir_times = read_times(tmp.path() + "/dir");
    for (const char* written : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "CONFIG.SYS", "KEL/CONFIG.DAT"})
        dir_times.erase(written);  // written by the run, at its own time
    ASSERT_TRUE(dir_tree.count("KEL/KELREAD.EXE"));

    struct Case {
        const char* what;
        bool partitioned;
    } cases[] = {{"unpartitioned", false}, {"partitioned", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = tmp.path() + "/" + c.what + ".img";
        // One disk under three names: image is what the launcher gets, mtools_image adds the
        // partition's offset for mtools, and volume is the file fsck.fat reads.
        std::string mtools_image = image, volume = image;
        int rc = 0;
        if (c.partitioned) {
            // Sector 2048 of 512 bytes is byte 1048576, which is the 1M in the mtools name and the
            // single block dd skips below; these have to change together. The volume is 9216
            // blocks of 1K, 9M, and stays inside the partition.
            sh("truncate -s 20M " + q(image) +
                   " && echo 'start=2048, type=06, bootable' | sfdisk -q " + q(image) +
                   " && mkfs.fat -F 16 --offset 2048 " + q(image) + " 9216",
               &rc);
            mtools_image = image + "@@1M";
            volume = image + ".volume";
        } else {
            sh("mkfs.fat -C -F 16 " + q(image) + " 16384", &rc);
        }
        ASSERT_EQ(rc, 0);
        // The backup left by the directory run becomes the image's AUTOEXEC.BAT, so both
        // installations start from the same file.
        sh("mcopy -i " + q(mtools_image) + " " + q(tmp.path() + "/dir/AUTOEXEC.BAK") +
               " ::AUTOEXEC.BAT",
           &rc);
        ASSERT_EQ(rc, 0);

        const Result r = run(machine(sample_diskettes(sample), image), INSTALL_KEYS);
        ASSERT_EQ(r.status, 3) << r.err << r.screen;
        EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;

        Times times;
        // The name already carries its @@1M where needed, so the offset argument is left at zero.
        const Tree disk = image_tree(mtools_image, tmp.path() + "/out-" + c.what, &times);
        EXPECT_EQ(disk, dir_tree);
        for (const auto& [path, time] : dir_times) EXPECT_EQ(times[path], time) << path;
        Tree kel;
        for (const auto& [path, bytes] : disk)
            if (path.starts_with("KEL/")) kel[path.substr(4)] = bytes;
        EXPECT_EQ(kel, english_installation(sample));
        // As DOS sees both: the same attributes (each file DOS wrote marked
        // archive, the directories not), and the same times but for the files
        // and directories the run made at its own.
        pc::machine_reset();
        // The launcher has ended by now; both results are mapped here because dos_entries asks
        // this process's DOS.
        pc::map_hdd('C', tmp.path() + "/dir", std::nullopt);
        pc::map_hdd('D', image, std::nullopt);
        DosEntries on_dir_dos, on_image_dos;
        dos_entries("C:\\", on_dir_dos);
        dos_entries("D:\\", on_image_dos);
        pc::machine_reset();
        // Directories are cut as well, since read_times records regular files only.
        for (auto* entries : {&on_dir_dos, &on_image_dos})
            for (auto& [path, seen] : *entries)
                if (!dir_times.count(path)) seen.resize(7);  // made by the run: its attributes only
        EXPECT_EQ(on_image_dos, on_dir_dos);
        // Fixed values, because the comparison above would also pass if both sides were wrong in
        // the same way.
        EXPECT_EQ(on_dir_dos["KEL/KELREAD.EXE"].substr(0, 7), "attr 20");
        EXPECT_EQ(on_dir_dos["KEL/DRV"].substr(0, 7), "attr 10");
        if (c.partitioned)
            sh("dd if=" + q(image) + " of=" + q(volume) + " bs=1M skip=1 status=none");
        expect_clean(volume);
    }
}

// A hard-disk image that fills up: the message, a clean image, and the file
// that did not fit kept as far as it went.
TEST_F(Images, AFullHardDiskImageStopsTheInstallationAndStaysClean) {
    const std::string image = tmp.path() + "/small.img";
    int rc = 0;
    // The 30K filler takes 15 of the clusters, leaving 24, or 48K, for the installation.
    sh("mkfs.fat -C " + q(image) + " 100", &rc);  // FAT12, 39 clusters of 2K
    ASSERT_EQ(rc, 0);
    tmp.write("filler",
              std::string(30 * 1024, 'f'));  // leaves room for the program set and part of the font
    sh("mcopy -i " + q(image) + " " + q(tmp.path() + "/filler") + " ::FILLER.BIN", &rc);
    ASSERT_EQ(rc, 0);
    // The keys end with the second diskette, where the font that no longer fits is copied.
    const Result r = run(machine(sample_diskettes(sample), image), "3 Enter y insert:A:2 Enter\n");
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_NE(r.screen.find("The destination disk is full."), std::string::npos) << r.screen;
    expect_clean(image);
    const Tree disk = image_tree(image, tmp.path() + "/out");
    EXPECT_EQ(disk.at("KEL/KELREAD.EXE"), english_installation(sample).at("KELREAD.EXE"));
    const std::string part = slurp(sample / "diskettes/kelshar-1/KEL/FONTS/KELOCR.FNT");
    const std::string font = disk.at("KEL/FONTS/KELOCR.FNT");
    // Between empty and complete, and equal to the start of the original: the copy broke off
    // midway without damaging what was written.
    EXPECT_GT(font.size(), 0u);
    EXPECT_LT(font.size(), part.size());
    EXPECT_EQ(part.compare(0, font.size(), font), 0);
    // The space before the 0 keeps a larger number that merely ends in 0 from matching.
    EXPECT_NE(sh("mdir -i " + q(image) + " ::").find(" 0 bytes free"), std::string::npos)
        << "filled to the last cluster";
}

TEST_F(Images, UnusableImagesAreUsageErrorsNamingTheFile) {
    const std::string fat32 = tmp.path() + "/fat32.img", junk = tmp.path() + "/junk.img",
                      floppy = tmp.path() + "/f.img", missing = tmp.path() + "/missing.img";
    int rc = 0;
    sh("mkfs.fat -C -F 32 " + q(fat32) + " 65536", &rc);
    ASSERT_EQ(rc, 0);
    tmp.write("junk.img", std::string(4096, 'x'));
    sh("mformat -C -f 1440 -i " + q(floppy) + " ::", &rc);
    // Each case pairs arguments with a text the error must contain. The third puts a good diskette
    // before the bad one, so an image further down the list must be checked at launch too, and
    // named.
    struct Case {
        std::vector<std::string> args;
        std::string named;
    } cases[] = {
        {{"--drive", "C:hdd:" + fat32}, "FAT32"},
        {{"--drive", "C:hdd:" + junk}, "no usable boot sector"},
        {{"--drive", "A:floppy:" + floppy + "," + junk}, junk},
        {{"--drive", "C:hdd:" + missing}, missing},
        {{"--drive", "A:floppy:" + floppy, "--capacity", "A:32768"}, "byte count"},
        {{"--drive", "A:floppy:" + missing, "--capacity", "A:32768"}, missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result r = run_headless(tmp, c.args, "Esc\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // A refusal goes to standard error alone.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Images, AnImageAnotherProgramHoldsIsAUsageErrorAtLaunch) {
    const std::string floppy = tmp.path() + "/f.img", disk = tmp.path() + "/hd.img";
    int rc = 0;
    sh("mformat -C -f 1440 -i " + q(floppy) + " :: && mkfs.fat -C -F 16 " + q(disk) + " 20480",
       &rc);
    ASSERT_EQ(rc, 0);
    // the two conventions other programs lock files by
    auto by_flock = [](int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; };
    // The zeroed l_start and l_len make the lock cover the whole file. Such a lock belongs to the
    // process, and closing any descriptor of the file in this process drops it, so the image must
    // not be opened and closed here before the launcher has run.
    auto by_fcntl = [](int fd) {
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        return ::fcntl(fd, F_SETLK, &lk) == 0;
    };
    struct Case {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers.
        bool (*lock)(int);
        std::string image;
        std::vector<std::string> args;
    } cases[] = {
        {"flock on a diskette", by_flock, floppy, {"--drive", "A:floppy:" + floppy}},
        {"fcntl on a diskette", by_fcntl, floppy, {"--drive", "A:floppy:" + floppy}},
        {"flock on a hard disk", by_flock, disk, {"--drive", "C:hdd:" + disk}},
        {"fcntl on a hard disk", by_fcntl, disk, {"--drive", "C:hdd:" + disk}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A write lock through fcntl needs a descriptor open for writing. Close-on-exec keeps the
        // launcher from inheriting the descriptor, so closing it here releases the image for the
        // next case.
        const int fd = ::open(c.image.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(c.lock(fd));
        const Result r = run_headless(tmp, c.args, "Esc\n");
        ::close(fd);  // drops either lock
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("image " + c.image + " is in use by another program"),
                  std::string::npos)
            << r.err;
    }
}

}  // namespace
