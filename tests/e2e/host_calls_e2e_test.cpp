// INSTKEL_HOST_CALLS: the launcher writes how many host calls the media made,
// which the benchmarks read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../support/launcher.h"
#include "../support/temp_dir.h"

namespace {

TEST(HostCallCount, WrittenAtTheEndOfARunWhenAsked) {
    testing_support::TempDir tmp;
    const std::string a = tmp.sub("a"), c = tmp.sub("c"), keys = tmp.path() + "/keys";
    tmp.write("keys", "");
    tmp.write("a/INSTKEL.DAT",
              "");  // the program ends at once: an empty data file lacks every text
    const std::vector<std::string> args = {"--keys",        keys,      "--drive",
                                           "A:floppy:" + a, "--drive", "C:hdd:" + c};

    ::setenv("INSTKEL_HOST_CALLS", (tmp.path() + "/calls").c_str(), 1);
    const testing_support::LauncherRun counted = run_launcher(tmp, args);
    ::unsetenv("INSTKEL_HOST_CALLS");
    const std::string calls = tmp.read("calls");
    ASSERT_FALSE(calls.empty()) << counted.err;
    EXPECT_GT(std::stoul(calls), 0u) << "the data file was opened and read";
    EXPECT_EQ(calls.back(), '\n');

    tmp.write("calls", "");
    const testing_support::LauncherRun plain = run_launcher(tmp, args);
    EXPECT_EQ(plain.status, counted.status);
    EXPECT_EQ(tmp.read("calls"), "") << "nothing written unless asked";
}

}  // namespace
