// The container probe on arbitrary files: the format known by the first
// bytes, the decode (in its child process, which may die or overrun), the
// checks of what the child hands back, the FAT probe of the decoded sectors,
// and the volume walked and read (write-protected: nothing is written back).
// No crash, no sanitizer report, no hang.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pc/media/container_media.h"
#include "pc/media/dsk_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // a decoder stuck on one input must not stop the run: it is cut off early
    static const bool limited = (pc::media::set_dsk_decode_limit(2), true);
    (void)limited;
    int fd = ::memfd_create("container", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
        std::string why;
        if (auto m = pc::media::make_container_medium_on_fd(fd, why)) {
            int budget = 128;
            m->label();
            fuzz_support::walk(*m, {}, 0, budget);
        }
    }
    ::close(fd);
    return 0;
}
