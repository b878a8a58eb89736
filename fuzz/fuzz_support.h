// What the fuzz targets share: one scratch host directory for the process,
// input bytes written into it as files that drives show, and a run of
// installer code whose fatal end (an exception to the launcher) is a normal
// outcome for damaged input.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/program_machine.h"
#include "pc/exit.h"
#include "pc/media/medium.h"

namespace fuzz_support {

// Kept for the whole process (never destroyed) so that it can go at exit.
inline const std::string& scratch() {
    static const std::string* dir = [] {
        char name[] = "/tmp/instkel-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) abort();
        auto* kept = new std::string(name);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch(), ignored);
        });
        return kept;
    }();
    return *dir;
}

// A directory below the scratch directory, emptied.
inline std::string fresh_dir(const std::string& name) {
    const std::filesystem::path p = std::filesystem::path(scratch()) / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

inline void put(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs installer code; its fatal end is an answer, not a finding.
template <typename F>
void guarded(F&& body) {
    try {
        body();
    } catch (const pc::ProgramExit&) {
    }
}

// A volume the media targets could open: its directories walked and every
// file read, within a budget of entries, so that the bytes behind each entry
// are reached however they are damaged.
// Every entry's stat, each directory's time and list, every file read up to 1 MB.
inline void walk(pc::media::Medium& m, const pc::media::Path& dir, int depth, int& budget) {
    std::vector<pc::media::Entry> entries;
    if (m.list(dir, entries) != 0) return;
    for (const pc::media::Entry& e : entries) {
        if (--budget < 0) return;
        pc::media::Path p = dir;
        p.push_back(e.name);
        pc::media::Entry st;
        m.stat(p, st);
        if (e.attr & pc::dos_attr::DIRECTORY) {
            std::uint16_t date, time;
            m.dir_time(p, date, time);
            if (depth < 8) walk(m, p, depth + 1, budget);
            continue;
        }
        std::unique_ptr<pc::media::File> f;
        if (m.open(p, false, f) != 0) continue;
        char buf[4096];
        std::uint64_t at = 0;
        for (std::uint32_t done = 0; at < (1u << 20); at += done)
            if (f->read(at, buf, sizeof buf, done) != 0 || done == 0) break;
        f->close();
    }
}

}  // namespace fuzz_support
