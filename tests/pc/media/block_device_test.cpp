// Real drives, on loop devices: opened exclusively, sized by the device, a
// diskette drive only at a diskette's size, never written past the end, a
// write-protected medium read-only, and what was written on the backing
// file once the store is flushed.
#include "pc/media/block_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/dos_types.h"

namespace {

using testing_support::q;
// A loop device over a file, detached when it goes.
class Loop {
  public:
    // losetup prints the device it chose, and with stderr merged in the same text is the reason
    // when it fails. Exactly one of the two strings is set from it.
    Loop(const std::string& file, bool read_only) {
        int rc = 0;
        std::string out = testing_support::run_command(
            std::string("losetup --find --show ") + (read_only ? "-r " : "") + q(file) + " 2>&1",
            &rc);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // The prefix is checked as well as the exit code, because warnings may be mixed into the
        // output.
        if (rc == 0 && out.starts_with("/dev/"))
            device_ = out;
        else
            error_ = out;
    }
    // Detaches only what was attached. A store opened on the device is declared after the Loop in
    // these tests, so it is destroyed, and the device closed, before this runs.
    ~Loop() {
        if (!device_.empty()) testing_support::run_command("losetup -d " + q(device_) + " 2>&1");
    }
    const std::string& device() const { return device_; }
    const std::string& error() const { return error_; }

  private:
    std::string device_, error_;
};

// The temporary directory belongs to the fixture and so outlives the loop devices declared in a
// test body; each is detached before its backing file is removed.
class BlockDevice : public ::testing::Test {
  protected:
    // A loop device over a new file of `bytes`, or a skip with the reason.
    std::unique_ptr<Loop> loop(const std::string& name, std::size_t bytes, bool read_only = false) {
        tmp.write(name, std::string(bytes, '\0'));
        auto l = std::make_unique<Loop>(tmp.path() + "/" + name, read_only);
        return l;
    }
    testing_support::TempDir tmp;
};

// This has to be a macro, because GTEST_SKIP returns from the function it stands in and must end
// the test itself. It expands to two statements and declares the variable in the caller's scope,
// so it cannot be the unbraced body of an if or a loop.
#define LOOP_OR_SKIP(var, ...)    \
    auto var = loop(__VA_ARGS__); \
    if (var->device().empty()) GTEST_SKIP() << "no loop device can be made here: " << var->error()

TEST_F(BlockDevice, ExclusiveSizedByTheDeviceAndNeverWrittenPastItsEnd) {
    LOOP_OR_SKIP(l, "disk.img", 1474560);
    ASSERT_TRUE(pc::media::is_block_device(l->device()));
    EXPECT_FALSE(pc::media::is_block_device(tmp.path() + "/disk.img"));
    std::string why;
    auto store = pc::media::open_block_device(l->device(), true, why);
    ASSERT_TRUE(store) << why;
    EXPECT_EQ(store->size(), 1474560u);
    EXPECT_TRUE(store->writable());
    // The first store is still open, so even the same process is refused.
    EXPECT_FALSE(pc::media::open_block_device(l->device(), true, why)) << "a second opener";
    EXPECT_EQ(why, "device is in use");

    const std::string bytes = "written on the device";
    // The 21 bytes start at 1474539 and end exactly on the last byte of the device.
    ASSERT_EQ(store->write(1474560 - bytes.size(), bytes.data(), bytes.size()), 0);
    // The first of these two bytes would still fit. If it were written before the refusal, it
    // would replace the final 'e' and the comparison with the backing file would fail.
    EXPECT_NE(store->write(1474560 - 1, "ab", 2), 0);
    EXPECT_NE(store->extend(1474560 + 512), 0);
    char c = 0;
    EXPECT_NE(store->read(1474560, &c, 1), 0);
    // The backing file is read by another path than the device, so the data must be flushed before
    // it can be compared.
    ASSERT_EQ(store->flush(), 0);
    EXPECT_EQ(tmp.read("disk.img").substr(1474560 - bytes.size()), bytes) << "on the backing file";
    // Gives up the exclusive hold, without which the next open would be refused like the one
    // above.
    store.reset();
    EXPECT_TRUE(pc::media::open_block_device(l->device(), true, why)) << "free again: " << why;
}

TEST_F(BlockDevice, AMountedDeviceIsInUse) {
    LOOP_OR_SKIP(l, "disk.img", 1474560);
    // What mounting does to a device, short of mounting it: an exclusive opener.
    const int held = ::open(l->device().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::string why;
    // Opened here as a fixed disk, to show that the exclusive check does not depend on the
    // diskette flag.
    EXPECT_FALSE(pc::media::open_block_device(l->device(), false, why));
    EXPECT_EQ(why, "device is in use");
    ::close(held);
}

// The second argument of open_block_device says whether the drive is a diskette drive. The refused
// sizes are a 1474560-byte diskette with one 512-byte sector too many, and 10 MiB.
TEST_F(BlockDevice, ADisketteDriveTakesOnlyADisketteSize) {
    struct Case {
        std::size_t bytes;
        bool diskette_ok;
    } cases[] = {{163840, true},
                 {1720320, true},
                 {2949120, true},
                 {1474560 + 512, false},
                 {10 << 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Naming the file after its size gives each case its own backing file; the loop device is
        // detached at the end of each pass.
        LOOP_OR_SKIP(l, std::to_string(c.bytes) + ".img", c.bytes);
        std::string why;
        auto store = pc::media::open_block_device(l->device(), true, why);
        EXPECT_EQ(store != nullptr, c.diskette_ok) << why;
        if (!c.diskette_ok) {
            EXPECT_NE(why.find("is no diskette"), std::string::npos) << why;
        }
        // Without this the accepted sizes would fail the second open as in use; for the refused
        // ones the pointer is already null.
        store.reset();
        EXPECT_TRUE(pc::media::open_block_device(l->device(), false, why))
            << "a fixed disk of any size";
    }
}

TEST_F(BlockDevice, AWriteProtectedMediumIsReadOnly) {
    LOOP_OR_SKIP(l, "disk.img", 737280, true);
    std::string why;
    auto store = pc::media::open_block_device(l->device(), true, why);
    ASSERT_TRUE(store) << why;
    EXPECT_FALSE(store->writable());
    EXPECT_EQ(store->write(0, "x", 1), pc::dos_error::WRITE_PROTECTED);
    // Starts as 1 so that the 0 checked below must have come from the zero-filled medium.
    char c = 1;
    EXPECT_EQ(store->read(0, &c, 1), 0);
    EXPECT_EQ(c, 0);
}

}  // namespace
