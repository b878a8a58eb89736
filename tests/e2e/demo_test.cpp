// scripts/demo as a newcomer runs it: headless, in a scratch copy that goes
// away at the end unless it is to be kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/shell.h"
#include "../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 until the script has run, so a run that never happened cannot pass for
// success.
struct DemoRun {
    int status = -1;
    std::string out;
};

// Runs the script with TMPDIR pointing into the test's own directory, so its scratch copy can be
// found there afterwards. Standard input is /dev/null, which keeps it from waiting for a key, and
// stderr is merged into the captured text.
DemoRun demo(const std::string& tmpdir, const std::string& env, const std::string& args) {
    const std::string cmd = "TMPDIR='" + tmpdir + "' LANG=C " + env + " bash '" +
                            std::string(INSTKEL_SOURCE_DIR) + "/scripts/demo' " + args +
                            " headless '" + INSTKEL_BINARY + "' 2>&1 </dev/null";
    DemoRun r;
    r.out = testing_support::run_command(cmd, &r.status);
    return r;
}

// Recognises scratch copies by their name prefix and ignores whatever else the run left in the
// directory.
std::vector<fs::path> scratch_dirs(const std::string& tmpdir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmpdir))
        if (e.path().filename().string().starts_with("instkel-demo.")) found.push_back(e.path());
    return found;
}

TEST(Demo, ScratchCopyIsRemovedUnlessKept) {
    struct Case {
        std::string env, args;
        bool kept;
    };
    // Keeping can be asked for by option or by environment variable; both must have the same
    // effect.
    for (const Case& k :
         std::vector<Case>{{"", "", false}, {"", "--keep", true}, {"KEEP=1", "", true}}) {
        SCOPED_TRACE(k.env + k.args);
        testing_support::TempDir tmp;
        const DemoRun r = demo(tmp.path(), k.env, k.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("./KEL/KELREAD.EXE"), std::string::npos) << r.out;  // it did install
        // The printed message alone is not enough: the directory itself must be there or gone.
        const std::vector<fs::path> left = scratch_dirs(tmp.path());
        if (k.kept) {
            ASSERT_EQ(left.size(), 1u) << r.out;
            EXPECT_TRUE(fs::exists(left[0] / "c/KEL/KELREAD.EXE"));
            EXPECT_NE(r.out.find("demo: kept " + left[0].string()), std::string::npos) << r.out;
        } else {
            EXPECT_TRUE(left.empty()) << r.out;
            EXPECT_NE(r.out.find("demo: removed " + tmp.path() + "/instkel-demo."),
                      std::string::npos)
                << r.out;
        }
    }
}

}  // namespace
