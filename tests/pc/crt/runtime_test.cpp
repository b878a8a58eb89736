/*
 * Checks the parts of the crt runtime that concern the whole program: collected standard output,
 * exit, closing all handles and the out-of-memory handler. exit surfaces as a thrown
 * pc::ProgramExit, so a test can catch it and then inspect the files and handles it left behind.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "machine.h"

namespace {

using RuntimeTest = CrtMachine;

TEST_F(RuntimeTest, StandardOutputCollectsWhatIsPrinted) {
    EXPECT_EQ(crt::printf("FATAL%d%02d", 5, 11), 8);
    EXPECT_EQ(crt::puts_stdout(":  "), 3);
    crt::printf("OPEN_ERR_'%s'", "C:\\KEL\\CONFIG.DAT");
    EXPECT_EQ(crt::standard_output(), "FATAL511:  OPEN_ERR_'C:\\KEL\\CONFIG.DAT'");
    crt::reset();
    EXPECT_EQ(crt::standard_output(), "");
}

TEST_F(RuntimeTest, ExitFlushesAndClosesThenUnwindsWithTheStatus) {
    crt::Stream* s = crt::fopen("C:\\PART.TXT", "w");
    ASSERT_NE(s, nullptr);
    crt::fputs("written before the exit\n", s);  // still buffered
    int h = crt::creat("C:\\RAW.DAT");
    ASSERT_GE(h, 0);
    try {
        crt::exit(1);
        FAIL() << "exit returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_EQ(disk.read("PART.TXT"), "written before the exit\r\n");
    EXPECT_EQ(crt::close(h), -1);  // already closed
    EXPECT_EQ(crt::error_number, crt::E_BADF);
}

TEST_F(RuntimeTest, CloseAllGivesEveryHandleBack) {
    disk.write("F.DAT", "f");
    int opened = 0;
    while (crt::open("C:\\F.DAT", crt::OPEN_READ) >= 0) ++opened;
    EXPECT_EQ(crt::error_number, crt::E_MFILE);
    ASSERT_GT(opened, 0);
    crt::close_all();
    int again = 0;
    while (crt::open("C:\\F.DAT", crt::OPEN_READ) >= 0) ++again;
    // Equal counts show that close_all lost none of the handles used up in the first round.
    EXPECT_EQ(again, opened);
}

struct OutOfMemory {};
// Has to throw: operator new calls its handler again and again for as long as the handler returns
// and memory is still lacking.
void out_of_memory() {
    throw OutOfMemory{};
}

TEST_F(RuntimeTest, FailingAllocationCallsTheHandler) {
    crt::set_out_of_memory_handler(out_of_memory);
    std::new_handler installed = std::get_new_handler();
    ASSERT_NE(installed, nullptr);
    EXPECT_THROW(installed(), OutOfMemory);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer aborts on a request this size instead of failing it
    // volatile keeps the compiler from reasoning about the size, 2^62 bytes.
    volatile std::size_t huge = static_cast<std::size_t>(1) << 62;
    EXPECT_THROW(::operator delete(::operator new(huge)),
                 OutOfMemory);  // a call, not elidable like new[]
#endif
    // The handler is process-wide, so it must not outlive this test.
    crt::set_out_of_memory_handler(nullptr);
    EXPECT_EQ(std::get_new_handler(), nullptr);
}

}  // namespace
