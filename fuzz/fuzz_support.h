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
#include <string>

#include "../tests/support/program_machine.h"
#include "pc/exit.h"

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

}  // namespace fuzz_support
