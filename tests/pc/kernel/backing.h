// The two kinds of medium the kernel's file-service tests run on: a host
// directory and a FAT image. A Store is the host side of one medium: tests
// set it up and look at it from outside the kernel, on a directory through
// the host file system, on an image through mtools (which reads it as other
// programs would) and fsck.fat, which must find every image clean.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/kernel/internal.h"

namespace kt {

enum class Backing { directory, image };

inline const char* backing_name(Backing b) {
    return b == Backing::directory ? "Directory" : "Image";
}

inline bool have_fat_tools() {
    return std::system(
               "command -v mtools >/dev/null 2>&1 && command -v fsck.fat >/dev/null 2>&1") == 0;
}

using testing_support::sh_quote;
using testing_support::shell;

// The kernel keeps an image's FATs and directories in memory: after the host
// side has changed the image, every drive reads it afresh.
inline void drop_kernel_media() {
    for (auto& d : pc::kernel_detail::state().drives) d.medium.reset();
}

class Store {
  public:
    // `name`: the medium's name in `dir`; an image gets ".img". A floppy
    // image starts missing (a blank medium); a fixed-disk image is made by
    // mkfs.fat, FAT16, `hdd_kib` KiB.
    Store(Backing kind, const testing_support::TempDir& dir, const std::string& name,
          bool hdd = false, unsigned hdd_kib = 16384)
        : kind_(kind), dir_(dir) {
        if (kind == Backing::directory) {
            host = dir.sub(name);
            return;
        }
        host = dir.path() + "/" + name + ".img";
        if (hdd && have_fat_tools()) {
            int rc = 0;
            shell("mkfs.fat -C -F 16 " + sh_quote(host) + " " + std::to_string(hdd_kib) +
                      " >/dev/null 2>&1",
                  &rc);
            EXPECT_EQ(rc, 0) << "mkfs.fat " << host;
        }
    }

    std::string host;  // what the drive maps

    bool image() const { return kind_ == Backing::image; }

