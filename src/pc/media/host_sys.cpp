/*
 * Opens host files below a directory descriptor and moves whole byte ranges in and out of them.
 * open_below tries open_beneath first and takes a plain openat when that reports ENOSYS. Two
 * process-wide flags decide whether openat2 is attempted. Each system call asks note_host_call
 * first, and a nonzero answer becomes errno without the kernel being reached.
 */
#include "pc/media/host_sys.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pc::media {

namespace {

bool have_openat2 = true;  // until the kernel says otherwise
bool allow_openat2 = true;

long sys_openat2(int dirfd, const char* path, open_how* how) {
    if (const int e = note_host_call()) {
        errno = e;
        return -1;
    }
    return ::syscall(SYS_openat2, dirfd, path, how, sizeof *how);
}

}  // namespace

// Turning it on again does not clear an earlier refusal by the kernel, which have_openat2
// remembers.
void use_openat2(bool on) {
    allow_openat2 = on;
}

long sys_getdents(int fd, void* buf, std::size_t size) {
    if (const int e = note_host_call()) {
        errno = e;
        return -1;
    }
    return ::syscall(SYS_getdents64, fd, buf, size);
}

// A borrowed descriptor is only forgotten. Ownership returns to the default along with the empty
// state.
void Fd::reset() {
    if (fd_ >= 0 && owned_) sys<::close>(fd_);
    fd_ = -1;
    owned_ = true;
}

int open_beneath(int dirfd, const std::string& path, int flags, mode_t mode) {
    if (!have_openat2 || !allow_openat2) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    // O_NOCTTY: an entry swapped for a terminal never becomes the machine's controlling one.
    // (openat2 refuses O_NOCTTY beside O_PATH, where it means nothing anyway)
    if (!(flags & O_PATH)) flags |= O_NOCTTY;
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2 fails with EINVAL on a nonzero mode without O_CREAT, where openat ignores it.
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = sys_openat2(dirfd, path.c_str(), &how);
    if (fd >= 0) return static_cast<int>(fd);
    // Either errno turns openat2 off for the rest of the process; callers then have only ENOSYS to
    // test for.
    if (errno == ENOSYS || errno == EPERM) {
        have_openat2 = false;
        errno = ENOSYS;
    }
    return -1;
}

int open_below(int dirfd, const std::string& name, int flags, mode_t mode) {
    // The openat fallback has no RESOLVE_BENEATH, so this check is what keeps it from climbing.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    int fd = open_beneath(dirfd, name, flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    return sys<::openat>(dirfd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
}

int open_below_self(int dirfd) {
    // A dup would share the read position of dirfd; a new open has its own.
    return sys<::openat>(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int reopen(int path_fd, int flags) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", path_fd);
    // No O_NOFOLLOW here: the /proc entry is itself a link and has to be followed.
    return sys<::open>(proc, flags | O_CLOEXEC | O_NOCTTY);
}

bool read_fully(int fd, std::uint64_t off, void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = sys<::pread>(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The file ended early; buf may already be partly filled.
        if (r == 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool write_fully(int fd, std::uint64_t off, const void* buf, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        // After 200 of 512 bytes, the next call writes 312 at off + 200.
        ssize_t r = sys<::pwrite>(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace pc::media
