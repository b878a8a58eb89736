// Injected faults reach every operation, on the call they were set for.
#include <gtest/gtest.h>

#include <functional>

#include "../../support/temp_dir.h"
#include "backing.h"
#include "dos.h"

using namespace kt;
namespace err = pc::dos_error;

namespace {

class Faults : public OnBothMedia {
  protected:
    void SetUp() override {
        OnBothMedia::SetUp();
        // A skip in the base SetUp leaves just that function, so this one has to stop by itself
        // before it uses the disk.
        if (IsSkipped()) return;
        dir.write("F.TXT", "data");
        dir.write("DEL.TXT", "");
        dir.sub("EMPTY");
        pc::map_hdd('C', dir.host);
        pc::set_current_directory("C:\\");
        // Opened for reading and writing, as the tests do both through this one handle. It is
        // opened before any fault is set, so it does not use one up.
        h = dos_open("C:\\F.TXT", 2).ax;
    }
    Store& dir = store("c", true);
    std::uint16_t h = 0;
};
INSTANTIATE_ON_BOTH_MEDIA(Faults);

TEST_P(Faults, EachOperationFailsWithTheChosenError) {
    // The calls are stored as functions and run in the loop, after the fault for their row has
    // been set. std::function lets those that need the handle stand beside those that do not.
    struct Case {
        const char* what;
        pc::FaultOp op;
        std::function<pc::Regs()> call_it;
    } cases[] = {
        {"open", pc::FaultOp::open, [] { return dos_open("C:\\F.TXT"); }},
        {"create", pc::FaultOp::create, [] { return dos_create("C:\\NEW.TXT"); }},
        {"read", pc::FaultOp::read,
         [&] {
             // The buffer may end with the call, since the test looks at the registers alone.
             char b[2];
             return dos_read(h, b, 2);
         }},
        {"write", pc::FaultOp::write, [&] { return dos_write(h, "w"); }},
        {"lseek", pc::FaultOp::lseek, [&] { return dos_seek(h, 0, 0); }},
        {"close", pc::FaultOp::close, [&] { return dos_close(h); }},
        {"mkdir", pc::FaultOp::mkdir, [] { return dos_mkdir("C:\\NEWDIR"); }},
        {"rmdir", pc::FaultOp::rmdir, [] { return dos_rmdir("C:\\EMPTY"); }},
        {"unlink", pc::FaultOp::unlink, [] { return dos_unlink("C:\\DEL.TXT"); }},
        {"rename", pc::FaultOp::rename, [] { return dos_rename("C:\\DEL.TXT", "C:\\REN.TXT"); }},
        {"set_time", pc::FaultOp::set_time,
         [&] {
             pc::Regs r;
             r.bx = h;
             return call(0x5701, r);
         }},
        {"get_time", pc::FaultOp::get_time,
         [&] {
             pc::Regs r;
             r.bx = h;
             return call(0x5700, r);
         }},
        {"set_label", pc::FaultOp::set_label,
         [] { return dos_create("C:\\LABEL", pc::dos_attr::VOLUME_LABEL); }},
        {"find first", pc::FaultOp::find, [] { return path_call(0x4E00, "C:\\*.*", 0); }},
        {"get attributes", pc::FaultOp::attributes, [] { return get_attr("C:\\F.TXT"); }},
        {"set attributes", pc::FaultOp::attributes,
         [] { return set_attr("C:\\F.TXT", pc::dos_attr::READ_ONLY); }},
        {"change directory", pc::FaultOp::chdir, [] { return dos_chdir("C:\\EMPTY"); }},
        {"current directory", pc::FaultOp::getcwd,
         [] {
             char buf[64];
             pc::Regs r;
             r.ds_si = buf;
             r.dx = 3;
             return call(0x4700, r);
         }},
        {"removable media", pc::FaultOp::ioctl,
         [] {
             pc::Regs r;
             r.bx = 3;
             return call(0x4408, r);
         }},
        {"commit", pc::FaultOp::commit,
         [&] {
             pc::Regs r;
             r.bx = h;
             return call(0x6800, r);
         }},
    };
    const std::uint16_t code = 0x1D;  // any code the test chooses
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A count of 1 means the very next call of this operation. Each row uses up its fault, so
        // nothing is left over for the next one.
        pc::inject_fault(c.op, 1, code);
        // The close comes in the middle of the table, and the time and commit rows after it use
        // the same handle. A failed close must therefore leave the handle open.
        pc::Regs r = c.call_it();
        EXPECT_TRUE(r.carry);
        EXPECT_EQ(r.ax, code);
        EXPECT_EQ(pc::last_fault(), c.op) << "the loops learn which operation failed";
    }
    // nothing happened on the host
    EXPECT_FALSE(dir.exists("NEW.TXT"));
    EXPECT_FALSE(dir.exists("NEWDIR"));
    EXPECT_TRUE(dir.exists("EMPTY"));
    EXPECT_TRUE(dir.exists("DEL.TXT"));
    // The label row failed too, so the disk still has none.
    EXPECT_EQ(dir.label(), std::nullopt);
    EXPECT_EQ(dir.read("F.TXT"), "data");
    EXPECT_EQ(get_attr("C:\\F.TXT").ax & pc::dos_attr::READ_ONLY, 0) << "not made read-only";
    EXPECT_FALSE(dos_close(h).carry) << "the handle survived its failed close";
}

