// Data through a FAT diskette image: files written onto a blank 1.44M image
// and read back through INT 21h in the 8192-byte pieces the installer's copy
// uses, against mtools (mformat + mcopy in, mcopy out) moving the same files.
// The mtools figures include its process start-ups, ours none: read the
// ratio with that in mind. Host calls are counted for our side.
//
//   build/bench_fat_image_bench [ROUNDS]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pc/kernel/kernel.h"
#include "pc/media/host_calls.h"
#include "pc/regs.h"

namespace fs = std::filesystem;

namespace {

// Puts the function number in AX and works on its own copy of the registers. Carry set on return
// means DOS refused the call, with the error code in AX, and the benchmark ends there. Otherwise
// the caller picks its result, a handle or a byte count, from the returned AX.
pc::Regs dos(std::uint16_t ax, pc::Regs r = {}) {
    r.ax = ax;
    pc::int21(r);
    if (r.carry) {
        std::fprintf(stderr, "fat_image_bench: INT 21h %04X failed with %u\n", ax, r.ax);
        std::exit(1);
    }
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's list in round order. Seven values give index 3, the
// true middle; four give index 2, the upper of the middle two. The list must not be empty, which
// main ensures by running at least one round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, and the lower bound turns that into one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (std::system("command -v mcopy >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "fat_image_bench: mtools is needed\n");
        return 2;
    }
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path work =
        fs::temp_directory_path() / ("instkel-fat-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "src");
    // fourteen files of 100,000 bytes: 1.4 MB, as full as a 1.44M diskette gets in whole files
    std::mt19937 rng(12345);
    // Both lists share one index: contents[i] is what was written as names[i], and the read pass
    // compares against it.
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (int i = 0; i < 14; ++i) {
        std::string data(100000, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        names.push_back("FILE" + std::to_string(i) + ".DAT");
        contents.push_back(data);
        std::ofstream(work / "src" / names.back(), std::ios::binary) << data;
    }
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);

    std::vector<double> ours_in, ours_out, theirs_in, theirs_out;
    std::uint64_t calls_in = 0, calls_out = 0;
    std::vector<char> buf(8192);
    for (int r = 0; r < rounds; ++r) {
        // A new image name each round, so no round writes over the files of the one before.
        const std::string image = (work / ("ours" + std::to_string(r) + ".img")).string();
        pc::machine_reset();
        pc::map_floppy('A', {image});
        // Reset after the drive is mapped, so that neither the count nor the clock includes the
        // setup.
        pc::media::reset_host_call_count();
        auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string path = "A:\\" + names[i];
            pc::Regs c;
            c.ds_dx = path.data();
            std::uint16_t h = dos(0x3C00, c).ax;
            // 100,000 bytes go out as twelve full pieces of 8192 and a last one of 1696.
            for (std::size_t at = 0; at < contents[i].size(); at += 8192) {
                pc::Regs w;
                w.bx = h;
                w.cx = static_cast<std::uint16_t>(
                    std::min<std::size_t>(8192, contents[i].size() - at));
                w.ds_dx = contents[i].data() + at;
                dos(0x4000, w);
            }
            pc::Regs t;
            t.bx = h;
            // Packed DOS date and time: year 15 counted from 1980, month 6, day 15, and 10 o'clock
            // in the top five bits of CX.
            t.dx = (15 << 9) | (6 << 5) | 15;
            t.cx = 10 << 11;
            // The time is set through the handle, so this has to come before the close.
            dos(0x5701, t);
            pc::Regs cl;
            cl.bx = h;
            dos(0x3E00, cl);
        }
        ours_in.push_back(seconds_since(t0));
        // Overwritten each round, so the table shows the last round's count beside median times.
        calls_in = pc::media::host_call_count();

        pc::media::reset_host_call_count();
        t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string path = "A:\\" + names[i];
            pc::Regs o;
            o.ds_dx = path.data();
            std::uint16_t h = dos(0x3D00, o).ax;
            std::size_t got = 0;
            // Reads until DOS returns 0 bytes, its sign for end of file. With full reads a file
            // takes thirteen calls with data and one more that ends the loop.
            for (;;) {
                pc::Regs rd;
                rd.bx = h;
                rd.cx = 8192;
                rd.ds_dx = buf.data();
                std::uint16_t n = dos(0x3F00, rd).ax;
                if (n == 0) break;
                // The comparison runs inside the timed stretch, so its cost is part of our read
                // figure.
                if (std::equal(buf.begin(), buf.begin() + n,
                               contents[i].begin() + static_cast<long>(got)) == false) {
                    std::fprintf(stderr, "fat_image_bench: %s reads back wrong\n",
                                 names[i].c_str());
                    return 1;
                }
                got += n;
            }
            pc::Regs cl;
            cl.bx = h;
            dos(0x3E00, cl);
            // A file that ended early would pass every comparison above, so its length is checked
            // separately.
            if (got != contents[i].size()) {
                std::fprintf(stderr, "fat_image_bench: %s reads back short\n", names[i].c_str());
                return 1;
            }
        }
        ours_out.push_back(seconds_since(t0));
        calls_out = pc::media::host_call_count();
        pc::machine_reset();

        const std::string theirs = (work / ("theirs" + std::to_string(r) + ".img")).string();
        const std::string out = (work / ("out" + std::to_string(r))).string();
        fs::create_directories(out);
        t0 = std::chrono::steady_clock::now();
        // Formatting and copying are timed together. One mcopy takes all fourteen files, so its
        // start-up is paid once and not per file.
        std::string in_cmd =
            "mformat -C -f 1440 -i '" + theirs + "' :: && mcopy -m -i '" + theirs + "'";
        for (const auto& n : names) in_cmd += " '" + (work / "src" / n).string() + "'";
        in_cmd += " ::";
        if (std::system(in_cmd.c_str()) != 0) return 1;
        theirs_in.push_back(seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        // The quotes keep the shell from expanding the star, which mtools matches against the
        // image itself. -n stops it asking before overwriting and -m keeps the file times.
        if (std::system(("mcopy -n -m -i '" + theirs + "' '::*' '" + out + "/'").c_str()) != 0)
            return 1;
        theirs_out.push_back(seconds_since(t0));
    }
    fs::remove_all(work);

    std::printf("%zu files, %zu bytes, onto and from a 1.44M image; %d rounds, medians\n",
                names.size(), names.size() * contents[0].size(), rounds);
    std::printf("%-28s %10s %10s %7s %11s\n", "case", "instkel s", "mtools s", "ratio",
                "host calls");
    // The ratio is our median over theirs, so a value above 1 means ours took longer.
    std::printf("%-28s %10.4f %10.4f %7.2f %11llu\n", "write the files", median(ours_in),
                median(theirs_in), median(ours_in) / median(theirs_in),
                static_cast<unsigned long long>(calls_in));
    std::printf("%-28s %10.4f %10.4f %7.2f %11llu\n", "read them back", median(ours_out),
                median(theirs_out), median(ours_out) / median(theirs_out),
                static_cast<unsigned long long>(calls_out));
    return 0;
}
