// A full 1.44M diskette in each archived format: our decode (in its child
// process) and encode (a changed diskette written back) against libdsk's
// dsktrans doing the same, container to raw and raw to container. dsktrans's
// figures include its process start-up; ours include the child's fork.
//
//   build/bench_dsk_store_bench [ROUNDS]
#include <fcntl.h>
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

#include "pc/media/dsk_store.h"

namespace fs = std::filesystem;

namespace {

// Measured on the steady clock, which a change of the system time can't move, so an interval never
// comes out negative.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ends the process with status 1 instead of returning, so the code after a call can rely on the
// condition.
void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "dsk_store_bench: %s failed\n", what);
        std::exit(1);
    }
}

// Keeps the fastest round, since other load on the host can only add time to a run. The first
// round replaces the 1e9 starting value.
double best_of(int rounds, const auto& f) {
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    // mkdtemp replaces the X's in place, so this has to be a writable array, and dir is copied
    // from it only afterwards.
    char tmpl[] = "/tmp/dsk-bench-XXXXXX";
    must(::mkdtemp(tmpl) != nullptr, "mkdtemp");
    const std::string dir = tmpl;
    // a diskette filled with files of text-like bytes: compressible, not trivially so
    const std::string raw = dir + "/full.img";
    must(std::system(("mformat -C -f 1440 -i " + raw + " ::").c_str()) == 0, "mformat");
    // A fixed seed gives the same diskette contents on every run, so figures from different runs
    // can be compared.
    std::mt19937 rng(1);
    const char* words[] = {"scanner ", "page ", "font ", "driver ",
                           "KEL ",     "\r\n",  "1994 ", "OCR "};
    // Each text stops at the first word that reaches 100,000 bytes, so it is at most 100,007 long;
    // fourteen of them fit on the diskette.
    for (int f = 0; f < 14; ++f) {
        std::string text;
        while (text.size() < 100000) text += words[rng() % 8];
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before mcopy reads them.
        std::ofstream(dir + "/f.txt", std::ios::binary) << text;
        must(std::system(("mcopy -i " + raw + " " + dir + "/f.txt ::F" + std::to_string(f) + ".TXT")
                             .c_str()) == 0,
             "mcopy");
    }
    std::printf("%-10s %12s %12s %12s %12s %8s\n", "format", "decode ms", "dsktrans ms",
                "encode ms", "dsktrans ms", "ratio");
    for (const char* type : {"imd", "tele", "copyqm"}) {
        const std::string file = dir + "/full." + type;
        const std::string quiet = " >/dev/null 2>&1";
        must(std::system(("dsktrans -otype " + std::string(type) + " " + raw + " " + file + quiet)
                             .c_str()) == 0,
             "dsktrans");
        // Declared outside the timed code because the store left by the last decode round is the
        // one the encode rounds change and flush.
        std::unique_ptr<pc::media::ImageStore> store;
        const double decode = best_of(rounds, [&] {
            std::string why;
            int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
            store = pc::media::open_dsk_store(fd, file, true, why);
            must(store != nullptr, "decode");
        });
        const double their_decode = best_of(rounds, [&] {
            must(
                std::system(
                    ("dsktrans -otype raw " + file + " " + dir + "/back.img" + quiet).c_str()) == 0,
                "dsktrans decode");
        });
        const double encode = best_of(rounds, [&] {
            char b = 0;
            // Writes back the byte it has just read, so flush follows a write while the contents
            // stay the same from round to round.
            must(store->read(20000, &b, 1) == 0 && store->write(20000, &b, 1) == 0, "change");
            must(store->flush() == 0, "encode");
        });
        const double their_encode = best_of(rounds, [&] {
            // Goes to a separate file, leaving full.* alone.
            must(std::system(("dsktrans -otype " + std::string(type) + " " + raw + " " + dir +
                              "/again." + type + quiet)
                                 .c_str()) == 0,
                 "dsktrans encode");
        });
        // The ratio compares the sums of both directions: 10 + 20 ms against 40 + 20 ms prints
        // 0.50, and below 1 ours is faster.
        std::printf("%-10s %12.1f %12.1f %12.1f %12.1f %8.2f\n", type, decode * 1e3,
                    their_decode * 1e3, encode * 1e3, their_encode * 1e3,
                    (decode + encode) / (their_decode + their_encode));
    }
    fs::remove_all(dir);
    return 0;
}
