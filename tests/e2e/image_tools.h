// What the end-to-end tests of disk images share: the shell with what the
// tools say on standard error, file times of host trees, the files of an image
// as mtools copies them out, and the sample's diskettes as images mtools made.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/shell.h"
#include "sample_run.h"

namespace e2e {

inline const char* const INSTALL_KEYS =
    "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter\n";
inline const std::string NOTICE = "The installation is complete.";

using testing_support::q;
using testing_support::sh;

using Times = std::map<std::string, std::time_t>;

// The modification time of every regular file below `root` but label files.
inline Times read_times(const fs::path& root) {
    Times t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().filename() == ".dos-label") continue;
        struct stat st {};
        ::stat(e.path().c_str(), &st);
        t[fs::relative(e.path(), root).generic_string()] = st.st_mtime;
    }
    return t;
}

// The files of the volume at byte `offset` of a raw image as mtools copies
// them out (times kept) into a fresh `out`.
inline Tree image_tree(const std::string& image, const fs::path& out, Times* times = nullptr,
                       std::uint64_t offset = 0) {
    fs::remove_all(out);
    fs::create_directories(out);
    int rc = 0;
    const std::string at = offset ? "@@" + std::to_string(offset) : "";
    const std::string msg =
        sh("mcopy -s -n -m -i " + q(image + at) + " '::*' " + q(out.string() + "/"), &rc);
    EXPECT_EQ(rc, 0) << image << ": " << msg;
    if (times) *times = read_times(out);
    return read_tree(out, false);
}

// Every file below `root` a time of its own, so that a file that got another's time shows.
inline void distinct_times(const fs::path& root) {
    std::time_t t = 800000000;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != ".dos-label") {
            t += 120;
            const struct timespec times[2] = {{t, 0}, {t, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0) << e.path();
        }
}

// The sample diskettes as 1.44M images in `dir`, made by mformat, mcopy -m and mlabel.
inline std::vector<std::string> mtools_images(const fs::path& dir, const fs::path& sample) {
    std::vector<std::string> images;
    fs::create_directories(dir);
    for (const fs::path& d : sample_diskettes(sample)) {
        const std::string image = (dir / (d.filename().string() + ".img")).string();
        int rc = 0;
        std::string msg = sh("mformat -C -f 1440 -i " + q(image) + " ::", &rc);
        EXPECT_EQ(rc, 0) << msg;
        for (const auto& e : fs::directory_iterator(d)) {
            if (e.path().filename() == ".dos-label") continue;
            msg = sh("mcopy -s -m -i " + q(image) + " " + q(e.path().string()) + " ::", &rc);
            EXPECT_EQ(rc, 0) << e.path() << ": " << msg;
        }
        msg = sh("mlabel -i " + q(image) + " " + q("::" + slurp(d / ".dos-label")), &rc);
        EXPECT_EQ(rc, 0) << msg;
        images.push_back(image);
    }
    return images;
}

}  // namespace e2e
