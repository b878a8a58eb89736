// Emulators' disk files through qemu-nbd: each format known by its content,
// its bytes read and written over NBD, every write in the file's own format
// before it returns (another program reads it back while the server runs),
// the server gone and the file clean once the store is closed, and the
// refusals: no qemu-nbd, a file another program serves, a damaged file.
#include "pc/media/nbd_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../support/host_files.h"
#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/dos_types.h"

namespace {

using testing_support::run_command;

using testing_support::q;
using testing_support::sh;

struct Format {
    const char* convert;  // qemu-img convert's -O and -o
    const char* name;     // what detection must say
};
const Format FORMATS[] = {
    {"qcow2", "qcow2"},
    {"vpc -o subformat=dynamic,force_size=on", "VHD (dynamic)"},
    {"vpc -o subformat=fixed,force_size=on", "VHD (fixed)"},
    {"vmdk", "VMDK"},
    {"vdi", "VDI"},
};

// The qemu-nbd processes that are children of this one.
int server_children() {
    int n = 0;
    const std::string me = std::to_string(::getpid());
    DIR* d = ::opendir("/proc");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat =
            testing_support::slurp("/proc/" + std::string(e->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (stat.find("(qemu-nbd)") == std::string::npos || close == std::string::npos) continue;
        // pid (comm) state ppid ...
        const std::string rest = stat.substr(close + 4);
        if (rest.substr(0, rest.find(' ')) == me) ++n;
    }
    if (d) ::closedir(d);
    return n;
}

class NbdStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!pc::media::nbd_server_missing().empty() ||
            std::system("command -v qemu-img >/dev/null") != 0)
            GTEST_SKIP() << "qemu-nbd and qemu-img (qemu-utils) are needed";
        raw = tmp.path() + "/disk.raw";
        // A pattern that differs from sector to sector, and a hole that the formats leave
        // unallocated.
        std::string bytes;
        for (int i = 0; i < 4 * 1024 * 1024 / 16; ++i) {
            char line[17];
            std::snprintf(line, sizeof line, "%015d\n", i);
            bytes += line;
        }
        bytes.resize(8 * 1024 * 1024, '\0');
        tmp.write("disk.raw", bytes);
        raw_bytes = bytes;
    }
    std::string convert(const Format& f, const std::string& name) {
        const std::string out = tmp.path() + "/" + name;
        int rc = 0;
        const std::string msg =
            sh(std::string("qemu-img convert -f raw -O ") + f.convert + " " + q(raw) + " " + q(out),
               &rc);
        EXPECT_EQ(rc, 0) << msg;
        return out;
    }
    // The disk as qemu-img reads it: shared with a running server (-U).
    std::string as_raw(const std::string& image, const std::string& fmt) {
        const std::string out = image + ".out";
        int rc = 0;
        const std::string msg =
            sh("qemu-img convert -U -f " + fmt + " -O raw " + q(image) + " " + q(out), &rc);
        EXPECT_EQ(rc, 0) << msg;
        return testing_support::slurp(out);
    }
    // qemu-img check's complaint, empty when it finds the file clean (VHD has no checker).
    // Without -U it also needs the file unlocked.
    std::string check(const std::string& image, bool shared) {
        const std::string u = shared ? "-U " : "";
        int rc = 0;
        std::string out = sh("qemu-img check " + u + q(image), &rc);
        if (out.find("does not support checks") != std::string::npos)
            out = sh("qemu-img info " + u + q(image), &rc);
        return rc == 0 ? std::string{} : out;
    }
    std::optional<pc::media::DiskFormat> detect(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto f = pc::media::detect_disk_format(fd);
        ::close(fd);
        return f;
    }
    testing_support::TempDir tmp;
    std::string raw, raw_bytes;
};

TEST_F(NbdStore, EachFormatIsKnownByContentAndARawImageIsNone) {
    for (const Format& f : FORMATS) {
        SCOPED_TRACE(f.convert);
        // A name that says nothing of the format.
        const auto found = detect(convert(f, "disk.img"));
        ASSERT_TRUE(found);
        EXPECT_STREQ(found->name, f.name);
    }
    EXPECT_FALSE(detect(raw));
    tmp.write("short.img", "QFI");
    EXPECT_FALSE(detect(tmp.path() + "/short.img"));
}