TEST_P(Faults, TheNthCallCountsFromNowAndFiresOnce) {
    // The open in SetUp and any earlier writes do not count; counting begins here.
    pc::inject_fault(pc::FaultOp::write, 3, err::ACCESS_DENIED);
    EXPECT_FALSE(dos_write(h, "1").carry);
    EXPECT_FALSE(dos_write(h, "2").carry);
    EXPECT_EQ(status(dos_write(h, "3")), err::ACCESS_DENIED);
    EXPECT_FALSE(dos_write(h, "4").carry);
    dos_close(h);
    // The handle starts at 0 of "data": "1" and "2" give "12ta", the failed "3" neither writes nor
    // moves the position, and "4" lands at offset 2, giving "124a".
    EXPECT_EQ(dir.read("F.TXT"), "124a");

    Find f;
    ASSERT_EQ(f.first("C:\\*.*", 0), 0);
    // The disk has two files that match, so without the fault next() would find the second.
    pc::inject_fault(pc::FaultOp::find, 1, err::NO_MORE_FILES);
    EXPECT_EQ(f.next(), err::NO_MORE_FILES) << "find next counts as find";

    // The fault is set and cleared before any open, so the open below has to work.
    pc::inject_fault(pc::FaultOp::open, 1, err::FILE_NOT_FOUND);
    pc::clear_faults();
    EXPECT_FALSE(dos_open("C:\\F.TXT").carry);
}

TEST_P(Faults, AnyOperationCountsAcrossThemAll) {
    // A read, a seek, a write: the third of any kind fails, once.
    char b[2];
    // The counter runs on across tests, so the difference is what counts.
    const std::uint64_t before = pc::fault_op_calls();
    pc::inject_fault_any(3, err::NOT_READY);
    EXPECT_FALSE(dos_read(h, b, 2).carry);
    EXPECT_FALSE(dos_seek(h, 2, 0).carry);  // to the end
    EXPECT_EQ(status(dos_write(h, "x")), err::NOT_READY);
    // The seek left the position at 4, the end of "data", and the failed write did not move it.
    // "y" therefore goes to offset 4, which gives the "datay" checked at the end.
    EXPECT_FALSE(dos_write(h, "y").carry);
    // A read, a seek and two writes: the write that failed counts as a call too.
    EXPECT_EQ(pc::fault_op_calls() - before, 4u);

    // From then on: every call from the Nth fails, until cleared.
    pc::inject_fault_any(2, err::ACCESS_DENIED, true);
    // This is the first call and still works. The second fails and so do the mkdir and the close
    // after it, each a different kind of operation.
    EXPECT_FALSE(dos_open("C:\\F.TXT").carry);
    EXPECT_EQ(status(dos_open("C:\\F.TXT")), err::ACCESS_DENIED);
    EXPECT_EQ(status(dos_mkdir("C:\\D")), err::ACCESS_DENIED);
    EXPECT_EQ(status(dos_close(h)), err::ACCESS_DENIED);
    pc::clear_faults();
    EXPECT_FALSE(dos_close(h).carry);
    EXPECT_EQ(dir.read("F.TXT"), "datay");
    EXPECT_FALSE(dir.exists("D"));
}

}  // namespace
