// Damaged archived diskettes through the built launcher: the sample's first
// diskette as ImageDisk, TeleDisk and CopyQM files, changed at random a
// little each time, as drive A: of an installation. Whatever the bytes, the
// run ends by itself with one of the launcher's statuses (0 to 3): never a
// signal, a sanitizer report or a hang.
//
// INSTKEL_CONTAINER_SWEEP=N sets the number of damaged files (a few dozen
// by default; scripts/container-sweep runs thousands).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/shell.h"
#include "sample_run.h"

namespace {

using namespace e2e;

using testing_support::q;
// A few changes of the kinds that damage an archive: bytes and bits, runs
// cut out, bytes put in, the file cut short, a run copied over another.
// Most change bytes in place, so that many files still decode and the
// damage reaches the FAT volume and the installer.
std::string mutate(const std::string& in, std::mt19937& rng) {
    std::string s = in;
    auto pick = [&](std::size_t n) {
        return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0;
    };
    const std::size_t changes = 1 + pick(3);
    for (std::size_t i = 0; i < changes && !s.empty(); ++i) {
        // a quarter of them near the start, where the headers and the boot sector are
        const std::size_t at =
            pick(4) == 0 ? pick(std::min<std::size_t>(s.size(), 512)) : pick(s.size());
        switch (pick(10)) {
            case 0:
            case 1:
            case 2:
            case 3:
                s[at] = static_cast<char>(pick(256));
                break;
            case 4:
            case 5:
                s[at] = static_cast<char>(s[at] ^ (1 << pick(8)));
                break;
            case 6:
                s.erase(at, 1 + pick(64));
                break;
            case 7:
                s.insert(at, std::string(1 + pick(16), static_cast<char>(pick(256))));
                break;
            case 8:
                s.resize(at);
                break;
            default: {
                const std::size_t from = pick(s.size()),
                                  n = std::min(1 + pick(256), s.size() - std::max(at, from));
                s.replace(at, n, s.substr(from, n));
            }
        }
    }
    return s;
}

struct Outcome {
    int status = -1;  // 128 + signal
    bool hung = false;
};

Outcome run_with_limit(const std::vector<std::string>& args, const std::string& dir, int seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> argv{const_cast<char*>(INSTKEL_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(INSTKEL_BINARY, argv.data());
        _exit(127);
    }
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int w = 0;
    while (waitpid(pid, &w, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            o.hung = true;
            kill(pid, SIGKILL);
            waitpid(pid, &w, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    o.status = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    return o;
}

TEST(ContainerSweep, DamagedFilesEndTheRunWithALauncherStatus) {
    if (std::system("command -v mcopy >/dev/null && command -v dsktrans >/dev/null") != 0)
        GTEST_SKIP() << "mtools and dsktrans (libdsk-utils) are needed";
    testing_support::TempDir tmp;
    const fs::path sample = copy_sample(tmp);
    const std::string raw = tmp.path() + "/d.img";
    int rc = 0;
    const fs::path d = sample / "diskettes/kelengl-1";
    testing_support::shell("mformat -C -f 360 -i " + q(raw) + " :: && mcopy -s -m -i " + q(raw) +
                               " " + q((d / "INSTKEL.DAT").string()) + " " +
                               q((d / "CONTENTS").string()) + " " + q((d / "KEL").string()) +
                               " :: && mlabel -i " + q(raw) + " " +
                               q("::" + slurp(d / ".dos-label")) + " 2>&1",
                           &rc);
    ASSERT_EQ(rc, 0);
    struct Seed {
        const char* type;
        const char* suffix;
        std::string bytes;
    } seeds[] = {{"imd", ".imd", ""}, {"tele", ".td0", ""}, {"copyqm", ".cqm", ""}};
    for (Seed& s : seeds) {
        const std::string file = tmp.path() + "/seed" + s.suffix;
        testing_support::run_command("dsktrans -otype " + std::string(s.type) + " " + q(raw) + " " +
                                         q(file) + " >/dev/null 2>&1",
                                     &rc);
        ASSERT_EQ(rc, 0) << s.type;
        s.bytes = slurp(file);
    }

    const char* env = std::getenv("INSTKEL_CONTAINER_SWEEP");
    const long runs = env ? std::strtol(env, nullptr, 10) : 36;
    tmp.write("keys", "3 Enter y Enter Enter\n");
    long crashes = 0, hangs = 0, statuses[4] = {0, 0, 0, 0};
    std::mt19937 rng(18);
    for (long i = 0; i < runs; ++i) {
        const Seed& s = seeds[i % 3];
        const std::string file = tmp.path() + "/damaged" + s.suffix;
        fs::remove(file);
        tmp.write(fs::path(file).filename().string(), mutate(s.bytes, rng));
        fs::remove_all(tmp.path() + "/c");
        fs::create_directories(tmp.path() + "/c");
        const Outcome o =
            run_with_limit({"--keys", tmp.path() + "/keys", "--drive", "A:floppy:" + file,
                            "--drive", "C:hdd:" + tmp.path() + "/c"},
                           tmp.path(), 30);
        if (o.hung) {
            ++hangs;
        } else if (o.status >= 0 && o.status <= 3) {
            ++statuses[o.status];
            continue;
        } else {
            ++crashes;
        }
        // kept for whoever looks into it
        const std::string kept = tmp.path() + "/../instkel-sweep-" + std::to_string(i) + s.suffix;
        fs::copy_file(file, kept, fs::copy_options::overwrite_existing);
        ADD_FAILURE() << (o.hung ? "hang" : "status " + std::to_string(o.status)) << " on " << kept;
    }
    std::printf(
        "[sweep] containers: runs %ld, crashes %ld, hangs %ld (statuses 0: %ld, 1: %ld, 2: %ld, 3: "
        "%ld)\n",
        runs, crashes, hangs, statuses[0], statuses[1], statuses[2], statuses[3]);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(hangs, 0);
}

}  // namespace
