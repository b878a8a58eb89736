// Kill loops: each action killed (SIGKILL) at its Nth host file operation,
// for every N an uninterrupted run makes, then run again to its end. What the
// second run leaves is what one uninterrupted run leaves: the start-up files
// byte for byte, the installation, the diskette sets; the sources untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "../support/temp_dir.h"
#include "campaign.h"
#include "pc/media/host_calls.h"

namespace {

using namespace campaign;

std::uint64_t kill_at_call = 0;

void kill_here(std::uint64_t n) {
    if (n == kill_at_call) raise(SIGKILL);
}

// The backups hold the state the second run found, which the first one may
// have changed already; they are judged by the fault loops instead.
std::map<std::string, Tree> without_backups(std::map<std::string, Tree> results) {
    for (auto& [dir, tree] : results)
        std::erase_if(tree, [](const auto& f) { return f.first.ends_with(".BAK"); });
    return results;
}

class KillLoop : public ActionLoop {
  protected:
    void SetUp() override {
        ActionLoop::SetUp();
        tally.loop = "kill";
    }

    // What a run's results come to: diskette sets joined, backups left out.
    std::map<std::string, Tree> judged(const fs::path& run, const Outcome& o) const {
        auto results = without_backups(results_of(*action, run, o));
        if (action->results.front() != "disks") return results;
        const auto joined = joined_sets(results);
        return {{"sets", joined ? *joined : Tree{{"(not a whole set)", ""}}}};
    }
};

TEST_P(KillLoop, KilledAtEveryHostCallThenRunAgain) {
    const fs::path before = fresh("before");
    fs::path run = fresh("clean");
    std::uint64_t calls = 0;
    const Outcome clean = run_action(*action, run, [] { pc::media::reset_host_call_count(); });
    calls = pc::media::host_call_count();
    ASSERT_EQ(clean.status, 0) << clean.printed;
    const auto expected = judged(run, clean);
    ASSERT_GT(calls, 0u);

    const std::uint64_t stride = sweep_stride(std::max<std::uint64_t>(calls / 40, 1));
    for (std::uint64_t n = 1; n <= calls; n += stride) {
        run = fresh("run");
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kill_at_call = n;
            run_action(*action, run, [] {
                pc::media::reset_host_call_count();
                pc::media::set_host_call_hook(kill_here);
            });
            _exit(0);  // ran past the Nth call
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ++tally.runs;
        if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
            // The same run as the clean one reaches every call it made.
            ++tally.crashes;
            FAIL() << action->name << ", call " << n << ": not killed; wait status " << status;
        }
        ++tally.faults;

        const Outcome again = run_action(*action, run);
        ++tally.runs;
        Action sources_only;
        sources_only.sources = action->sources;
        sources_only.others = action->others;
        const std::string lost = lost_files(sources_only, before, run);
        if (!lost.empty()) ++tally.files_lost;
        ASSERT_TRUE(lost.empty()) << action->name << ", killed at call " << n << ": " << lost;
        ASSERT_EQ(again.status, 0)
            << action->name << ", killed at call " << n << ", run again: " << again.printed;
        // what the kill left at worst: clusters of the file it was writing, on no entry
        const std::string damage = image_damage(*action, run, again, true);
        ASSERT_TRUE(damage.empty())
            << action->name << ", killed at call " << n << ", then run again: " << damage;
        const auto got = judged(run, again);
        if (got != expected) ++tally.files_lost;
        ASSERT_TRUE(got == expected)
            << action->name << ", killed at call " << n << ", then run again:\n"
            << differences(got, expected);
        ++tally.completed;
    }
}

std::string action_name(const ::testing::TestParamInfo<int>& info) {
    return action_test_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(Actions, KillLoop, ::testing::Range(0, ACTION_COUNT), action_name);

}  // namespace
