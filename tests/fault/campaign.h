// The fault campaign: the installer's actions run whole, in this process, on
// scratch copies of the sample package, under a user who answers what the
// screen asks (diskette requests, questions, notices) and otherwise presses
// the keys of the action. The loops around it fail a kernel operation, shrink
// the disk or kill the process, and look at what became of the user's files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../support/host_files.h"
#include "../support/temp_dir.h"
#include "pc/bios/bios.h"
#include "pc/kernel/kernel.h"

namespace campaign {

namespace fs = std::filesystem;
using testing_support::slurp;
using testing_support::Tree;

// Every regular file below root (none when root is missing), label files
// included; when root is a disk image, the files it holds (its label as
// .dos-label).
Tree read_tree(const fs::path& root);
// A file below `base` at `relative`, through an image on the way; nullopt when missing.
std::optional<std::string> file_at(const fs::path& base, const std::string& relative);

// One of the installer's actions, laid out on host directories below a run directory.
struct Action {
    std::string name;
    // Makes the host directories of one run in an empty directory.
    std::function<void(const fs::path& run)> lay_out;
    // Maps the drives onto them; the current directory is set after.
    std::function<void(const fs::path& run)> map_drives;
    std::string cwd;                  // "A:\" or "C:\"
    std::vector<std::string> argv;    // argv[0] is the program's DOS path
    std::vector<std::uint16_t> keys;  // what the user presses when nothing asks
    // The host directory that takes the next diskette the program asks for by
    // name and number, or "new" for a blank one; empty to refuse.
    std::function<std::string(const fs::path& run, const std::string& name, int number)> diskette;
    std::vector<std::string> user_files;  // relative paths: the files that must survive
    std::vector<std::string> sources;     // relative directories the action only reads
    std::vector<std::string> results;     // relative directories an uninterrupted run is judged by
    bool images = false;                  // the drives hold FAT images instead of host directories
    // Leaves `room` bytes free on the destination (empty: the action cannot be shrunk).
    std::function<void(const fs::path& run, std::uint64_t room)> limit_room;
    // Other host spellings of names DOS sees (autoexec.bat beside AUTOEXEC.BAT):
    // invisible to DOS, they must stay byte for byte as they were.
    Tree others;
};

struct Outcome {
    int status = 0;                    // the program's status; 3 when the user gave up waiting
    std::string printed;               // the program's standard output
    std::string internal;              // an exception that reached the top, if any
    bool error_shown = false;          // a box captioned as an error was on the screen at some wait
    bool gave_up = false;              // the user cancelled a request that kept coming back
    std::vector<std::string> media;    // drive A:'s media list at the end
    std::vector<std::string> screens;  // at every wait
    std::uint64_t kernel_calls = 0;    // pc::fault_op_calls() when the program ended
    std::optional<pc::FaultOp> fault;  // pc::last_fault() then
};

// What differs between two sets of results, for messages.
std::string differences(const std::map<std::string, Tree>& a, const std::map<std::string, Tree>& b);

// Runs the action once in `run`, which holds its host directories. `arm` runs
// right before the program starts (to inject faults or set hooks).
Outcome run_action(const Action& action, const fs::path& run,
                   const std::function<void()>& arm = {});

// The actions of the campaign, on the sample package under `base` (made
// once): on host directories, or with `images` on FAT images (diskette images
// for A:, a FAT16 hard-disk image for C:), or with `other_spellings` on host
// directories that also hold other spellings of the names the action reads
// or writes.
std::vector<Action> sample_actions(const fs::path& base, bool images = false,
                                   bool other_spellings = false);
// The loops' parameters: 0-4 the actions on host directories, 5-9 on images,
// 10-14 on host directories with other spellings; and their test names.
constexpr int ACTION_COUNT = 15;
std::string action_test_name(int index);

// What fsck.fat -n finds wrong with the images of a run (the hard disk and
// the diskettes used), each named; empty when they are clean. With
// `lost_allowed`, lost clusters (of a file being written when a run was
// killed) pass.
std::string image_damage(const Action& action, const fs::path& run, const Outcome& outcome,
                         bool lost_allowed);

// The result directories of a run, by name; a removable drive's media in the
// order the run used them, so that two runs that named their new diskettes
// differently still compare.
std::map<std::string, Tree> results_of(const Action& action, const fs::path& run,
                                       const Outcome& outcome);

// What the diskette sets of master mode hold, diskettes joined: each set by
// its label name, its files with their parts in diskette order. Empty when a
// set's labels are not numbered 01, 02, ... with '&' on all but the last,
// which has '#'. Two runs that spread a set differently hold the same.
std::optional<Tree> joined_sets(const std::map<std::string, Tree>& results);

// What a fault or a kill may leave: every user file present as itself or as
// its backup (the name with .BAK), the other spellings and the sources
// untouched. Empty when it holds, else what was lost.
std::string lost_files(const Action& action, const fs::path& before, const fs::path& after);

// Sweeps: "full" when INSTKEL_SWEEP=full, which takes every step; else a
// short run for CI that takes every `stride`-th.
bool full_sweep();
std::uint64_t sweep_stride(std::uint64_t short_stride);

// One line of counts, as the sweep scripts sum them up.
struct Tally {
    std::string loop, action;
    std::uint64_t runs = 0, faults = 0, completed = 0, fatal = 0, stopped = 0, crashes = 0,
                  files_lost = 0;
    std::string line() const;
};

// A loop over one of the actions, chosen by the test's parameter: its runs in
// a scratch directory of their own, its counts printed when it ends.
// Parameters as ACTION_COUNT says.
class ActionLoop : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        const bool images = GetParam() >= 5 && GetParam() < 10;
        if (images &&
            std::system("command -v mkfs.fat >/dev/null && command -v fsck.fat >/dev/null") != 0)
            GTEST_SKIP() << "dosfstools are needed for the loops on images";
        actions = sample_actions(base.path(), images, GetParam() >= 10);
        action = &actions[static_cast<std::size_t>(GetParam() % 5)];
        tally.action = action->name + (action->images ? " (images)" : "");
    }
    void TearDown() override {
        if (action) std::printf("%s\n", tally.line().c_str());
    }

    // The run directory `name`, laid out afresh as the action finds it.
    fs::path fresh(const std::string& name) {
        const fs::path run = fs::path(work.path()) / name;
        fs::remove_all(run);
        fs::create_directories(run);
        action->lay_out(run);
        return run;
    }

    testing_support::TempDir base, work;
    std::vector<Action> actions;
    const Action* action = nullptr;
    Tally tally;
};

}  // namespace campaign
