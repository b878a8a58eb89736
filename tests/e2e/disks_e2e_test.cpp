// What a DOS user holds besides image files, through the built launcher:
// emulators' hard-disk files (VHD, qcow2, VMDK, VDI) served by qemu-nbd, real
// drives (loop devices here) and new hard-disk images made at launch. An
// installation onto each gives the same tree, bytes and times as onto a host
// directory; the files stay clean for the host's tools; the launcher's check
// says what it found when it refuses one.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/shell.h"
#include "image_tools.h"
#include "pc/media/hdd_format.h"
#include "sample_run.h"

namespace {

using namespace e2e;

// The FAT tools told not to doubt geometries, with what every command of `cmd` says on standard
// error.

constexpr std::uint64_t PARTITION_AT = 63 * 512;  // where a new image's volume starts

// fsck.fat's verdict on the volume at `offset`, empty when clean.
std::string fsck(const std::string& image, std::uint64_t offset) {
    const std::string volume = image + ".volume";
    int rc = 0;
    sh("dd if=" + q(image) + " of=" + q(volume) + " bs=512 skip=" + std::to_string(offset / 512) +
       " conv=sparse status=none");
    const std::string out = sh("fsck.fat -n " + q(volume), &rc);
    fs::remove(volume);
    return rc == 0 ? std::string{} : out;
}

// How many qemu-nbd processes serve `image` now.
int servers_of(const std::string& image) {
    int n = 0;
    DIR* d = ::opendir("/proc");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string cmdline = slurp(fs::path("/proc") / e->d_name / "cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        if (cmdline.find("qemu-nbd") != std::string::npos &&
            cmdline.find(image) != std::string::npos)
            ++n;
    }
    if (d) ::closedir(d);
    return n;
}

class Disks : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v mcopy >/dev/null && command -v fsck.fat >/dev/null && command "
                        "-v sfdisk "
                        ">/dev/null") != 0)
            GTEST_SKIP() << "mtools, dosfstools and fdisk are needed";
        sample = copy_sample(tmp);
        distinct_times(sample / "diskettes");
    }
    Result run(const std::vector<std::string>& args, const std::string& keys = INSTALL_KEYS) {
        return run_headless(tmp, args, keys);
    }
    // The installation onto a host directory that the others must equal: its
    // tree, and the times of the files it copied (those it wrote have the run's own).
    void install_onto_directory(bool with_autoexec = true) {
        if (with_autoexec)
            tmp.write("dir/AUTOEXEC.BAT", "@ECHO OFF\r\n");
        else
            tmp.sub("dir");
        const Result r = run(machine(sample_diskettes(sample), tmp.path() + "/dir"));
        ASSERT_EQ(r.status, 3) << r.err << r.screen;
        dir_tree = read_tree(tmp.path() + "/dir", false);
        dir_times = read_times(tmp.path() + "/dir");
        for (const char* written : {"AUTOEXEC.BAT", "AUTOEXEC.BAK", "CONFIG.SYS", "KEL/CONFIG.DAT"})
            dir_times.erase(written);
        ASSERT_TRUE(dir_tree.count("KEL/KELREAD.EXE"));
    }
    // A raw FAT16 hard-disk image with the directory's AUTOEXEC.BAT on it, its volume in
    // partition 1.
    std::string raw_disk(const std::string& name) {
        const std::string image = tmp.path() + "/" + name;
        int rc = 0;
        const std::string msg = sh("truncate -s 20M " + q(image) +
                                       " && echo 'start=2048, type=06, bootable' | sfdisk -q " +
                                       q(image) + " && mkfs.fat -F 16 --offset 2048 " + q(image) +
                                       " 9216 && mcopy -i " + q(image + "@@1M") + " " +
                                       q(tmp.path() + "/dir/AUTOEXEC.BAK") + " ::AUTOEXEC.BAT",
                                   &rc);
        EXPECT_EQ(rc, 0) << msg;
        return image;
    }
    void expect_same_as_directory(const std::string& raw, std::uint64_t offset,
                                  const std::string& what) {
        Times times;
        EXPECT_EQ(image_tree(raw, tmp.path() + "/out-" + what, &times, offset), dir_tree);
        for (const auto& [path, time] : dir_times) EXPECT_EQ(times[path], time) << path;
        EXPECT_EQ(fsck(raw, offset), "");
    }

    testing_support::TempDir tmp;
    fs::path sample;
    Tree dir_tree;
    Times dir_times;
};

