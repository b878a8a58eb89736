// Host system calls of the media, and the confinement of host directories.
// Every backend makes its host calls through sys<>, so the count of host
// calls (and the hook the fault tests set) sees each one the same way.
//
// Confinement: a path of canonical 8.3 components resolves below a directory
// descriptor, never through a symbolic link and never above it: in one
// openat2 call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel
// has it, otherwise one component at a time with O_NOFOLLOW.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "pc/media/host_calls.h"

namespace pc::media {

template <auto F, class... A>
auto sys(A&&... a) -> decltype(F(std::forward<A>(a)...)) {
    using R = decltype(F(std::forward<A>(a)...));
    if (const int e = note_host_call()) {
        // A call made to fail (tests) fails as the host's would: -1 or null.
        errno = e;
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return static_cast<R>(-1);
    }
    return F(std::forward<A>(a)...);
}

long sys_getdents(int fd, void* buf, std::size_t size);

// An owned (or borrowed) host descriptor, closed through sys<>.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // A descriptor someone else closes (a medium's root).
    static Fd borrow(int fd) {
        Fd f(fd);
        f.owned_ = false;
        return f;
    }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), owned_(o.owned_) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
            owned_ = o.owned_;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset();
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
    bool owned_ = true;
};

// `path` (one or more components joined by '/') below `dirfd`, never through
// a symbolic link, never above dirfd. -1 with errno ENOSYS when the kernel
// cannot do it safely in one call: then the caller walks.
int open_beneath(int dirfd, const std::string& path, int flags, mode_t mode = 0);

// One path component below `dirfd`; never follows a symbolic link, never climbs.
int open_below(int dirfd, const std::string& name, int flags, mode_t mode = 0);

// A regular file from its O_PATH descriptor. The descriptor names the file
// itself, so the reopen cannot land anywhere else.
int reopen(int path_fd, int flags);

// A fresh descriptor of the directory itself, for reading it from the start.
int open_below_self(int dirfd);

// Reads a host directory's entries: calls `each(name, d_type)` for every
// name but "." and "..". False when the directory cannot be read.
template <class F>
bool read_host_dir(int dirfd, F&& each) {
    Fd fd(open_below_self(dirfd));
    if (!fd.ok()) return false;
    alignas(8) char buf[32768];
    for (;;) {
        long n = sys_getdents(fd.get(), buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        for (long off = 0; off < n;) {
            const auto* de = reinterpret_cast<const dirent64*>(buf + off);
            off += de->d_reclen;
            std::string_view name = de->d_name;
            if (name == "." || name == "..") continue;
            each(name, de->d_type);
        }
    }
}

// Whether host directories resolve through openat2 where the kernel has it
// (the default), or component by component with O_NOFOLLOW as on kernels
// without it. Tests run the confinement checks both ways.
void use_openat2(bool on);

// All of [off, off + n) of a host file; short reads and EINTR looped over.
// False on an error or when the file ends first.
bool read_fully(int fd, std::uint64_t off, void* buf, std::size_t n);
bool write_fully(int fd, std::uint64_t off, const void* buf, std::size_t n);

}  // namespace pc::media
