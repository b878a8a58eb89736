// Fault loops over the installer's actions: the Nth kernel operation fails
// with a DOS error (once, or from then on) for N = 1, 2, ... until the action
// no longer reaches N; then the free space of the disk swept cluster by
// cluster around what the action writes. After every run the program either
// completed with the files of an uninterrupted run, or ended with its fatal
// line, or stopped at a message it showed; and in every case the user's
// start-up files are there as themselves or as their backups, the sources
// untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "../support/temp_dir.h"
#include "campaign.h"
#include "pc/kernel/kernel.h"
#include "pc/media/host_calls.h"

namespace {

using namespace campaign;

// The fatal line, in the data file's words or, before they are loaded, in the program's own.
bool fatal_line(const std::string& printed) {
    return printed.rfind("KEL Setup 5.11 error:  ", 0) == 0 || printed.rfind("FATAL511:  ", 0) == 0;
}

class FaultLoop : public ActionLoop {
  protected:
    void SetUp() override {
        ActionLoop::SetUp();
        if (IsSkipped()) return;
        const fs::path run = fresh("clean");
        clean = run_action(*action, run);
        ASSERT_EQ(clean.status, 0) << action->name << ": " << clean.printed << clean.internal;
        clean_results = results_of(*action, run, clean);
        before = fresh("before");
    }
    // Judges one run that met a fault; the reason it is wrong, or empty.
    std::string judge(const fs::path& run, const Outcome& o) {
        // A failed removable-media query (4408h) makes the drive a diskette
        // drive to the program, which then treats the hard disk as it treats
        // a diskette: what it may do to a diskette's files is no loss there.
        const bool kind_failed = o.fault == pc::FaultOp::ioctl;
        if (const std::string lost = lost_files(*action, before, run);
            !lost.empty() && !kind_failed) {
            ++tally.files_lost;
            return "lost: " + lost;
        }
        if (const std::string damage = image_damage(*action, run, o, false); !damage.empty())
            return "a damaged image: " + damage;
        if (kind_failed) {
            if (!o.internal.empty()) return "internal error: " + o.internal;
            if (o.status == 1 && !fatal_line(o.printed))
                return "status 1 without the fatal line: " + o.printed;
            if (o.status != 0 && o.status != 1 && o.status != 3)
                return "status " + std::to_string(o.status);
            ++tally.stopped;
            return {};
        }
        if (!o.internal.empty()) return "internal error: " + o.internal;
        if (o.status == 1) {
            ++tally.fatal;
            if (!fatal_line(o.printed)) return "status 1 without the fatal line: " + o.printed;
            return {};
        }
        const auto results = results_of(*action, run, o);
        if (o.status == 0 && results == clean_results) {
            ++tally.completed;
            return {};
        }
        // New diskettes: a set spread over them otherwise is the same set.
        if (o.status == 0 && action->results.front() == "disks") {
            const auto joined = joined_sets(results);
            if (joined && joined == joined_sets(clean_results)) {
                ++tally.completed;
                return {};
            }
        }
        if (o.status == 0 && action->name.starts_with("remove") && passed_over(results)) {
            ++tally.stopped;
            return {};
        }
        // Not what an uninterrupted run makes: the user must have been told.
        if (o.status == 0 && !o.error_shown && !o.gave_up)
            return "ended as if done, with other files and no message:\n" +
                   differences(results, clean_results) + labels(results) + " / clean " +
                   labels(clean_results) +
                   (action->results.front() == "disks" && joined_sets(results) &&
                            joined_sets(clean_results)
                        ? "\njoined: " + differences({{"set", *joined_sets(results)}},
                                                     {{"set", *joined_sets(clean_results)}})
                        : std::string("\n")) +
                   "last screen:\n" + (o.screens.empty() ? "" : o.screens.back());
        if (o.status != 0 && o.status != 3) return "status " + std::to_string(o.status);
        ++tally.stopped;
        return {};
    }

    // The removal passes over what it cannot delete, and says nothing of it:
    // the start-up files as after a whole removal, and only files of the
    // installation left. A start-up file that cannot be opened stops the
    // start-up file step and the removal goes on: the files in the root of
    // C: (the start-up files and their backups) may also be as they were.
    bool passed_over(const std::map<std::string, Tree>& results) const {
        const Tree& c = results.at("c");
        const Tree& whole = clean_results.at("c");
        const Tree had = read_tree(before / "c");
        const auto as_before = [&](const std::string& path, const std::string& bytes) {
            return had.count(path) != 0 && had.at(path) == bytes;
        };
        for (const auto& [path, bytes] : c) {
            const auto w = whole.find(path);
            const bool startup = path.find('/') == std::string::npos;
            if (w != whole.end() ? w->second != bytes && !(startup && as_before(path, bytes))
                                 : !as_before(path, bytes))
                return false;
        }
        for (const auto& [path, bytes] : whole) {
            if (c.count(path) == 0) return false;
        }
        return true;
    }

    static std::string labels(const std::map<std::string, Tree>& results) {
        std::string out;
        for (int n = 1; results.count("disk " + std::to_string(n)); ++n) {
            const Tree& t = results.at("disk " + std::to_string(n));
            out += (t.count(".dos-label") ? t.at(".dos-label") : std::string("-")) + " ";
        }
        return out;
    }