TEST_F(Disks, InstallationOntoEmulatorDisksEqualsOneOntoADirectory) {
    if (std::system("command -v qemu-img >/dev/null && command -v qemu-nbd >/dev/null") != 0)
        GTEST_SKIP() << "qemu-utils is needed";
    install_onto_directory();
    const std::string raw = raw_disk("disk.raw");
    struct Case {
        const char* convert;  // qemu-img convert -O
        const char* fmt;      // and -f to read it back
        const char* name;
    } cases[] = {
        {"qcow2", "qcow2", "qcow2"},
        {"vpc -o subformat=dynamic", "vpc", "dynamic.vhd"},
        {"vpc -o subformat=fixed", "vpc", "fixed.vhd"},
        {"vmdk", "vmdk", "vmdk"},
        {"vdi", "vdi", "vdi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string disk = tmp.path() + "/disk." + c.name;
        int rc = 0;
        std::string msg = sh(
            std::string("qemu-img convert -f raw -O ") + c.convert + " " + q(raw) + " " + q(disk),
            &rc);
        ASSERT_EQ(rc, 0) << msg;
        const Result r = run(machine(sample_diskettes(sample), disk));
        ASSERT_EQ(r.status, 3) << r.err << r.screen;
        EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;
        EXPECT_EQ(servers_of(disk), 0) << "the server ends with the launcher";
        // Clean for qemu's own checker, which also needs the file unlocked (VHD has none).
        msg = sh("qemu-img check " + q(disk), &rc);
        if (msg.find("does not support checks") == std::string::npos) {
            EXPECT_EQ(rc, 0) << msg;
        }
        const std::string back = disk + ".raw";
        msg = sh("qemu-img convert -f " + std::string(c.fmt) + " -O raw " + q(disk) + " " + q(back),
                 &rc);
        ASSERT_EQ(rc, 0) << msg;
        expect_same_as_directory(back, 1 << 20, c.name);
    }
}

TEST_F(Disks, TheServerEndsWithTheLauncherHoweverItEnds) {
    if (std::system("command -v qemu-img >/dev/null && command -v qemu-nbd >/dev/null") != 0)
        GTEST_SKIP() << "qemu-utils is needed";
    tmp.write("dir/AUTOEXEC.BAK", "@ECHO OFF\r\n");
    const std::string disk = tmp.path() + "/disk.qcow2";
    int rc = 0;
    std::string msg =
        sh("qemu-img convert -f raw -O qcow2 " + q(raw_disk("disk.raw")) + " " + q(disk), &rc);
    ASSERT_EQ(rc, 0) << msg;
    // Refused after the check started the server.
    const Result refused = run({"--drive", "C:hdd:" + disk, "--program", "D:\\X.EXE"}, "Esc\n");
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(servers_of(disk), 0);
    msg = sh("qemu-img check " + q(disk), &rc);
    EXPECT_EQ(rc, 0) << msg;

    // Killed while it runs.
    testing_support::LauncherOptions o;
    o.pseudo_terminal = true;
    o.kill_when_drawn = "Main Menu";
    o.env = {"TERM=xterm"};
    const auto r = testing_support::run_launcher(tmp, machine(sample_diskettes(sample), disk), o);
    EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
    // The server is told by the kernel that its launcher is gone.
    for (int i = 0; i < 500 && servers_of(disk) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(servers_of(disk), 0);
    msg = sh("qemu-img check " + q(disk), &rc);
    EXPECT_EQ(rc, 0) << msg;
}

TEST_F(Disks, ANewHardDiskImageIsMadeAtLaunchAndTakesTheInstallation) {
    install_onto_directory(false);
    fs::create_directories(tmp.path() + "/new");
    const std::string image = tmp.path() + "/new/c.img";
    std::vector<std::string> args = machine(sample_diskettes(sample), image);
    Result r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--capacity C:64M"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(image));

    args.insert(args.end(), {"--capacity", "C:20M"});
    r = run(args);
    ASSERT_EQ(r.status, 3) << r.err << r.screen;
    EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;
    EXPECT_EQ(fs::file_size(image), pc::media::hdd_geometry(20 << 20).total_sectors() * 512);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path() + "/new")) ++entries;
    EXPECT_EQ(entries, 1u) << "nothing but the image";
    int rc = 0;
    const std::string table = sh("sfdisk -d " + q(image), &rc);
    EXPECT_EQ(rc, 0) << table;
    EXPECT_NE(table.find("start=          63"), std::string::npos) << table;
    expect_same_as_directory(image, PARTITION_AT, "new");

    // Made once: a capacity for it now is an error, and without one it is taken as it is.
    r = run(args, "Esc\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a capacity is for a new hard-disk image"), std::string::npos) << r.err;
    args.resize(args.size() - 2);
    r = run(args, "Esc Esc y\n");
    EXPECT_NE(r.status, 2) << r.err;
}