    void write(const std::string& rel, const std::string& bytes,
               std::optional<std::time_t> mtime = std::nullopt) {
        if (!image()) {
            dir_.write(relative(rel), bytes);
            if (mtime) set_mtime(host + "/" + rel, *mtime);
            return;
        }
        ensure_image();
        drop_kernel_media();
        std::string tmp = dir_.path() + "/.store-tmp";
        {
            FILE* f = std::fopen(tmp.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        if (mtime) set_mtime(tmp, *mtime);
        auto slash = rel.rfind('/');
        if (slash != std::string::npos) sub(rel.substr(0, slash));
        int rc = 0;
        shell("mcopy -o -m -i " + sh_quote(host) + " " + sh_quote(tmp) + " " +
                  sh_quote("::" + rel) + " 2>&1",
              &rc);
        EXPECT_EQ(rc, 0) << "mcopy " << rel;
        std::remove(tmp.c_str());
    }

    std::string read(const std::string& rel) const {
        if (!image()) return dir_.read(relative(rel));
        std::string tmp = dir_.path() + "/.store-read";
        shell("mcopy -n -o -i " + sh_quote(host) + " " + sh_quote("::" + rel) + " " +
              sh_quote(tmp) + " 2>/dev/null");
        std::string out = dir_.read(".store-read");
        std::remove(tmp.c_str());
        return out;
    }

    bool exists(const std::string& rel) const {
        if (!image()) return dir_.exists(relative(rel));
        int rc = 0;
        shell("mdir -b -a -i " + sh_quote(host) + " " + sh_quote("::" + rel) + " >/dev/null 2>&1",
              &rc);
        return rc == 0;
    }

// g++ 12 at -O3 takes "literal" + string for an overlapping copy and blames the
// whole function, so the whole function is exempt.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    void sub(const std::string& rel) {
        if (!image()) {
            dir_.sub(relative(rel));
            return;
        }
        ensure_image();
        drop_kernel_media();
        std::string path;
        for (std::size_t start = 0; start <= rel.size();) {
            std::size_t slash = rel.find('/', start);
            if (slash == std::string::npos) slash = rel.size();
            path += (path.empty() ? "" : "/") + rel.substr(start, slash - start);
            shell("mmd -D s -i " + sh_quote(host) + " " + sh_quote("::" + path) +
                  " >/dev/null 2>&1");
            start = slash + 1;
        }
    }
#pragma GCC diagnostic pop

    void make_read_only(const std::string& rel) {
        if (!image()) {
            ::chmod((host + "/" + rel).c_str(), 0444);
            return;
        }
        drop_kernel_media();
        shell("mattrib -i " + sh_quote(host) + " +r " + sh_quote("::" + rel));
    }

    // The label as the host side keeps it: .dos-label's text, or what mlabel reports.
    std::optional<std::string> label() const {
        if (!image()) {
            if (!dir_.exists(relative(".dos-label"))) return std::nullopt;
            return dir_.read(relative(".dos-label"));
        }
        std::string out = shell("mlabel -s -i " + sh_quote(host) + " :: 2>/dev/null");
        const std::string lead = " Volume label is ";
        auto at = out.find(lead);
        if (at == std::string::npos) return std::nullopt;
        std::string l = out.substr(at + lead.size());
        while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
        return l;
    }

    // A label made by hand outside the program: a .dos-label file, or mlabel.
    void label_by_hand(const std::string& text) {
        if (!image()) {
            dir_.write(relative(".dos-label"), text + "\n");
            return;
        }
        ensure_image();
        drop_kernel_media();
        // mlabel upper-cases the root entry but copies a lower-case label into
        // the boot sector as given, which fsck.fat rightly reports
        std::string upper = text;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        shell("mlabel -i " + sh_quote(host) + " " + sh_quote("::" + upper) + " >/dev/null 2>&1");
    }

    // fsck.fat finds nothing to repair on an image that exists.
    void expect_clean() const {
        if (!image()) return;
        struct stat st {};
        if (::stat(host.c_str(), &st) != 0) return;
        int rc = 0;
        std::string out = shell("fsck.fat -n " + sh_quote(host) + " 2>&1", &rc);
        EXPECT_EQ(rc, 0) << out;
    }

  private:
    std::string relative(const std::string& rel) const {
        std::string base = host.substr(dir_.path().size());
        while (!base.empty() && base.front() == '/') base.erase(0, 1);
        return base.empty() ? rel : base + "/" + rel;
    }

    void ensure_image() {
        struct stat st {};
        if (::stat(host.c_str(), &st) == 0) return;
        drop_kernel_media();
        shell("mformat -C -f 1440 -i " + sh_quote(host) + " :: >/dev/null 2>&1");
    }

    static void set_mtime(const std::string& path, std::time_t t) {
        timeval tv[2] = {{t, 0}, {t, 0}};
        ::utimes(path.c_str(), tv);
    }

    Backing kind_;
    const testing_support::TempDir& dir_;
};

// A fixture base for tests that run on both kinds of medium.
class OnBothMedia : public ::testing::TestWithParam<Backing> {
  protected:
    void SetUp() override {
        if (GetParam() == Backing::image && !have_fat_tools())
            GTEST_SKIP() << "mtools and dosfstools not installed";
        pc::machine_reset();
    }
    void TearDown() override {
        for (const auto* s : stores_) s->expect_clean();
        pc::machine_reset();
    }
    // A medium of the parameter's kind in the test's directory, checked at the end.
    Store& store(const std::string& name, bool hdd = false) {
        owned_.push_back(std::make_unique<Store>(GetParam(), tmp, name, hdd));
        stores_.push_back(owned_.back().get());
        return *owned_.back();
    }
    testing_support::TempDir tmp;

  private:
    std::vector<std::unique_ptr<Store>> owned_;
    std::vector<const Store*> stores_;
};

#define INSTANTIATE_ON_BOTH_MEDIA(suite)                                             \
    INSTANTIATE_TEST_SUITE_P(                                                        \
        Media, suite, ::testing::Values(kt::Backing::directory, kt::Backing::image), \
        [](const auto& info) { return std::string(kt::backing_name(info.param)); })

}  // namespace kt
