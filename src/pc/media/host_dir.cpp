// A host directory as a DOS medium.
//
// Confinement: every host access resolves below the descriptor of the mount.
// Where the kernel has openat2, a whole path of canonical 8.3 components is
// opened in one call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; otherwise,
// and whenever that call misses, the path is walked one component at a time
// with O_NOFOLLOW. Symbolic links, devices, fifos and host names that are not
// valid 8.3 names are invisible to DOS, so nothing a DOS path says can leave
// the host directory, even if the tree changes under us. A file is opened as
// O_PATH first and reopened through /proc/self/fd only once it is known to be
// a regular file, so a device node under a DOS name is never opened; a path
// where this run has already met a regular file opens directly and is checked
// to be that same file after the open.
//
// Cost: a DOS name is looked up directly under its upper-case spelling, which
// wins over other spellings that fold to the same name. Only when that misses
// is the host directory listed, and what the listing taught (the other
// spellings) is kept for as long as the medium is inserted: an inserted
// medium belongs to the run, as a diskette in a drive does, and a new medium
// object (every change of media) starts with nothing remembered. Free space
// is a running count, made once by walking the medium and then kept up to
// date by every change, so no DOS call costs more as a directory or a medium
// fills. Small reads bring a block ahead, and small writes that follow each
// other reach the host as blocks, settled before any other DOS call looks at
// the medium or the file, and when the medium leaves the drive.
//
// Where DOS and the host differ:
// - read-only is the owner write bit; the kernel enforces it itself, because a
//   process running as root could write anyway;
// - hidden, system and archive live in the user.DOSATTRIB extended attribute
//   ("0x22"), or in memory for as long as the medium is inserted when the file
//   system has no user attributes; writes never raise the archive bit;
// - the volume label is the file .dos-label in the root.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pc/media/dos_name.h"
#include "pc/media/dos_time.h"
#include "pc/media/host_calls.h"
#include "pc/media/medium.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

constexpr const char* ATTR_XATTR = "user.DOSATTRIB";
constexpr const char* LABEL_FILE = ".dos-label";
constexpr std::uint8_t STORED_ATTRS = dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::ARCHIVE;
constexpr std::uint32_t DIR_ENTRY_BYTES = 32;
constexpr int MAX_DEPTH = 64;

// Every host system call goes through here, so the count of host calls (and
// the hook the fault tests set) sees each one.
template <auto F, class... A>
auto sys(A&&... a) {
    note_host_call();
    return F(std::forward<A>(a)...);
}

long sys_openat2(int dirfd, const char* path, open_how* how) {
    note_host_call();
    return ::syscall(SYS_openat2, dirfd, path, how, sizeof *how);
}

long sys_getdents(int fd, void* buf, std::size_t size) {
    note_host_call();
    return ::syscall(SYS_getdents64, fd, buf, size);
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // A descriptor someone else closes (the root's).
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
    void reset() {
        if (fd_ >= 0 && owned_) sys<::close>(fd_);
        fd_ = -1;
        owned_ = true;
    }

private:
    int fd_ = -1;
    bool owned_ = true;
};

bool have_openat2 = true;  // until the kernel says otherwise
bool allow_openat2 = true;

bool openat2_usable() { return have_openat2 && allow_openat2; }

// `path` (one or more components joined by '/') below `dirfd`, never through
// a symbolic link, never above dirfd. -1 with errno ENOSYS when the kernel
// cannot do it safely in one call: then the caller walks.
int open_beneath(int dirfd, const std::string& path, int flags, mode_t mode = 0) {
    if (!openat2_usable()) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    // O_NOCTTY: an entry swapped for a terminal never becomes the machine's controlling one.
    // (openat2 refuses O_NOCTTY beside O_PATH, where it means nothing anyway)
    if (!(flags & O_PATH)) flags |= O_NOCTTY;
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = sys_openat2(dirfd, path.c_str(), &how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS || errno == EPERM) {
        have_openat2 = false;
        errno = ENOSYS;
    }
    return -1;
}

// One path component below `dirfd`; never follows a symbolic link, never climbs.
int open_below(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    int fd = open_beneath(dirfd, name, flags, mode);
    if (fd >= 0 || errno != ENOSYS) return fd;
    return sys<::openat>(dirfd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
}

// A regular file from its O_PATH descriptor. The descriptor names the file
// itself, so the reopen cannot land anywhere else.
int reopen(int path_fd, int flags) {
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", path_fd);
    return sys<::open>(proc, flags | O_CLOEXEC | O_NOCTTY);
}

bool visible(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }

std::uint64_t clusters(std::uint64_t bytes, std::uint32_t cluster) { return (bytes + cluster - 1) / cluster; }

std::string dir_key(const Path& dir, std::size_t count) {
    std::string k;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) k += '\\';
        k += dir[i];
    }
    return k;
}
std::string dir_key(const Path& dir) { return dir_key(dir, dir.size()); }

std::string host_path(const Path& p) {
    std::string s;
    for (const auto& c : p) {
        if (!s.empty()) s += '/';
        s += c;
    }
    return s;
}

Path parent(const Path& p) { return Path(p.begin(), p.end() - (p.empty() ? 0 : 1)); }

std::string child_key(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : dir + '\\' + name;
}

// A visible host entry.
struct Found {
    std::string host;  // the name on the host
    struct stat st {};
    bool is_dir() const { return S_ISDIR(st.st_mode); }
};

// The DOS name of a host name, or none when DOS cannot see it.
std::optional<std::string> dos_name_of(std::string_view host) {
    auto canon = canonical_name(host);
    if (!canon || is_device_name(*canon)) return std::nullopt;
    return canon;
}

