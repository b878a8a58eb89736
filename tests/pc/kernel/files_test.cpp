// Handles and files on a fixed disk mapped to a host directory.
#include <gtest/gtest.h>

#include "dos.h"
#include "../../support/temp_dir.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        pc::machine_reset();
        pc::map_hdd('C', dir.path());
        ASSERT_EQ(pc::set_current_directory("C:\\"), 0);
    }
    void TearDown() override { pc::machine_reset(); }
    testing_support::TempDir dir;
};

TEST_F(Files, CreateWriteSeekReadRoundTrip) {
    pc::Regs c = create("C:\\new.txt");
    ASSERT_FALSE(c.carry);
    EXPECT_GE(c.ax, 5) << "handles 0-4 are the standard devices";
    std::uint16_t h = c.ax;
    pc::Regs w = write(h, "hello world");
    EXPECT_FALSE(w.carry);
    EXPECT_EQ(w.ax, 11);
    pc::Regs s = seek(h, 0, 6);
    EXPECT_EQ(s.ax, 6);
    EXPECT_EQ(read_all(h), "world");
    pc::Regs end = seek(h, 2, -5);
    EXPECT_EQ(end.ax, 6);
    EXPECT_EQ(end.dx, 0);
    EXPECT_FALSE(close(h).carry);
    EXPECT_EQ(dir.read("NEW.TXT"), "hello world") << "created in upper case";
    EXPECT_EQ(status(close(h)), err::INVALID_HANDLE);
}

}  // namespace
