// What the end-to-end tests share: the sample package made whole in a
// scratch directory, headless runs of the launcher, and host trees to compare.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "../support/host_files.h"
#include "../support/launcher.h"
#include "../support/program_machine.h"
#include "../support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_support::read_tree;
using testing_support::slurp;
using testing_support::Tree;

inline const fs::path SOURCE_DIR = INSTKEL_SOURCE_DIR;

// The sample copied to dir/sample and made whole with the data files the program
// ships with: each language's beside the installer on the first diskette of
// that language's program set, and the English one in the master directory,
// from which master mode copies it.
inline fs::path copy_sample(const testing_support::TempDir& tmp) {
    const fs::path sample = tmp.path() + "/sample";
    fs::copy(SOURCE_DIR / "sample", sample, fs::copy_options::recursive);
    testing_support::copy_shipped_data(sample / "diskettes/kelengl-1");
    testing_support::copy_shipped_data(sample / "diskettes/kelgerm-1", "instkel.de.dat");
    testing_support::copy_shipped_data(sample / "diskettes/kelfren-1", "instkel.fr.dat");
    testing_support::copy_shipped_data(sample / "MASTKEL/COMMON");
    return sample;
}

// The sample diskettes in the order the demo lists them for a language: its
// program set, the shared set, its language set, then the other language sets.
inline std::vector<fs::path> sample_diskettes(const fs::path& sample,
                                              const std::string& tag = "engl") {
    std::vector<std::string> names = {"kel" + tag + "-1", "kelshar-1", "kelshar-2",
                                      "lng" + tag + "-1"};
    for (const char* other : {"engl", "germ", "fren"}) {
        if (other != tag) names.push_back("lng" + std::string(other) + "-1");
    }
    std::vector<fs::path> d;
    for (const std::string& name : names) d.push_back(sample / "diskettes" / name);
    return d;
}

// A: with the diskettes (the first inserted), C: on the host directory.
inline std::vector<std::string> machine(const std::vector<fs::path>& diskettes,
                                        const std::string& hdd) {
    std::string list;
    for (const fs::path& d : diskettes) {
        if (!list.empty()) list += ',';
        list += d.string();
    }
    return {"--drive", "A:floppy:" + list, "--drive", "C:hdd:" + hdd};
}

// What an English installation holds, from the master directory.
inline Tree english_installation(const fs::path& sample) {
    const fs::path m = sample / "MASTKEL";
    Tree t;
    for (const char* f :
         {"INSTKEL.DAT", "KELREAD.EXE", "DRV/KELHS2.SYS", "DRV/KELHS4.SYS", "DRV/KELPS8.SYS",
          "DRV/KELPP1.SYS", "FONTS/KELOCR.FNT", "HELP/KELHELP.HLP"}) {
        t[f] = slurp(m / "COMMON" / f);
    }
    for (const char* f : {"README.TXT", "ENGLMSG.TXT", "DICT/ENGLDICT.DAT"})
        t[f] = slurp(m / "ENGL" / f);
    return t;
}

struct Result : testing_support::LauncherRun {
    std::string screen;
};

// Runs the launcher headless with the key script; the screen as it was at the end.
inline Result run_headless(const testing_support::TempDir& tmp, std::vector<std::string> args,
                           const std::string& keys) {
    tmp.write("keys", keys);
    // Ahead of the arguments, which may end with "--" and the program's own.
    args.insert(args.begin(), {"--keys", tmp.path() + "/keys", "--screen", tmp.path() + "/screen"});
    fs::remove(tmp.path() + "/screen");
    const testing_support::LauncherRun r = testing_support::run_launcher(tmp, args);
    return {r, tmp.read("screen")};
}

}  // namespace e2e
