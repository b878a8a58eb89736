#include "pc/media/host_attrs.h"

#include <fcntl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/media/host_sys.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

constexpr const char* ATTR_XATTR = "user.DOSATTRIB";

std::uint8_t parse_attrs(const char* buf) {
    return static_cast<std::uint8_t>(std::strtoul(buf, nullptr, 0)) & STORED_ATTRS;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::uint8_t HostAttrs::stored_at(int dirfd, const std::string& host, const struct stat& st) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = memo_.find(key);
    if (!xattrs_) return it == memo_.end() ? 0 : it->second.attrs;
    if (it != memo_.end() && same_time(it->second.ctime, st.st_ctim)) return it->second.attrs;
    char buf[16] = {};
    ssize_t n;
    // By the entry's name under its directory's descriptor, without
    // following a link, so that reading the bits takes one call.
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d/", dirfd);
    std::string path = proc + host;
    n = sys<::lgetxattr>(path.c_str(), ATTR_XATTR, buf, sizeof buf - 1);
    if (n < 0 && errno == ENOENT) {  // no /proc: open the entry
        Fd fd(open_below(dirfd, host, O_RDONLY | O_NONBLOCK));
        if (!fd.ok()) return 0;
        n = sys<::fgetxattr>(fd.get(), ATTR_XATTR, buf, sizeof buf - 1);
    }
    return remember(key, st, n, buf);
}

std::uint8_t HostAttrs::stored(int fd, const struct stat& st) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = memo_.find(key);
    if (!xattrs_) return it == memo_.end() ? 0 : it->second.attrs;
    if (it != memo_.end() && same_time(it->second.ctime, st.st_ctim)) return it->second.attrs;
    char buf[16] = {};
    ssize_t n = sys<::fgetxattr>(fd, ATTR_XATTR, buf, sizeof buf - 1);
    return remember(key, st, n, buf);
}

std::uint8_t HostAttrs::remember(const std::pair<dev_t, ino_t>& key, const struct stat& st,
                                 ssize_t n, const char* buf) {
    std::uint8_t a = 0;
    if (n >= 0) {
        a = parse_attrs(buf);
    } else if (errno == ENOTSUP) {
        xattrs_ = false;
        memo_.clear();
        return 0;
    } else if (errno != ENODATA) {
        return 0;  // unreadable now: not remembered
    }
    memo_[key] = Memo{a, st.st_ctim};
    return a;
}

bool HostAttrs::store(int fd, const struct stat& st, std::uint8_t a) {
    a &= STORED_ATTRS;
    auto key = std::make_pair(st.st_dev, st.st_ino);
    if (xattrs_) {
        int rc;
        if (a) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "0x%02x", a);
            rc = sys<::fsetxattr>(fd, ATTR_XATTR, buf, std::strlen(buf), 0);
        } else {
            rc = sys<::fremovexattr>(fd, ATTR_XATTR);
            if (rc != 0 && errno == ENODATA) rc = 0;
        }
        // the change time moved: the next look reads the attribute again
        memo_.erase(key);
        if (rc == 0) return true;
        if (errno != ENOTSUP) return false;
        xattrs_ = false;
        memo_.clear();
    }
    if (a)
        memo_[key] = Memo{a, {}};
    else
        memo_.erase(key);
    return true;
}

void HostAttrs::forget(const struct stat& st) {
    if (st.st_nlink <= 1 || S_ISDIR(st.st_mode)) memo_.erase({st.st_dev, st.st_ino});
}

// An ordinary user may change the extended attributes of a file only while
// it is writable, so the stored bits go on before the write permission comes
// off; what is already as asked is left alone.
std::uint16_t HostAttrs::apply(int fd, const struct stat& st, std::uint8_t attr, bool is_dir) {
    mode_t mode = st.st_mode & 07777;
    if ((stored(fd, st) & STORED_ATTRS) != (attr & STORED_ATTRS)) {
        if (!is_dir && !(mode & S_IWUSR)) {
            if (sys<::fchmod>(fd, mode | S_IWUSR) != 0) return err::ACCESS_DENIED;
            mode |= S_IWUSR;
        }
        if (!store(fd, st, attr)) {
            sys<::fchmod>(fd, st.st_mode & 07777);
            return err::ACCESS_DENIED;
        }
    }
    if (is_dir) return 0;
    mode_t want = (attr & dos_attr::READ_ONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
    if (want != mode && sys<::fchmod>(fd, want) != 0) return err::ACCESS_DENIED;
    return 0;
}

}  // namespace pc::media
