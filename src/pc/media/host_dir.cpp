// A host directory as a DOS medium.
//
// Confinement: every host access goes through a descriptor of a directory
// below the mount, one canonical 8.3 component at a time, opened with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it and
// openat(O_NOFOLLOW) where it does not. Symbolic links, devices, fifos and
// host names that are not valid 8.3 names are invisible to DOS, so nothing a
// DOS path says can leave the host directory, even if the tree changes under us.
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
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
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

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) sys<::close>(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool have_openat2 = true;  // until the kernel says otherwise
bool allow_openat2 = true;

// One path component below `dirfd`; never follows a symbolic link, never climbs.
int open_below(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
    // O_NOCTTY: an entry swapped for a terminal never becomes the machine's controlling one.
    flags |= O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    if (have_openat2 && allow_openat2) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        long fd = sys<::syscall>(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
        have_openat2 = false;
    }
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    return sys<::openat>(dirfd, name.c_str(), flags, mode);
}

// A regular file below `dirfd`. O_NONBLOCK so that an entry swapped for a
// fifo cannot hang the machine; anything but a regular file is refused.
int open_regular(int dirfd, const std::string& name, int flags, mode_t mode = 0) {
    int fd = open_below(dirfd, name, flags | O_NONBLOCK, mode);
    if (fd < 0) return fd;
    struct stat st {};
    if (sys<::fstat>(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sys<::close>(fd);
        errno = EINVAL;
        return -1;
    }
    sys<::fcntl>(fd, F_SETFL, sys<::fcntl>(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::uint64_t clusters(std::uint64_t bytes, std::uint32_t cluster) { return (bytes + cluster - 1) / cluster; }

struct HostEntry {
    std::string host;  // the name on the host
    Entry entry;
    struct stat st {};
    bool is_dir() const { return S_ISDIR(st.st_mode); }
};

// Shared by the medium and its open files, so a file outlives nothing it needs.
struct State {
    std::string root_path;
    std::optional<MediumFormat> format;
    Fd root;
    bool xattrs = true;
    std::map<std::pair<dev_t, ino_t>, std::uint8_t> memory_attrs;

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

    std::uint8_t stored_attrs(int fd, const struct stat& st) {
        if (xattrs) {
            char buf[16] = {};
            ssize_t n = sys<::fgetxattr>(fd, ATTR_XATTR, buf, sizeof buf - 1);
            if (n >= 0) return static_cast<std::uint8_t>(std::strtoul(buf, nullptr, 0)) & STORED_ATTRS;
            if (errno != ENOTSUP) return 0;
            xattrs = false;
        }
        auto it = memory_attrs.find({st.st_dev, st.st_ino});
        return it == memory_attrs.end() ? 0 : it->second;
    }

    // False when the host refused (not when it has no user attributes at all).
    bool store_attrs(int fd, const struct stat& st, std::uint8_t attrs) {
        attrs &= STORED_ATTRS;
        if (xattrs) {
            int rc;
            if (attrs) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02x", attrs);
                rc = sys<::fsetxattr>(fd, ATTR_XATTR, buf, std::strlen(buf), 0);
            } else {
                rc = sys<::fremovexattr>(fd, ATTR_XATTR);
                if (rc != 0 && errno == ENODATA) rc = 0;
            }
            if (rc == 0) return true;
            if (errno != ENOTSUP) return false;
            xattrs = false;
        }
        if (attrs)
            memory_attrs[{st.st_dev, st.st_ino}] = attrs;
        else
            memory_attrs.erase({st.st_dev, st.st_ino});
        return true;
    }

    // The entry's DOS attributes; opens it to read the stored bits.
    std::uint8_t attributes_of(int dirfd, const HostEntry& he) {
        std::uint8_t a = he.is_dir() ? dos_attr::DIRECTORY : 0;
        if (!he.is_dir() && !(he.st.st_mode & S_IWUSR)) a |= dos_attr::READ_ONLY;
        Fd fd(open_below(dirfd, he.host, O_RDONLY | O_NONBLOCK));
        if (fd.ok()) a |= stored_attrs(fd.get(), he.st);
        return a;
    }

    // Visible entries of a directory in name order. When the host holds two
    // names that fold to the same DOS name, the one spelled in upper case wins.
    std::uint16_t list_host(int dirfd, std::vector<HostEntry>& out, bool with_attrs = true) {
        out.clear();
        if (dirfd < 0) return 0;  // a medium whose directory is not made yet: empty
        int fd = sys<::openat>(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return err::PATH_NOT_FOUND;
        DIR* d = sys<::fdopendir>(fd);
        if (!d) {
            sys<::close>(fd);
            return err::PATH_NOT_FOUND;
        }
        std::map<std::string, HostEntry> by_name;
        while (dirent* de = sys<::readdir>(d)) {
            std::string host = de->d_name;
            auto canon = canonical_name(host);
            if (!canon || is_device_name(*canon)) continue;
            HostEntry he;
            he.host = host;
            if (sys<::fstatat>(dirfd, host.c_str(), &he.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(he.st.st_mode) && !S_ISDIR(he.st.st_mode)) continue;
            he.entry.name = *canon;
            auto it = by_name.find(*canon);
            if (it != by_name.end()) {
                bool keep_old = it->second.host == *canon || (host != *canon && it->second.host < host);
                if (keep_old) continue;
            }
            by_name[*canon] = std::move(he);
        }
        sys<::closedir>(d);
        for (auto& [name, he] : by_name) {
            he.entry.size = he.is_dir() ? 0
                                        : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                              static_cast<std::uint64_t>(he.st.st_size), 0xFFFFFFFFu));
            to_dos_time(he.st.st_mtim.tv_sec, he.entry.date, he.entry.time);
            if (with_attrs) he.entry.attr = attributes_of(dirfd, he);
            out.push_back(std::move(he));
        }
        return 0;
    }

    std::uint16_t find_host(int dirfd, const std::string& name, HostEntry& out) {
        std::vector<HostEntry> all;
        if (auto e = list_host(dirfd, all, false)) return e;
        for (auto& he : all)
            if (he.entry.name == name) {
                out = std::move(he);
                out.entry.attr = attributes_of(dirfd, out);
                return 0;
            }
        return err::FILE_NOT_FOUND;
    }

    // A descriptor of the directory `dir`. A missing root reads as an empty
    // directory (the descriptor stays closed) unless `create` asks to make it.
    std::uint16_t open_dir(const Path& dir, Fd& out, bool create) {
        int root_fd = this->root_fd(create);
        if (root_fd < 0) {
            if (!create && errno == ENOENT && dir.empty()) {
                out.reset();
                return 0;
            }
            return err::PATH_NOT_FOUND;
        }
        Fd cur(sys<::fcntl>(root_fd, F_DUPFD_CLOEXEC, 0));
        for (const auto& comp : dir) {
            HostEntry he;
            if (find_host(cur.get(), comp, he) != 0 || !he.is_dir()) return err::PATH_NOT_FOUND;
            Fd next(open_below(cur.get(), he.host, O_RDONLY | O_DIRECTORY));
            if (!next.ok()) return err::PATH_NOT_FOUND;
            cur = std::move(next);
        }
        out = std::move(cur);
        return 0;
    }

    // FAT accounting over the visible tree.
    struct Usage {
        std::uint64_t used_clusters = 0;
        std::uint32_t root_entries = 0;
    };

    static std::uint64_t dir_clusters(std::size_t entries, std::uint32_t cluster) {
        // a subdirectory holds ".", ".." and its entries, at least one cluster
        return std::max<std::uint64_t>(1, clusters((entries + 2) * DIR_ENTRY_BYTES, cluster));
    }

    void add_usage(int dirfd, std::uint32_t cluster, Usage& u, int depth, bool is_root) {
        std::vector<HostEntry> all;
        if (list_host(dirfd, all, false) != 0) return;
        if (is_root)
            u.root_entries += static_cast<std::uint32_t>(all.size());
        else
            u.used_clusters += dir_clusters(all.size(), cluster);
        for (auto& he : all) {
            if (!he.is_dir()) {
                u.used_clusters += clusters(static_cast<std::uint64_t>(he.st.st_size), cluster);
            } else if (depth < MAX_DEPTH) {
                Fd sub(open_below(dirfd, he.host, O_RDONLY | O_DIRECTORY));
                if (sub.ok()) add_usage(sub.get(), cluster, u, depth + 1, false);
            }
        }
    }

    Usage usage() {
        Usage u;
        int fd = root_fd(false);
        if (fd < 0 || !format) return u;
        add_usage(fd, format->cluster_bytes, u, 0, true);
        if (read_label()) ++u.root_entries;  // the label takes a root entry, as on FAT
        return u;
    }

    std::uint64_t free_clusters() {
        if (!format) return UINT64_MAX;
        std::uint64_t total = format->data_bytes / format->cluster_bytes;
        std::uint64_t used = usage().used_clusters;
        return used >= total ? 0 : total - used;
    }

    // Room for one more entry in `dir` (whose descriptor is dirfd) and `extra_clusters` more.
    bool room_for_entry(const Path& dir, int dirfd, std::uint64_t extra_clusters) {
        if (!format) return true;
        Usage u = usage();
        std::uint64_t total = format->data_bytes / format->cluster_bytes;
        std::uint64_t need = extra_clusters;
        if (dir.empty()) {
            if (format->root_entries && u.root_entries + 1 > format->root_entries) return false;
        } else {
            std::vector<HostEntry> all;
            list_host(dirfd, all, false);
            need += dir_clusters(all.size() + 1, format->cluster_bytes) -
                    dir_clusters(all.size(), format->cluster_bytes);
        }
        return u.used_clusters + need <= total;
    }

    std::optional<std::string> read_label() {
        int rfd = root_fd(false);
        if (rfd < 0) return std::nullopt;
        Fd fd(open_regular(rfd, LABEL_FILE, O_RDONLY));
        if (!fd.ok()) return std::nullopt;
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

class HostFile final : public File {
public:
    HostFile(std::shared_ptr<State> state, Fd fd) : state_(std::move(state)), fd_(std::move(fd)) {}

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t& done) override {
        done = 0;
        auto* p = static_cast<char*>(buffer);
        while (done < count) {
            ssize_t n = sys<::pread>(fd_.get(), p + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done ? 0 : err::ACCESS_DENIED;
            }
            if (n == 0) break;
            done += static_cast<std::uint32_t>(n);
        }
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done) override {
        done = 0;
        std::uint64_t end = std::min<std::uint64_t>(offset + count, 0xFFFFFFFFu);
        count = end > offset ? static_cast<std::uint32_t>(end - offset) : 0;
        if (state_->format && count) {
            std::uint64_t now = 0;
            size(now);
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
        auto* p = static_cast<const char*>(buffer);
        while (done < count) {
            ssize_t n = sys<::pwrite>(fd_.get(), p + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                if (done) break;
                return errno == ENOSPC ? 0 : err::ACCESS_DENIED;  // a full host disk: a short count, as DOS
            }
            done += static_cast<std::uint32_t>(n);
        }
        reapply_time();
        return 0;
    }

    std::uint16_t truncate(std::uint64_t new_size) override {
        std::uint64_t now = 0;
        size(now);
        if (state_->format && new_size > now) {
            std::uint32_t cl = state_->format->cluster_bytes;
            if (clusters(new_size, cl) - clusters(now, cl) > state_->free_clusters()) return 0;
        }
        if (sys<::ftruncate>(fd_.get(), static_cast<off_t>(new_size)) != 0) return err::ACCESS_DENIED;
        reapply_time();
        return 0;
    }

    std::uint16_t size(std::uint64_t& out) override {
        struct stat st {};
        if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
        out = static_cast<std::uint64_t>(st.st_size);
        return 0;
    }

    std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) override {
        struct stat st {};
        if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
        to_dos_time(st.st_mtim.tv_sec, date, time);
        return 0;
    }

    std::uint16_t set_time(std::uint16_t date, std::uint16_t time) override {
        set_time_ = from_dos_time(date, time);
        time_set_ = true;
        return reapply_time() ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t close() override {
        reapply_time();
        fd_.reset();
        return 0;
    }

private:
    // DOS keeps a time set through 5701h even when the file is written after it.
    bool reapply_time() {
        if (!time_set_) return true;
        timespec ts[2];
        ts[0].tv_sec = set_time_;
        ts[0].tv_nsec = 0;
        ts[1] = ts[0];
        return sys<::futimens>(fd_.get(), ts) == 0;
    }

    std::shared_ptr<State> state_;
    Fd fd_;
    bool time_set_ = false;
    std::time_t set_time_ = 0;
};

class HostDirMedium final : public Medium {
public:
    HostDirMedium(const std::string& dir, std::optional<MediumFormat> format) : s_(std::make_shared<State>()) {
        s_->root_path = dir;
        while (s_->root_path.size() > 1 && s_->root_path.back() == '/') s_->root_path.pop_back();
        s_->format = format;
    }

    std::uint16_t stat(const Path& path, Entry& out) override {
        if (path.empty()) return err::PATH_NOT_FOUND;
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        HostEntry he;
        if (auto e = s_->find_host(dir.get(), path.back(), he)) return e;
        out = he.entry;
        return 0;
    }

    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        out.clear();
        Fd fd;
        if (auto e = s_->open_dir(dir, fd, false)) return e;
        std::vector<HostEntry> all;
        if (auto e = s_->list_host(fd.get(), all)) return e;
        for (auto& he : all) out.push_back(std::move(he.entry));
        return 0;
    }

    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        date = time = 0;
        if (dir.empty()) return 0;
        Entry e;
        if (auto rc = stat(dir, e)) return rc;
        date = e.date;
        time = e.time;
        return 0;
    }

    std::uint16_t open(const Path& path, bool writable, std::unique_ptr<File>& out) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        HostEntry he;
        if (auto e = s_->find_host(dir.get(), path.back(), he)) return e;
        if (he.is_dir()) return err::ACCESS_DENIED;
        if (writable && (he.entry.attr & dos_attr::READ_ONLY)) return err::ACCESS_DENIED;
        Fd fd(open_regular(dir.get(), he.host, writable ? O_RDWR : O_RDONLY));
        if (!fd.ok()) return err::ACCESS_DENIED;
        out = std::make_unique<HostFile>(s_, std::move(fd));
        return 0;
    }

    std::uint16_t create(const Path& path, std::uint8_t attr, std::unique_ptr<File>& out) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, true)) return e;
        HostEntry he;
        Fd fd;
        if (s_->find_host(dir.get(), path.back(), he) == 0) {
            if (he.is_dir() || (he.entry.attr & dos_attr::READ_ONLY)) return err::ACCESS_DENIED;
            fd = Fd(open_regular(dir.get(), he.host, O_RDWR | O_TRUNC));
        } else {
            if (!s_->room_for_entry(parent(path), dir.get(), 0)) return err::ACCESS_DENIED;
            fd = Fd(open_regular(dir.get(), path.back(), O_RDWR | O_CREAT | O_EXCL, 0666));
        }
        if (!fd.ok()) return err::ACCESS_DENIED;  // e.g. a link or other hidden entry of that name
        if (auto e = apply_attrs(fd.get(), attr, false)) return e;
        out = std::make_unique<HostFile>(s_, std::move(fd));
        return 0;
    }

    std::uint16_t make_dir(const Path& path) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, true)) return e;
        HostEntry he;
        if (s_->find_host(dir.get(), path.back(), he) == 0) return err::ACCESS_DENIED;
        if (!s_->room_for_entry(parent(path), dir.get(), 1)) return err::ACCESS_DENIED;
        if (sys<::mkdirat>(dir.get(), path.back().c_str(), 0777) != 0) return err::ACCESS_DENIED;
        return 0;
    }

    std::uint16_t remove_dir(const Path& path) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        HostEntry he;
        if (s_->find_host(dir.get(), path.back(), he) != 0 || !he.is_dir()) return err::PATH_NOT_FOUND;
        Fd sub(open_below(dir.get(), he.host, O_RDONLY | O_DIRECTORY));
        std::vector<HostEntry> inside;
        if (!sub.ok() || s_->list_host(sub.get(), inside, false) != 0) return err::ACCESS_DENIED;
        if (!inside.empty()) return err::ACCESS_DENIED;
        if (sys<::unlinkat>(dir.get(), he.host.c_str(), AT_REMOVEDIR) != 0) return err::ACCESS_DENIED;
        s_->memory_attrs.erase({he.st.st_dev, he.st.st_ino});
        return 0;
    }

    std::uint16_t remove_file(const Path& path) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        HostEntry he;
        if (auto e = s_->find_host(dir.get(), path.back(), he)) return e;
        if (he.is_dir() || (he.entry.attr & dos_attr::READ_ONLY)) return err::ACCESS_DENIED;
        if (sys<::unlinkat>(dir.get(), he.host.c_str(), 0) != 0) return err::ACCESS_DENIED;
        if (he.st.st_nlink <= 1) s_->memory_attrs.erase({he.st.st_dev, he.st.st_ino});
        return 0;
    }

    std::uint16_t rename(const Path& from, const Path& to) override {
        Fd from_dir, to_dir;
        if (auto e = s_->open_dir(parent(from), from_dir, false)) return e;
        HostEntry src;
        if (auto e = s_->find_host(from_dir.get(), from.back(), src)) return e;
        if (auto e = s_->open_dir(parent(to), to_dir, false)) return e;
        HostEntry existing;
        if (s_->find_host(to_dir.get(), to.back(), existing) == 0) return err::ACCESS_DENIED;
        bool same_dir = parent(from) == parent(to);
        if (src.is_dir() && !same_dir) return err::ACCESS_DENIED;  // DOS renames directories in place only
        if (!same_dir && !s_->room_for_entry(parent(to), to_dir.get(), 0)) return err::ACCESS_DENIED;
        if (sys<::renameat2>(from_dir.get(), src.host.c_str(), to_dir.get(), to.back().c_str(), RENAME_NOREPLACE) != 0)
            return err::ACCESS_DENIED;
        return 0;
    }

    std::uint16_t set_attributes(const Path& path, std::uint8_t attr) override {
        Fd dir;
        if (auto e = s_->open_dir(parent(path), dir, false)) return e;
        HostEntry he;
        if (auto e = s_->find_host(dir.get(), path.back(), he)) return e;
        Fd fd(open_below(dir.get(), he.host, O_RDONLY | O_NONBLOCK));
        if (!fd.ok()) return err::ACCESS_DENIED;
        return apply_attrs(fd.get(), attr, he.is_dir());
    }

    std::optional<std::string> label() override { return s_->read_label(); }

    std::uint16_t set_label(const std::string& stored) override {
        int rfd = s_->root_fd(true);
        if (rfd < 0) return err::ACCESS_DENIED;
        if (!s_->read_label() && !s_->room_for_entry({}, rfd, 0)) return err::ACCESS_DENIED;
        std::string text = stored;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        Fd fd(open_regular(rfd, LABEL_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0666));
        if (!fd.ok()) return err::ACCESS_DENIED;
        if (sys<::write>(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return err::ACCESS_DENIED;
        return 0;
    }

    std::uint16_t remove_label() override {
        int rfd = s_->root_fd(false);
        if (rfd < 0 || !s_->read_label()) return err::FILE_NOT_FOUND;
        if (sys<::unlinkat>(rfd, LABEL_FILE, 0) != 0) return err::ACCESS_DENIED;
        return 0;
    }

private:
    static Path parent(const Path& p) { return Path(p.begin(), p.end() - (p.empty() ? 0 : 1)); }

    // An ordinary user may change the extended attributes of a file only while
    // it is writable, so the stored bits go on before the write permission comes
    // off; what is already as asked is left alone.
    std::uint16_t apply_attrs(int fd, std::uint8_t attr, bool is_dir) {
        struct stat st {};
        if (sys<::fstat>(fd, &st) != 0) return err::ACCESS_DENIED;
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