TEST_F(NbdStore, WritesAreInTheFileBeforeTheyReturnAndTheServerEndsWithTheStore) {
    for (const Format& f : FORMATS) {
        SCOPED_TRACE(f.convert);
        const std::string image = convert(f, "disk.img");
        const auto format = detect(image);
        ASSERT_TRUE(format);
        std::string why;
        auto store = pc::media::open_nbd_image(image, *format, true, why);
        ASSERT_TRUE(store) << why;
        EXPECT_EQ(server_children(), 1);
        ASSERT_EQ(store->size(), raw_bytes.size());
        EXPECT_TRUE(store->writable());
        std::string back(raw_bytes.size(), '\0');
        ASSERT_EQ(store->read(0, back.data(), back.size()), 0);
        EXPECT_TRUE(back == raw_bytes) << "the disk reads as the raw image it was made from";

        // Over written sectors, and into the hole, where the format must allocate.
        std::string expect = raw_bytes;
        const std::pair<std::uint64_t, std::string> writes[] = {
            {512, std::string(1024, 'a')}, {6 * 1024 * 1024 + 7, std::string(70000, 'b')}};
        for (const auto& [off, bytes] : writes) {
            ASSERT_EQ(store->write(off, bytes.data(), bytes.size()), 0);
            expect.replace(off, bytes.size(), bytes);
        }
        EXPECT_EQ(check(image, true), "") << "clean while the server runs";
        EXPECT_TRUE(as_raw(image, format->qemu_name) == expect) << "written into the file itself";

        char c = 0;
        EXPECT_NE(store->read(raw_bytes.size() - 1, &c, 2), 0) << "reads past the end fail";
        EXPECT_NE(store->write(raw_bytes.size(), &c, 1), 0) << "the disk does not grow";
        EXPECT_NE(store->extend(raw_bytes.size() + 512), 0);
        EXPECT_EQ(store->flush(), 0);
        store.reset();
        EXPECT_EQ(server_children(), 0);
        EXPECT_EQ(check(image, false), "") << "clean, and no longer locked by a server";
        EXPECT_TRUE(as_raw(image, format->qemu_name) == expect);
    }
}

TEST_F(NbdStore, AReadOnlyDiskRefusesWrites) {
    const std::string image = convert(FORMATS[0], "disk.qcow2");
    std::string why;
    auto store = pc::media::open_nbd_image(image, *detect(image), false, why);
    ASSERT_TRUE(store) << why;
    EXPECT_FALSE(store->writable());
    EXPECT_EQ(store->write(0, "x", 1), pc::dos_error::WRITE_PROTECTED);
    char c = 0;
    EXPECT_EQ(store->read(0, &c, 1), 0);
}

TEST_F(NbdStore, Refusals) {
    const std::string image = convert(FORMATS[0], "disk.qcow2");
    const auto format = *detect(image);
    std::string why;
    {
        auto first = pc::media::open_nbd_image(image, format, true, why);
        ASSERT_TRUE(first) << why;
        EXPECT_FALSE(pc::media::open_nbd_image(image, format, true, why));
        EXPECT_EQ(why, "in use by another program");
    }
    {
        // An emulator's own server has it: qemu's locks say so.
        const std::string pid = tmp.path() + "/pid";
        int rc = 0;
        const std::string msg = sh("qemu-nbd --fork --pid-file=" + q(pid) + " -k " +
                                       q(tmp.path() + "/sock") + " -f qcow2 " + q(image),
                                   &rc);
        ASSERT_EQ(rc, 0) << msg;
        EXPECT_FALSE(pc::media::open_nbd_image(image, format, true, why));
        EXPECT_EQ(why, "in use by another program");
        sh("kill $(cat " + q(pid) + ")");
        for (int i = 0; i < 500 && check(image, false) != ""; ++i) ::usleep(10000);
    }
    std::string damaged = testing_support::slurp(image);
    std::memset(damaged.data() + 8, 0xFF, 64);  // the backing file and cluster size fields
    tmp.write("damaged.qcow2", damaged);
    EXPECT_FALSE(pc::media::open_nbd_image(tmp.path() + "/damaged.qcow2", format, true, why));
    EXPECT_NE(why.find("qemu-nbd refused it"), std::string::npos) << why;
    EXPECT_EQ(server_children(), 0);

    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", tmp.path().c_str(), 1);
    EXPECT_FALSE(pc::media::open_nbd_image(image, format, true, why));
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_NE(why.find("qemu-utils"), std::string::npos) << why;
}

}  // namespace