// Reads a host directory's entries: calls `each(name, d_type)` for every name
// DOS might see. False when the directory cannot be read.
template <class F>
bool read_host_dir(int dirfd, F&& each) {
    Fd fd(sys<::openat>(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

// What one host directory taught: the DOS names whose visible entry is spelled
// otherwise on the host (lower or mixed case), from its last listing.
struct DirMemo {
    bool listed = false;      // folded holds what the last listing showed
    bool upper_path = false;  // the directory opens under the upper-case spelling of its path
    std::unordered_map<std::string, std::string> folded;
};

struct AttrMemo {
    std::uint8_t attrs = 0;
    timespec ctime{};  // the attribute changes the inode's change time
};

// Shared by the medium and its open files, so a file outlives nothing it needs.
struct State {
    std::string root_path;
    std::optional<MediumFormat> format;
    Fd root;
    bool xattrs = true;
    // With xattrs: what the attribute held at the inode's change time. Without:
    // the attributes themselves, for as long as the medium is inserted.
    std::map<std::pair<dev_t, ino_t>, AttrMemo> attrs;
    std::unordered_map<std::string, DirMemo> dirs;  // by DOS directory path
    // Where this run has seen a regular file, and which: such a path opens
    // directly, the file checked after the open.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> regular;

    // FAT accounting, counted on first need and kept up to date after.
    bool counted = false;
    std::uint64_t used_clusters = 0;
    std::uint32_t root_entries = 0;  // the label included, as on FAT
    std::unordered_map<std::string, std::uint32_t> entries;  // visible entries by directory

    // The root descriptor; with `create`, the host directory is made when missing.
    int root_fd(bool create) {
        if (root.ok()) return root.get();
        int fd = sys<::open>(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
            // mkdir -p of the path the user gave for this medium
            for (std::size_t i = 1; i <= root_path.size(); ++i) {
                if (i == root_path.size() || root_path[i] == '/')
                    sys<::mkdir>(root_path.substr(0, i).c_str(), 0777);
            }
            fd = sys<::open>(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd >= 0) root = Fd(fd);
        return fd;
    }

    // ---- attributes

    static std::uint8_t parse_attrs(const char* buf) {
        return static_cast<std::uint8_t>(std::strtoul(buf, nullptr, 0)) & STORED_ATTRS;
    }

    static bool same_time(const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }

    // The stored bits of the entry `host` in dirfd, whose stat is `st`.
    std::uint8_t stored_attrs_at(int dirfd, const std::string& host, const struct stat& st) {
        auto key = std::make_pair(st.st_dev, st.st_ino);
        auto it = attrs.find(key);
        if (!xattrs) return it == attrs.end() ? 0 : it->second.attrs;
        if (it != attrs.end() && same_time(it->second.ctime, st.st_ctim)) return it->second.attrs;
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
        return remember_attrs(key, st, n, buf);
    }

    // The stored bits through an open descriptor of the entry.
    std::uint8_t stored_attrs(int fd, const struct stat& st) {
        auto key = std::make_pair(st.st_dev, st.st_ino);
        auto it = attrs.find(key);
        if (!xattrs) return it == attrs.end() ? 0 : it->second.attrs;
        if (it != attrs.end() && same_time(it->second.ctime, st.st_ctim)) return it->second.attrs;
        char buf[16] = {};
        ssize_t n = sys<::fgetxattr>(fd, ATTR_XATTR, buf, sizeof buf - 1);
        return remember_attrs(key, st, n, buf);
    }

    // What an attribute read of `n` bytes into `buf` says, remembered until
    // the entry changes; a file system without user attributes is noted once.
    std::uint8_t remember_attrs(const std::pair<dev_t, ino_t>& key, const struct stat& st, ssize_t n,
                                const char* buf) {
        std::uint8_t a = 0;
        if (n >= 0) {
            a = parse_attrs(buf);
        } else if (errno == ENOTSUP) {
            xattrs = false;
            attrs.clear();
            return 0;
        } else if (errno != ENODATA) {
            return 0;  // unreadable now: not remembered
        }
        attrs[key] = AttrMemo{a, st.st_ctim};
        return a;
    }

    // False when the host refused (not when it has no user attributes at all).
    bool store_attrs(int fd, const struct stat& st, std::uint8_t a) {
        a &= STORED_ATTRS;
        auto key = std::make_pair(st.st_dev, st.st_ino);
        if (xattrs) {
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
            attrs.erase(key);
            if (rc == 0) return true;
            if (errno != ENOTSUP) return false;
            xattrs = false;
            attrs.clear();
        }
        if (a)
            attrs[key] = AttrMemo{a, {}};
        else
            attrs.erase(key);
        return true;
    }

    void forget_attrs(const struct stat& st) {
        if (st.st_nlink <= 1 || S_ISDIR(st.st_mode)) attrs.erase({st.st_dev, st.st_ino});
    }

    Entry entry_of(int dirfd, const std::string& name, const Found& f) {
        Entry e;
        e.name = name;
        e.size = f.is_dir() ? 0
                            : static_cast<std::uint32_t>(
                                  std::min<std::uint64_t>(static_cast<std::uint64_t>(f.st.st_size), 0xFFFFFFFFu));
        to_dos_time(f.st.st_mtim.tv_sec, e.date, e.time);
        e.attr = f.is_dir() ? dos_attr::DIRECTORY : 0;
        if (!f.is_dir() && !(f.st.st_mode & S_IWUSR)) e.attr |= dos_attr::READ_ONLY;
        e.attr |= stored_attrs_at(dirfd, f.host, f.st);
        return e;
    }

    // ---- names

    // Visible entries of a directory in DOS name order. When the host holds
    // two names that fold to the same DOS name, the one spelled in upper case
    // wins, else the least in byte order. What the listing shows of other
    // spellings is remembered for the directory.
    bool list_host(int dirfd, const std::string& key, std::map<std::string, Found>& out) {
        out.clear();
        if (dirfd < 0) return true;  // a medium whose directory is not made yet: empty
        bool ok = read_host_dir(dirfd, [&](std::string_view host, unsigned char) {
            auto canon = dos_name_of(host);
            if (!canon) return;
            Found f;
            f.host = host;
            if (sys<::fstatat>(dirfd, f.host.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) != 0 || !visible(f.st)) return;
            auto it = out.find(*canon);
            if (it != out.end()) {
                bool keep_old = it->second.host == *canon || (f.host != *canon && it->second.host < f.host);
                if (keep_old) return;
            }
            out[*canon] = std::move(f);
        });
        if (!ok) return false;
        DirMemo& m = dirs[key];
        m.folded.clear();
        m.listed = true;
        for (const auto& [name, f] : out)
            if (f.host != name) m.folded.emplace(name, f.host);
        return true;
    }

    // The other spellings of a directory, listing it once.
    DirMemo& memo(int dirfd, const std::string& key) {
        DirMemo& m = dirs[key];
        if (m.listed || dirfd < 0) return m;
        m.listed = true;
        std::unordered_map<std::string, std::string> folded;
        read_host_dir(dirfd, [&](std::string_view host, unsigned char type) {
            auto canon = dos_name_of(host);
            if (!canon || *canon == host) return;  // the upper-case spelling is looked up directly
            if (type != DT_REG && type != DT_DIR) {
                if (type != DT_UNKNOWN) return;
                struct stat st {};
                if (sys<::fstatat>(dirfd, std::string(host).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !visible(st))
                    return;
            }
            auto [it2, fresh] = folded.emplace(*canon, std::string(host));
            if (!fresh && std::string_view(it2->second) > host) it2->second = host;
        });
        m.folded = std::move(folded);
        return m;
    }

    // The visible entry DOS calls `name` in the directory `key` (descriptor dirfd).
    std::uint16_t lookup(int dirfd, const std::string& key, const std::string& name, Found& out) {
        if (dirfd < 0) return err::FILE_NOT_FOUND;
        out.host = name;
        if (sys<::fstatat>(dirfd, name.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0 && visible(out.st)) return 0;
        DirMemo& m = memo(dirfd, key);
        auto it = m.folded.find(name);
        if (it == m.folded.end()) return err::FILE_NOT_FOUND;
        out.host = it->second;
        if (sys<::fstatat>(dirfd, out.host.c_str(), &out.st, AT_SYMLINK_NOFOLLOW) == 0 && visible(out.st)) return 0;
        m.folded.erase(it);  // gone from the host since
        return err::FILE_NOT_FOUND;
    }

    // A directory's own spellings changed (renamed, removed): what was
    // remembered of it and of everything below it no longer holds.
    void forget_dir(const std::string& key) {
        auto below = [&](const auto& kv) {
            return kv.first == key || (kv.first.size() > key.size() && kv.first.starts_with(key) &&
                                       kv.first[key.size()] == '\\');
        };
        std::erase_if(dirs, below);
        std::erase_if(regular, below);
    }

    // Whether a miss of the upper-case path of `name` in the directory `key`
    // means the file is not there: the directory opens under its upper-case
    // path and its listing shows no other spelling of the name.
    bool miss_is_final(const std::string& key, const std::string& name) {
        auto it = dirs.find(key);
        return it != dirs.end() && it->second.listed && it->second.upper_path && !it->second.folded.contains(name);
    }

    // A descriptor of the directory `dir`. A missing root reads as an empty
    // directory (the descriptor stays closed) unless `create` asks to make it.
    std::uint16_t open_dir(const Path& dir, Fd& out, bool create) {
        int rfd = root_fd(create);
        if (rfd < 0) {
            if (!create && errno == ENOENT && dir.empty()) {
                out.reset();
                return 0;
            }
            return err::PATH_NOT_FOUND;
        }
        if (dir.empty()) {
            out = Fd::borrow(rfd);
            return 0;
        }
        // the upper-case spelling all the way down, in one call
        int fd = open_beneath(rfd, host_path(dir), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            out = Fd(fd);
            dirs[dir_key(dir)].upper_path = true;
            return 0;
        }
        Fd cur = Fd::borrow(rfd);
        for (std::size_t i = 0; i < dir.size(); ++i) {
            Fd next(open_below(cur.get(), dir[i], O_RDONLY | O_DIRECTORY));
            if (!next.ok()) {
                Found f;
                if (lookup(cur.get(), dir_key(dir, i), dir[i], f) != 0 || !f.is_dir() || f.host == dir[i])
                    return err::PATH_NOT_FOUND;
                next = Fd(open_below(cur.get(), f.host, O_RDONLY | O_DIRECTORY));
                if (!next.ok()) return err::PATH_NOT_FOUND;
            }
            cur = std::move(next);
        }
        out = std::move(cur);
        return 0;
    }

    // ---- FAT accounting

    static std::uint64_t dir_clusters(std::size_t n, std::uint32_t cluster) {
        // a subdirectory holds ".", ".." and its entries, at least one cluster
        return std::max<std::uint64_t>(1, clusters((n + 2) * DIR_ENTRY_BYTES, cluster));
    }

    void count_dir(int dirfd, const std::string& key, int depth) {
        std::map<std::string, Found> all;
        if (!list_host(dirfd, key, all)) return;
        std::uint32_t cl = format->cluster_bytes;
        entries[key] = static_cast<std::uint32_t>(all.size());
        if (key.empty())
            root_entries += static_cast<std::uint32_t>(all.size());
        else
            used_clusters += dir_clusters(all.size(), cl);
        for (auto& [name, f] : all) {
            if (!f.is_dir()) {
                used_clusters += clusters(static_cast<std::uint64_t>(f.st.st_size), cl);
            } else if (depth < MAX_DEPTH) {
                Fd sub(open_below(dirfd, f.host, O_RDONLY | O_DIRECTORY));
                if (sub.ok()) count_dir(sub.get(), child_key(key, name), depth + 1);
            }
        }
    }

    // Walks the medium once, on the first change that needs its free space.
    void ensure_counted() {
        if (counted || !format) return;
        counted = true;
        int fd = root_fd(false);
        if (fd < 0) return;
        count_dir(fd, "", 0);
        if (read_label()) ++root_entries;  // the label takes a root entry, as on FAT
    }

    std::uint64_t free_clusters() {
        if (!format) return UINT64_MAX;
        ensure_counted();
        std::uint64_t total = format->data_bytes / format->cluster_bytes;
        return used_clusters >= total ? 0 : total - used_clusters;
    }

    std::uint64_t entry_growth(const std::string& dir, int by) {
        std::uint32_t n = entries[dir];
        std::uint32_t after = by >= 0 ? n + static_cast<std::uint32_t>(by)
                                      : n - std::min<std::uint32_t>(n, static_cast<std::uint32_t>(-by));
        return dir_clusters(after, format->cluster_bytes);
    }

    // Room for one more entry in `dir` and `extra_clusters` more.
    bool room_for_entry(const std::string& dir, std::uint64_t extra_clusters) {
        if (!format) return true;
        ensure_counted();
        std::uint64_t total = format->data_bytes / format->cluster_bytes;
        std::uint64_t need = extra_clusters;
        if (dir.empty()) {
            if (format->root_entries && root_entries + 1 > format->root_entries) return false;
        } else {
            need += entry_growth(dir, 1) - entry_growth(dir, 0);
        }
        return used_clusters + need <= total;
    }

    // An entry came into or went out of `dir`.
    void count_entry(const std::string& dir, int by) {
        if (!format || !counted) return;
        if (dir.empty()) {
            root_entries = static_cast<std::uint32_t>(static_cast<int>(root_entries) + by);
        } else {
            std::uint64_t before = entry_growth(dir, 0), after = entry_growth(dir, by);
            used_clusters = used_clusters + after - before;
        }
        std::uint32_t& n = entries[dir];
        n = by >= 0 ? n + static_cast<std::uint32_t>(by) : n - std::min<std::uint32_t>(n, static_cast<std::uint32_t>(-by));
    }

    // A file went from `before` to `after` bytes.
    void count_size(std::uint64_t before, std::uint64_t after) {
        if (!format || !counted) return;
        std::uint32_t cl = format->cluster_bytes;
        used_clusters = used_clusters + clusters(after, cl) - clusters(before, cl);
    }

    // A directory of `n` entries came (by 1) or went (by -1).
    void count_dir_itself(const std::string& key, int by) {
        if (!format || !counted) return;
        std::uint64_t c = dir_clusters(0, format->cluster_bytes);
        used_clusters = by > 0 ? used_clusters + c : used_clusters - std::min(used_clusters, c);
        if (by > 0)
            entries[key] = 0;
        else
            entries.erase(key);
    }

    // ---- the label

    std::optional<std::string> read_label() {
        int rfd = root_fd(false);
        if (rfd < 0) return std::nullopt;
        Fd fd(open_below(rfd, LABEL_FILE, O_RDONLY | O_NONBLOCK));
        if (!fd.ok()) return std::nullopt;
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        char buf[64];
        ssize_t n = sys<::read>(fd.get(), buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        std::string s(buf, static_cast<std::size_t>(n));
        // a hand-made file may end in a line end
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
        if (s.size() > 11) s.resize(11);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.empty()) return std::nullopt;
        return to_upper(s);
    }
};

// A buffer of a file's reads ahead or gathered writes: the host reads and
// writes in blocks of 1 MB where DOS moves a few KB at a time. Buffers are
// few and big, so they are kept for the next file rather than given back.
class Block {
public:
    static constexpr std::size_t CAPACITY = 1u << 20;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }

    char* data() {
        if (!buf_) {
            if (spare().empty()) {
                buf_.reset(new char[CAPACITY]);  // not cleared: only what was filled is read
            } else {
                buf_ = std::move(spare().back());
                spare().pop_back();
            }
        }
        return buf_.get();
    }
    void release() {
        if (buf_ && spare().size() < 4) spare().push_back(std::move(buf_));
        buf_.reset();
        size = 0;
    }
    std::size_t size = 0;  // bytes in use

private:
    // Never destroyed: files still open when the program ends give their
    // blocks back during exit, after function-local statics made later are gone.
    static std::vector<std::unique_ptr<char[]>>& spare() {
        static auto* blocks = new std::vector<std::unique_ptr<char[]>>;
        return *blocks;
    }
    std::unique_ptr<char[]> buf_;
};

class HostFile;

// Every open file of every host-directory medium, so that a change through
// one handle reaches what another handle of the same host file holds.
std::vector<HostFile*> open_files;

// Counts every change of file contents, to see whether any happened since.
std::uint64_t change_epoch = 0;

// Bytes the host file systems can still take for certain, by device: small
// writes are gathered only while they are sure to fit on the host.
std::map<dev_t, std::uint64_t> host_room;
constexpr std::uint64_t HOST_ROOM_MARGIN = 16u << 20;

// Writes through every handle of the host file `id` (all when none) reach
// the host: whatever sees the file next sees what DOS wrote.
void settle(const std::pair<dev_t, ino_t>* id = nullptr);

class HostFile final : public File {
public:
    HostFile(std::shared_ptr<State> state, Fd fd, const struct stat& st)
        : state_(std::move(state)), fd_(std::move(fd)), id_{st.st_dev, st.st_ino},
          known_size_(static_cast<std::uint64_t>(st.st_size)), size_epoch_(change_epoch),
          mtime_(st.st_mtim.tv_sec), mtime_epoch_(change_epoch) {
        open_files.push_back(this);
    }
    ~HostFile() override {
        flush();
        std::erase(open_files, this);
    }

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t& done) override {
        done = 0;
        settle(&id_);
        if (error_) return std::exchange(error_, 0);
        auto* p = static_cast<char*>(buffer);
        while (done < count) {
            std::uint64_t at = offset + done;
            if (at >= ahead_offset_ && at < ahead_offset_ + ahead_.size) {
                // what the last host read brought beyond what DOS asked for
                std::size_t from = static_cast<std::size_t>(at - ahead_offset_);
                std::size_t n = std::min<std::size_t>(ahead_.size - from, count - done);
                std::memcpy(p + done, ahead_.data() + from, n);
                done += static_cast<std::uint32_t>(n);
                continue;
            }
            if (ahead_at_end_ && at == ahead_offset_ + ahead_.size) break;  // known end of the file
            std::uint32_t want = count - done;
            if (want >= Block::CAPACITY) {
                ssize_t n = sys<::pread>(fd_.get(), p + done, want, static_cast<off_t>(at));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return done ? 0 : err::ACCESS_DENIED;
                }
                done += static_cast<std::uint32_t>(n);
                if (static_cast<std::uint32_t>(n) < want) break;  // a regular file reads short only at its end
                continue;
            }
            // A small read brings a block: a copy asks for the rest next.
            ahead_.size = 0;
            ssize_t n = sys<::pread>(fd_.get(), ahead_.data(), Block::CAPACITY, static_cast<off_t>(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done ? 0 : err::ACCESS_DENIED;
            }
            ahead_.size = static_cast<std::size_t>(n);
            ahead_offset_ = at;
            ahead_at_end_ = ahead_.size < Block::CAPACITY;
            if (n == 0) break;
        }
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done) override {
        done = 0;
        if (error_) return std::exchange(error_, 0);
        // another handle's held-back writes go first, in the order DOS made them
        for (HostFile* f : open_files)
            if (f != this && f->id() == id_) f->flush();
        std::uint64_t end = std::min<std::uint64_t>(offset + count, 0xFFFFFFFFu);
        count = end > offset ? static_cast<std::uint32_t>(end - offset) : 0;
        std::uint64_t now = 0;
        if (state_->format && count) {
            if (logical_size(now) != 0) return err::ACCESS_DENIED;
            if (end > now) {
                std::uint32_t cl = state_->format->cluster_bytes;
                std::uint64_t have = clusters(now, cl);
                std::uint64_t avail = state_->free_clusters();
                if (clusters(end, cl) - have > avail) {
                    std::uint64_t fits_end = (have + avail) * cl;
                    count = fits_end > offset ? static_cast<std::uint32_t>(fits_end - offset) : 0;
                }
            }
        }
        if (!count) return 0;
        changed();
        auto* p = static_cast<const char*>(buffer);
        std::uint16_t rc = 0;
        if (gather(offset, p, count)) {
            done = count;
        } else {
            if (auto e = flush()) return e;
            while (done < count) {
                ssize_t n = sys<::pwrite>(fd_.get(), p + done, count - done, static_cast<off_t>(offset + done));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    if (done) break;
                    rc = errno == ENOSPC ? 0 : err::ACCESS_DENIED;  // a full host disk: a short count, as DOS
                    break;
                }
                done += static_cast<std::uint32_t>(n);
            }
            if (done) reapply_time();
            // what went onto the host disk is no longer room for gathered writes
            std::uint64_t& room = host_room[id_.first];
            room -= std::min<std::uint64_t>(room, done);
        }
        if (done) {
            std::uint64_t after = std::max<std::uint64_t>(now, offset + done);
            if (state_->format) state_->count_size(now, after);
            if (size_epoch_ + 1 == change_epoch) {  // the size known before this write still held
                known_size_ = std::max(known_size_, after);
                size_epoch_ = change_epoch;
            }
        }
        return rc;
    }

    std::uint16_t truncate(std::uint64_t new_size) override {
        settle(&id_);
        if (error_) return std::exchange(error_, 0);
        std::uint64_t now = 0;
        if (size(now) != 0) return err::ACCESS_DENIED;
        if (state_->format && new_size > now) {
            std::uint32_t cl = state_->format->cluster_bytes;
            if (clusters(new_size, cl) - clusters(now, cl) > state_->free_clusters()) return 0;
        }
        changed();
        if (sys<::ftruncate>(fd_.get(), static_cast<off_t>(new_size)) != 0) return err::ACCESS_DENIED;
        state_->count_size(now, new_size);
        known_size_ = new_size;
        size_epoch_ = change_epoch;
        reapply_time();
        return 0;
    }

    std::uint16_t size(std::uint64_t& out) override {
        settle(&id_);
        return logical_size(out);
    }

    std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) override {
        settle(&id_);
        // the time seen at the open holds while no file has changed since
        if (mtime_epoch_ != change_epoch) {
            struct stat st {};
            if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
            mtime_ = st.st_mtim.tv_sec;
            mtime_epoch_ = change_epoch;
        }
        to_dos_time(mtime_, date, time);
        return 0;
    }

    std::uint16_t set_time(std::uint16_t date, std::uint16_t time) override {
        settle(&id_);
        set_time_ = from_dos_time(date, time);
        time_set_ = true;
        mtime_epoch_ = change_epoch - 1;  // read it back from the host
        return reapply_time() ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t close() override {
        std::uint16_t rc = flush();
        if (!rc) rc = std::exchange(error_, 0);
        // another handle may have written since the time was set
        if (time_epoch_ != change_epoch) reapply_time();
        fd_.reset();
        ahead_.release();
        gathered_.release();
        return rc;
    }

    const std::pair<dev_t, ino_t>& id() const { return id_; }

    // Some handle changed this host file's contents: what this one read ahead is void.
    void forget_ahead() {
        ahead_.size = 0;
        ahead_at_end_ = false;
    }

    // Puts what DOS wrote and this handle holds back onto the host. A failure
    // is reported by the next call on the handle.
    std::uint16_t flush() {
        if (gathered_.size == 0) return 0;
        std::size_t done = 0;
        while (done < gathered_.size) {
            ssize_t n = sys<::pwrite>(fd_.get(), gathered_.data() + done, gathered_.size - done,
                                      static_cast<off_t>(gathered_offset_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = err::ACCESS_DENIED;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        gathered_.size = 0;
        reapply_time();
        return error_;
    }

private:

    void changed();

    // Keeps a small write that continues the ones held back, so that the host
    // gets whole blocks; only while the host disk is sure to have room for it.
    bool gather(std::uint64_t offset, const char* p, std::uint32_t count) {
        if (count >= Block::CAPACITY) return false;
        if (gathered_.size) {
            if (offset != gathered_offset_ + gathered_.size || gathered_.size + count > Block::CAPACITY) {
                if (flush()) return false;
            }
        }
        std::uint64_t& room = host_room[id_.first];
        if (room < count) {
            struct ::statvfs sv {};
            if (sys<::fstatvfs>(fd_.get(), &sv) != 0) return false;
            std::uint64_t avail = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
            room = avail > HOST_ROOM_MARGIN ? avail - HOST_ROOM_MARGIN : 0;
            if (room < count) return false;
        }
        room -= count;
        if (gathered_.size == 0) gathered_offset_ = offset;
        std::memcpy(gathered_.data() + gathered_.size, p, count);
        gathered_.size += count;
        return true;
    }

    // The size with what this handle holds back.
    std::uint16_t logical_size(std::uint64_t& out) {
        // nothing changed any file since this handle last learned its size
        if (size_epoch_ != change_epoch) {
            struct stat st {};
            if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
            known_size_ = static_cast<std::uint64_t>(st.st_size);
            size_epoch_ = change_epoch;
        }
        out = std::max<std::uint64_t>(known_size_, gathered_.size ? gathered_offset_ + gathered_.size : 0);
        return 0;
    }

    // DOS keeps a time set through 5701h even when the file is written after
    // it, so every change after it puts the time back.
    bool reapply_time() {
        if (!time_set_) return true;
        timespec ts[2];
        ts[0].tv_sec = set_time_;
        ts[0].tv_nsec = 0;
        ts[1] = ts[0];
        time_epoch_ = change_epoch;
        return sys<::futimens>(fd_.get(), ts) == 0;
    }

    std::shared_ptr<State> state_;
    Fd fd_;
    std::pair<dev_t, ino_t> id_;
    bool time_set_ = false;
    std::time_t set_time_ = 0;
    std::uint64_t time_epoch_ = 0;
    std::uint64_t known_size_ = 0;
    std::uint64_t size_epoch_ = UINT64_MAX;
    std::time_t mtime_ = 0;
    std::uint64_t mtime_epoch_ = UINT64_MAX;
    Block ahead_;
    std::uint64_t ahead_offset_ = 0;
    bool ahead_at_end_ = false;
    Block gathered_;
    std::uint64_t gathered_offset_ = 0;
    std::uint16_t error_ = 0;
};

// The contents of the host file `id` are about to change.
void contents_changed(const std::pair<dev_t, ino_t>& id) {
    ++change_epoch;
    for (HostFile* f : open_files)
        if (f->id() == id) f->forget_ahead();
}

void HostFile::changed() { contents_changed(id_); }

void settle(const std::pair<dev_t, ino_t>* id) {
    for (HostFile* f : open_files)
        if (!id || f->id() == *id) f->flush();
}

class HostDirMedium final : public Medium {
public:
    HostDirMedium(const std::string& dir, std::optional<MediumFormat> format) : s_(std::make_shared<State>()) {
        s_->root_path = dir;
        while (s_->root_path.size() > 1 && s_->root_path.back() == '/') s_->root_path.pop_back();
        s_->format = format;
    }
    ~HostDirMedium() override { settle(); }  // the medium leaves the drive

    std::uint16_t stat(const Path& path, Entry& out) override {
        settle();
        if (path.empty()) return err::PATH_NOT_FOUND;
        if (int rfd = s_->root_fd(false); rfd >= 0 && s_->miss_is_final(dir_key(parent(path)), path.back())) {
            Fd p(open_beneath(rfd, host_path(path), O_PATH));
            if (!p.ok() && errno == ENOENT) return err::FILE_NOT_FOUND;
        }
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        out = s_->entry_of(dir.get(), path.back(), f);
        return 0;
    }

    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        settle();
        out.clear();
        Fd fd;
        if (auto e = s_->open_dir(dir, fd, false)) return e;
        std::map<std::string, Found> all;
        if (!s_->list_host(fd.get(), dir_key(dir), all)) return err::PATH_NOT_FOUND;
        for (auto& [name, f] : all) out.push_back(s_->entry_of(fd.get(), name, f));
        return 0;
    }

    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        settle();
        date = time = 0;
        if (dir.empty()) return 0;
        Fd parent_fd;
        Found f;
        if (auto e = find(dir, parent_fd, f)) return e;
        to_dos_time(f.st.st_mtim.tv_sec, date, time);
        return 0;
    }

    std::uint16_t open(const Path& path, bool writable, std::unique_ptr<File>& out) override {
        settle();
        if (path.empty()) return err::PATH_NOT_FOUND;
        const int mode = writable ? O_RDWR : O_RDONLY;
        const std::string key = dir_key(path);
        if (int rfd = s_->root_fd(false); rfd >= 0) {
            // a regular file this run has met here opens directly, and is checked after
            if (auto known = s_->regular.find(key); known != s_->regular.end()) {
                Fd fd(open_beneath(rfd, host_path(path), mode | O_NONBLOCK));
                struct stat st {};
                if (fd.ok() && sys<::fstat>(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                    std::make_pair(st.st_dev, st.st_ino) == known->second) {
                    if (writable && !(st.st_mode & S_IWUSR)) return err::ACCESS_DENIED;
                    out = std::make_unique<HostFile>(s_, std::move(fd), st);
                    return 0;
                }
                s_->regular.erase(known);
            }
            // else the upper-case spelling, straight from the root, opened as a
            // path first so that nothing but a regular file is ever opened
            Fd p(open_beneath(rfd, host_path(path), O_PATH));
            if (p.ok()) {
                struct stat st {};
                if (sys<::fstat>(p.get(), &st) == 0 && visible(st)) {
                    if (S_ISDIR(st.st_mode)) return err::ACCESS_DENIED;
                    if (writable && !(st.st_mode & S_IWUSR)) return err::ACCESS_DENIED;
                    Fd fd(reopen(p.get(), mode));
                    if (fd.ok()) {
                        s_->regular[key] = {st.st_dev, st.st_ino};
                        out = std::make_unique<HostFile>(s_, std::move(fd), st);
                        return 0;
                    }
                    if (errno != ENOENT) return err::ACCESS_DENIED;  // ENOENT: no /proc, walk
                }
            } else if (errno == ENOENT && s_->miss_is_final(dir_key(parent(path)), path.back())) {
                return err::FILE_NOT_FOUND;
            }
        }
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        if (f.is_dir()) return err::ACCESS_DENIED;
        if (writable && !(f.st.st_mode & S_IWUSR)) return err::ACCESS_DENIED;
        Fd fd;
        struct stat st {};
        if (auto e = open_found(dir.get(), f, mode, fd, st)) return e;
        if (f.host == path.back()) s_->regular[key] = {st.st_dev, st.st_ino};
        out = std::make_unique<HostFile>(s_, std::move(fd), st);
        return 0;
    }

    std::uint16_t create(const Path& path, std::uint8_t attr, std::unique_ptr<File>& out) override {
        settle();
        const Path dir_path = parent(path);
        const std::string key = dir_key(dir_path);
        // A new file under its upper-case name in one call, once the directory's
        // other spellings are known and none of them is this name.
        if (int rfd = s_->root_fd(false); rfd >= 0) {
            auto m = s_->dirs.find(key);
            if (m != s_->dirs.end() && m->second.listed && !m->second.folded.contains(path.back()) &&
                s_->room_for_entry(key, 0)) {
                Fd fd(open_beneath(rfd, host_path(path), O_RDWR | O_CREAT | O_EXCL, 0666));
                if (fd.ok()) return created(path, std::move(fd), attr, out);
                // there already, a directory missing, or no openat2: the careful way
            }
        }
        Fd dir;
        if (auto e = s_->open_dir(dir_path, dir, true)) return e;
        Found f;
        if (s_->lookup(dir.get(), key, path.back(), f) == 0) {
            if (f.is_dir() || !(f.st.st_mode & S_IWUSR)) return err::ACCESS_DENIED;
            Fd fd;
            struct stat st {};
            if (auto e = open_found(dir.get(), f, O_RDWR, fd, st)) return e;
            contents_changed({st.st_dev, st.st_ino});
            if (sys<::ftruncate>(fd.get(), 0) != 0) return err::ACCESS_DENIED;
            s_->count_size(static_cast<std::uint64_t>(st.st_size), 0);
            if (auto e = apply_attrs(fd.get(), st, attr, false)) return e;
            // the handle starts from the emptied file: its size and time as they are now
            if (sys<::fstat>(fd.get(), &st) != 0) return err::ACCESS_DENIED;
            out = std::make_unique<HostFile>(s_, std::move(fd), st);
            return 0;
        }
        if (!s_->room_for_entry(key, 0)) return err::ACCESS_DENIED;
        Fd fd(open_below(dir.get(), path.back(), O_RDWR | O_CREAT | O_EXCL, 0666));
        // e.g. a link or other hidden entry of that name
        if (!fd.ok()) return err::ACCESS_DENIED;
        return created(path, std::move(fd), attr, out);
    }

    std::uint16_t make_dir(const Path& path) override {
        settle();
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, true)) return e;
        const std::string key = dir_key(parent(path));
        Found f;
        if (s_->lookup(dir.get(), key, path.back(), f) == 0) return err::ACCESS_DENIED;
        if (!s_->room_for_entry(key, 1)) return err::ACCESS_DENIED;
        if (sys<::mkdirat>(dir.get(), path.back().c_str(), 0777) != 0) return err::ACCESS_DENIED;
        s_->count_entry(key, 1);
        s_->count_dir_itself(child_key(key, path.back()), 1);
        return 0;
    }

    std::uint16_t remove_dir(const Path& path) override {
        settle();
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        const std::string key = dir_key(parent(path));
        Found f;
        if (s_->lookup(dir.get(), key, path.back(), f) != 0 || !f.is_dir()) return err::PATH_NOT_FOUND;
        Fd sub(open_below(dir.get(), f.host, O_RDONLY | O_DIRECTORY));
        const std::string sub_key = child_key(key, path.back());
        std::map<std::string, Found> inside;
        if (!sub.ok() || !s_->list_host(sub.get(), sub_key, inside)) return err::ACCESS_DENIED;
        if (!inside.empty()) return err::ACCESS_DENIED;
        if (sys<::unlinkat>(dir.get(), f.host.c_str(), AT_REMOVEDIR) != 0) return err::ACCESS_DENIED;
        s_->forget_attrs(f.st);
        s_->forget_dir(sub_key);
        forget_spelling(key, path.back(), f);
        s_->count_dir_itself(sub_key, -1);
        s_->count_entry(key, -1);
        return 0;
    }

    std::uint16_t remove_file(const Path& path) override {
        settle();
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        if (f.is_dir() || !(f.st.st_mode & S_IWUSR)) return err::ACCESS_DENIED;
        const std::string key = dir_key(parent(path));
        if (sys<::unlinkat>(dir.get(), f.host.c_str(), 0) != 0) return err::ACCESS_DENIED;
        s_->regular.erase(dir_key(path));
        s_->forget_attrs(f.st);
        forget_spelling(key, path.back(), f);
        s_->count_size(static_cast<std::uint64_t>(f.st.st_size), 0);
        s_->count_entry(key, -1);
        return 0;
    }

    std::uint16_t rename(const Path& from, const Path& to) override {
        settle();
        Fd from_dir, to_dir;
        Found src;
        if (auto e = find(from, from_dir, src)) return e;
        if (auto e = s_->open_dir(parent(to), to_dir, false)) return e;
        const std::string from_key = dir_key(parent(from)), to_key = dir_key(parent(to));
        Found existing;
        if (s_->lookup(to_dir.get(), to_key, to.back(), existing) == 0) return err::ACCESS_DENIED;
        bool same_dir = parent(from) == parent(to);
        if (src.is_dir() && !same_dir) return err::ACCESS_DENIED;  // DOS renames directories in place only
        if (!same_dir && !s_->room_for_entry(to_key, 0)) return err::ACCESS_DENIED;
        if (sys<::renameat2>(from_dir.get(), src.host.c_str(), to_dir.get(), to.back().c_str(), RENAME_NOREPLACE) !=
            0)
            return err::ACCESS_DENIED;
        forget_spelling(from_key, from.back(), src);
        s_->regular.erase(dir_key(from));
        if (src.is_dir()) {
            // everything remembered below the old and the new name is void
            const std::string old_key = child_key(from_key, from.back()), new_key = child_key(to_key, to.back());
            s_->forget_dir(old_key);
            s_->forget_dir(new_key);
            if (s_->counted) rekey_entries(old_key, new_key);
        }
        if (!same_dir) {
            s_->count_entry(from_key, -1);
            s_->count_entry(to_key, 1);
        }
        return 0;
    }

    std::uint16_t set_attributes(const Path& path, std::uint8_t attr) override {
        settle();
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        Fd fd(open_below(dir.get(), f.host, O_RDONLY | O_NONBLOCK));
        if (!fd.ok()) return err::ACCESS_DENIED;
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0 || st.st_ino != f.st.st_ino || st.st_dev != f.st.st_dev)
            return err::ACCESS_DENIED;
        return apply_attrs(fd.get(), st, attr, S_ISDIR(st.st_mode));
    }

    std::optional<std::string> label() override {
        settle();
        return s_->read_label();
    }

    std::uint16_t set_label(const std::string& stored) override {
        settle();
        int rfd = s_->root_fd(true);
        if (rfd < 0) return err::ACCESS_DENIED;
        bool had = s_->read_label().has_value();
        if (!had && !s_->room_for_entry({}, 0)) return err::ACCESS_DENIED;
        std::string text = stored;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        Fd fd(open_below(rfd, LABEL_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0666));
        if (!fd.ok()) return err::ACCESS_DENIED;
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err::ACCESS_DENIED;
        bool written =
            sys<::write>(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        bool has = s_->read_label().has_value();
        if (had != has) s_->count_entry({}, has ? 1 : -1);
        return written ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t remove_label() override {
        settle();
        int rfd = s_->root_fd(false);
        if (rfd < 0 || !s_->read_label()) return err::FILE_NOT_FOUND;
        if (sys<::unlinkat>(rfd, LABEL_FILE, 0) != 0) return err::ACCESS_DENIED;
        s_->count_entry({}, -1);
        return 0;
    }

private:
    // The visible entry at `path`, with its directory's descriptor.
    std::uint16_t find(const Path& path, Fd& dir, Found& f) {
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        return s_->lookup(dir.get(), dir_key(parent(path)), path.back(), f);
    }

    // A file this medium has just made.
    std::uint16_t created(const Path& path, Fd fd, std::uint8_t attr, std::unique_ptr<File>& out) {
        s_->count_entry(dir_key(parent(path)), 1);
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0) return err::ACCESS_DENIED;
        s_->regular[dir_key(path)] = {st.st_dev, st.st_ino};
        // a new file has no stored bits and is writable: only other attributes need work
        if (attr & (STORED_ATTRS | dos_attr::READ_ONLY)) {
            if (auto e = apply_attrs(fd.get(), st, attr, false)) return e;
        }
        out = std::make_unique<HostFile>(s_, std::move(fd), st);
        return 0;
    }

    // Opens an entry found by lookup; refused when it has become anything
    // else than the regular file it was.
    std::uint16_t open_found(int dirfd, const Found& f, int mode, Fd& out, struct stat& st) {
        Fd fd(open_below(dirfd, f.host, mode | O_NONBLOCK));
        if (!fd.ok()) return err::ACCESS_DENIED;
        if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err::ACCESS_DENIED;
        // O_NONBLOCK only guarded the open against a fifo; a regular file ignores it
        out = std::move(fd);
        return 0;
    }

    // An entry spelled otherwise on the host has gone under that spelling.
    void forget_spelling(const std::string& dir, const std::string& name, const Found& f) {
        if (f.host == name) return;
        auto it = s_->dirs.find(dir);
        if (it != s_->dirs.end()) it->second.folded.erase(name);
    }

    void rekey_entries(const std::string& old_key, const std::string& new_key) {
        std::vector<std::pair<std::string, std::uint32_t>> moved;
        std::erase_if(s_->entries, [&](const auto& kv) {
            const std::string& k = kv.first;
            bool below = k == old_key || (k.size() > old_key.size() && k.starts_with(old_key) &&
                                          k[old_key.size()] == '\\');
            if (below) moved.emplace_back(new_key + k.substr(old_key.size()), kv.second);
            return below;
        });
        for (auto& [k, n] : moved) s_->entries[k] = n;
    }

    // An ordinary user may change the extended attributes of a file only while
    // it is writable, so the stored bits go on before the write permission comes
    // off; what is already as asked is left alone.
    std::uint16_t apply_attrs(int fd, const struct stat& st, std::uint8_t attr, bool is_dir) {
        mode_t mode = st.st_mode & 07777;
        if ((s_->stored_attrs(fd, st) & STORED_ATTRS) != (attr & STORED_ATTRS)) {
            if (!is_dir && !(mode & S_IWUSR)) {
                if (sys<::fchmod>(fd, mode | S_IWUSR) != 0) return err::ACCESS_DENIED;
                mode |= S_IWUSR;
            }
            if (!s_->store_attrs(fd, st, attr)) {
                sys<::fchmod>(fd, st.st_mode & 07777);
                return err::ACCESS_DENIED;
            }
        }
        if (is_dir) return 0;
        mode_t want = (attr & dos_attr::READ_ONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
        if (want != mode && sys<::fchmod>(fd, want) != 0) return err::ACCESS_DENIED;
        return 0;
    }

    std::shared_ptr<State> s_;
};

}  // namespace

void use_openat2(bool on) { allow_openat2 = on; }

std::unique_ptr<Medium> make_host_dir_medium(const std::string& host_dir, std::optional<MediumFormat> format) {
    return std::make_unique<HostDirMedium>(host_dir, format);
}

}  // namespace pc::media