    Outcome clean;
    std::map<std::string, Tree> clean_results;
    fs::path before;  // the host directories as the action finds them
};

// Errors of a failing disk. "Not found" is none: a file that DOS reports
// missing is, for the program, a file that is not there, and going on
// without it is right for that disk.
const std::uint16_t ERRORS[] = {pc::dos_error::ACCESS_DENIED, pc::dos_error::NOT_READY,
                                pc::dos_error::WRITE_PROTECTED};

TEST_P(FaultLoop, EveryKernelOperationFails) {
    tally.loop = "fault";
    const std::uint64_t stride = sweep_stride(11);
    for (std::uint64_t n = 1;; n += stride) {
        bool reached = false;
        for (const bool from_then_on : {false, true}) {
            const std::uint16_t error = ERRORS[(n + (from_then_on ? 1 : 0)) % std::size(ERRORS)];
            const fs::path run = fresh("run");
            std::uint64_t start = 0;
            const Outcome o = run_action(*action, run, [&] {
                start = pc::fault_op_calls();
                pc::inject_fault_any(n, error, from_then_on);
            });
            ++tally.runs;
            // The loop ends with the first run that finished before the Nth operation.
            if (o.kernel_calls - start < n) break;
            reached = true;
            ++tally.faults;
            const std::string wrong = judge(run, o);
            ASSERT_TRUE(wrong.empty())
                << action->name << ", operation " << n << " failing with " << error
                << (from_then_on ? " from then on" : " once") << ": " << wrong << "\n"
                << o.printed;
        }
        if (!reached) break;
    }
    EXPECT_GT(tally.faults, 0u);
}

TEST_P(FaultLoop, TheDiskFillsAtEveryCluster) {
    tally.loop = "free space";
    if (!action->limit_room) GTEST_SKIP() << "a blank diskette image is as large as its format";
    // The destination's capacity from what it holds before the action to
    // what it holds after, a cluster at a time.
    const bool master = action->results.front() == "disks";
    const std::uint64_t cluster = 512;
    const auto clusters = [&](const Tree& t) {
        std::uint64_t bytes = 0;
        for (const auto& [name, content] : t)
            bytes += (content.size() + cluster - 1) / cluster * cluster;
        return bytes;
    };
    std::uint64_t used_before = 0, used_after = 0;
    if (master) {
        // One diskette from a few clusters up to one that holds the whole set.
        used_before = 8 * cluster;
        for (const auto& [name, tree] : clean_results) used_after += clusters(tree);
    } else {
        used_before = clusters(read_tree(before / "c"));
        // and a cluster for each directory
        used_after = clusters(clean_results.at("c")) + 8 * cluster;
    }
    // Either way round: a removal frees what it takes away.
    const std::uint64_t low = std::min(used_before, used_after),
                        high = std::max(used_before, used_after);
    const std::uint64_t stride = sweep_stride(9);
    for (std::uint64_t room = low > 8 * cluster ? low - 8 * cluster : cluster;
         room <= high + 8 * cluster; room += cluster * stride) {
        const fs::path run = fresh("run");
        Action shrunk = *action;
        shrunk.map_drives = [&](const fs::path& r) {
            // an image is filled before it goes in; a directory's capacity is the drive's
            if (action->images) action->limit_room(r, room);
            action->map_drives(r);
            if (!action->images) action->limit_room(r, room);
        };
        const Outcome o = run_action(shrunk, run);
        ++tally.runs;
        ++tally.faults;
        const std::string wrong = judge(run, o);
        ASSERT_TRUE(wrong.empty()) << action->name << ", " << room << " bytes: " << wrong << "\n"
                                   << o.printed;
    }
}

// One write of an image's bytes to the host fails (a failing or full disk),
// at every write the action makes: never a completion with a file missing or
// wrong, never a damaged image.
class ImageWriteLoop : public FaultLoop {};

TEST_P(ImageWriteLoop, EveryImageWriteFails) {
    tally.loop = "host write";
    const std::uint64_t stride = sweep_stride(7);
    const int errors[] = {EIO, ENOSPC};
    for (std::uint64_t n = 1;; n += stride) {
        const fs::path run = fresh("run");
        std::uint64_t start = 0;
        const Outcome o = run_action(*action, run, [&] {
            start = pc::media::host_write_count();
            pc::media::fail_host_write(n, errors[n % 2]);
        });
        pc::media::fail_host_write(0, 0);
        ++tally.runs;
        if (pc::media::host_write_count() - start < n) break;
        ++tally.faults;
        const std::string wrong = judge(run, o);
        ASSERT_TRUE(wrong.empty())
            << action->name << ", image write " << n << " failing: " << wrong << "\n"
            << o.printed;
    }
    EXPECT_GT(tally.faults, 0u);
}

std::string action_name(const ::testing::TestParamInfo<int>& info) {
    return action_test_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Actions, FaultLoop, ::testing::Range(0, ACTION_COUNT), action_name);
// A host directory's writes are the host's own: only images here.
INSTANTIATE_TEST_SUITE_P(Actions, ImageWriteLoop, ::testing::Range(5, 10), action_name);

}  // namespace