// Loop devices stand for a USB floppy drive and a CF card.
class Loop {
  public:
    explicit Loop(const std::string& file) {
        int rc = 0;
        std::string out =
            testing_support::run_command("losetup --find --show " + q(file) + " 2>&1", &rc);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        (rc == 0 && out.starts_with("/dev/") ? device : error) = out;
    }
    ~Loop() {
        if (!device.empty()) testing_support::run_command("losetup -d " + q(device) + " 2>&1");
    }
    std::string device, error;
};

TEST_F(Disks, InstallationFromAndOntoRealDrives) {
    install_onto_directory();
    std::vector<std::unique_ptr<Loop>> floppies;
    std::string list;
    for (const std::string& image : mtools_images(tmp.path(), sample)) {
        floppies.push_back(std::make_unique<Loop>(image));
        if (floppies.back()->device.empty())
            GTEST_SKIP() << "no loop device can be made here: " << floppies.back()->error;
        list += (list.empty() ? "" : ",") + floppies.back()->device;
    }
    const std::string raw = raw_disk("disk.raw");
    {
        Loop hdd(raw);
        ASSERT_FALSE(hdd.device.empty()) << hdd.error;
        const Result r = run({"--drive", "A:floppy:" + list, "--drive", "C:hdd:" + hdd.device});
        ASSERT_EQ(r.status, 3) << r.err << r.screen;
        EXPECT_NE(r.screen.find(NOTICE), std::string::npos) << r.screen;

        // Held by another program (as a mounted file system holds it): refused, and named.
        const int held = ::open(hdd.device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        ASSERT_GE(held, 0);
        const Result busy =
            run({"--drive", "A:floppy:" + list, "--drive", "C:hdd:" + hdd.device}, "Esc\n");
        ::close(held);
        EXPECT_EQ(busy.status, 2);
        EXPECT_NE(busy.err.find("device " + hdd.device + ": device is in use"), std::string::npos)
            << busy.err;
        // A hard disk is no diskette.
        const Result floppy = run({"--drive", "A:floppy:" + hdd.device}, "Esc\n");
        EXPECT_EQ(floppy.status, 2);
        EXPECT_NE(floppy.err.find("is no diskette"), std::string::npos) << floppy.err;
    }
    // A new blank medium in a real drive is made by no one: nothing appears among the devices.
    const auto files_in_dev = [] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("/dev"))
            if (e.is_regular_file()) names.push_back(e.path().string());
        return names;
    };
    const auto before = files_in_dev();
    const Result r =
        run({"--drive", "A:floppy:" + floppies[0]->device, "--drive", "C:hdd:" + tmp.sub("c")},
            "insert:A:new Esc y\n");
    EXPECT_NE(r.status, 2) << r.err;
    EXPECT_EQ(files_in_dev(), before);
    expect_same_as_directory(raw, 1 << 20, "loop");
}

TEST_F(Disks, RefusedDisksSayWhatTheyAre) {
    if (std::system("command -v qemu-img >/dev/null") != 0) GTEST_SKIP() << "qemu-utils is needed";
    const std::string blank = tmp.path() + "/blank.qcow2", junk = tmp.path() + "/junk.img";
    int rc = 0;
    sh("qemu-img create -f qcow2 " + q(blank) + " 20M", &rc);
    ASSERT_EQ(rc, 0);
    tmp.write("junk.img", std::string(4096, 'x'));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string named;
    } cases[] = {
        {{"--drive", "C:hdd:" + blank}, {}, "image " + blank + " (qcow2): no usable boot sector"},
        {{"--drive", "C:hdd:" + blank}, {"PATH=" + tmp.path()}, "(Debian package qemu-utils)"},
        {{"--drive", "C:hdd:" + junk},
         {},
         "neither a raw disk image nor a VHD, qcow2, VMDK or VDI file"},
        {{"--drive", "C:hdd:" + tmp.path() + "/new.img", "--capacity", "C:2048M"},
         {},
         "1M to 2047M"},
        {{"--drive", "C:hdd:" + tmp.path() + "/new.img", "--capacity", "C:1000000"},
         {},
         "1M to 2047M"},
        {{"--drive", "C:hdd:" + tmp.path() + "/no/dir/new.img", "--capacity", "C:2M"},
         {},
         "cannot make"},
        {{"--drive", "C:hdd:" + tmp.path() + "/new.img", "--capacity", "C:2M", "--program",
          "D:\\X.EXE"},
         {},
         "drive D: is not mapped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        testing_support::LauncherOptions o;
        o.env = c.env;
        const auto r = testing_support::run_launcher(tmp, c.args, o);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tmp.path() + "/new.img")) << "made only once every check passed";
    }
}

}  // namespace
