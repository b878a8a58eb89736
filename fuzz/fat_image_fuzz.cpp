// The FAT image reader and writer on arbitrary images: every input is taken
// both as a diskette and as a hard disk (with a partition table), walked,
// read, and changed a little. Whatever the bytes, the backend must answer
// with DOS errors: no crash, no sanitizer report, no hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/media/fat_medium.h"

namespace {

using fuzz_support::walk;
using pc::media::Entry;
using pc::media::File;
using pc::media::Medium;
using pc::media::Path;

void exercise(Medium& m) {
    int budget = 256;
    m.label();
    walk(m, {}, 0, budget);
    std::unique_ptr<File> f;
    if (m.create({"NEW.TXT"}, 0, f) == 0) {
        std::string data(3000, 'n');
        std::uint32_t done = 0;
        f->write(0, data.data(), static_cast<std::uint32_t>(data.size()), done);
        f->truncate(100);
        f->set_time(0x2A21, 0x4C00);
        f->close();
    }
    m.make_dir({"NEWDIR"});
    m.rename({"NEW.TXT"}, {"NEWDIR", "MOVED.TXT"});
    std::vector<Entry> root;
    if (m.list({}, root) == 0)
        for (const Entry& e : root) {
            if (e.attr & pc::dos_attr::DIRECTORY) {
                m.remove_dir({e.name});
            } else {
                m.set_attributes({e.name}, 0);
                m.remove_file({e.name});
            }
        }
    m.remove_label();
    m.set_label("FUZZ");
    budget = 256;
    walk(m, {}, 0, budget);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (bool removable : {true, false}) {
        int fd = ::memfd_create("fat-image", MFD_CLOEXEC);
        if (fd < 0) return 0;
        if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
            auto m = pc::media::make_fat_image_medium_on_fd(fd, removable, true);
            exercise(*m);
        }
        ::close(fd);
    }
    return 0;
}
