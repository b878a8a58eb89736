// A host directory as a DOS medium: each DOS call resolved below the
// descriptor of the mount (host_sys.h), names as host_names.h maps them,
// attributes, free space and the label in their own units, file data through
// the read-ahead and gathered writes of host_buffers.h. A file opened for
// reading opens in one openat2 call (confined, no links, non-blocking) and is
// refused after an fstat unless it is a regular file; one opened for writing
// is opened as O_PATH first and reopened through /proc/self/fd only once it
// is known to be a regular file, unless this run has met a regular file at
// that path: then it opens directly and is checked to be that same file.
// The host descriptor of a file that was written stays open after its DOS
// close until the next call on the medium, so that the open of the same file
// that usually follows (to set its time) needs no host call. Held-back
// writes are settled before any other DOS call looks at the medium or the
// file, and when the medium leaves the drive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <utility>

#include "pc/media/backend.h"
#include "pc/media/dos_time.h"
#include "pc/media/host_attrs.h"
#include "pc/media/host_buffers.h"
#include "pc/media/host_label.h"
#include "pc/media/host_names.h"
#include "pc/media/host_space.h"
#include "pc/media/host_sys.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

// The descriptor of a file whose DOS handle closed after it wrote: kept for a
// following open of the same path, closed by any other call on the medium.
struct Parked {
    std::string key;        // the DOS path, as dir_key gives it
    Fd fd;                  // opened for reading and writing
    struct stat st {};      // the size as the writes left it; the time is not known
    bool archived = false;  // the writes gave it the archive attribute
};

// At most this many paths are remembered where this run met a regular file;
// past it the memory starts again (it only spares a look before an open).
constexpr std::size_t REGULAR_PATHS_KEPT = 1024;

// Shared by the medium and its open files, so a file outlives nothing it needs.
struct State {
    State(const std::string& dir, std::optional<MediumFormat> format)
        : names(root), space(root, names, format) {
        root.path = dir;
        while (root.path.size() > 1 && root.path.back() == '/') root.path.pop_back();
    }
    HostRoot root;
    HostNames names;
    HostAttrs attrs;
    HostSpace space;
    std::optional<Parked> parked;

    void remember_regular(const std::string& key, const struct stat& st) {
        if (names.regular.size() >= REGULAR_PATHS_KEPT) names.regular.clear();
        names.regular[key] = {st.st_dev, st.st_ino};
    }

    Entry entry_of(int dirfd, const std::string& name, const Found& f) {
        Entry e;
        e.name = name;
        e.size = f.is_dir() ? 0
                            : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                  static_cast<std::uint64_t>(f.st.st_size), 0xFFFFFFFFu));
        to_dos_time(f.st.st_mtim.tv_sec, e.date, e.time);
        e.attr = f.is_dir() ? dos_attr::DIRECTORY : 0;
        if (!f.is_dir() && !(f.st.st_mode & S_IWUSR)) e.attr |= dos_attr::READ_ONLY;
        e.attr |= attrs.stored_at(dirfd, f.host, f.st);
        return e;
    }
};

// The directory and read-only bits of a host entry, all a guard looks at.
std::uint8_t attr_bits(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return dos_attr::DIRECTORY;
    return (st.st_mode & S_IWUSR) ? 0 : dos_attr::READ_ONLY;
}

class HostFile final : public BufferedHostFile, public BackendFile {
  public:
    // `key`: the DOS path; `archived`: the file has the archive attribute
    // already (DOS has just made it); `time_known`: whether st holds its time.
    HostFile(std::shared_ptr<State> state, Fd fd, const struct stat& st, std::string key,
             bool archived = false, bool time_known = true)
        : BufferedHostFile(std::move(fd), st),
          state_(std::move(state)),
          key_(std::move(key)),
          mode_(st.st_mode),
          archived_(archived),
          mtime_(st.st_mtim.tv_sec),
          mtime_epoch_(time_known ? change_epoch() : UINT64_MAX) {}
    ~HostFile() override { flush(); }

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count,
                       std::uint32_t& done) override {
        return buffered_read(offset, buffer, count, done);
    }

    std::uint16_t room(std::uint64_t& now, std::uint64_t& end) override {
        now = 0;
        end = UINT64_MAX;
        if (error_pending()) return 0;  // the write reports it
        const auto& format = state_->space.format();
        if (!format) return 0;
        if (logical_size(now) != 0) return err::ACCESS_DENIED;
        std::uint32_t cl = format->cluster_bytes;
        end = (clusters_of(now, cl) + state_->space.free_clusters()) * cl;
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done, const KeptTime& keep) override {
        done = 0;
        if (auto e = take_error()) return e;
        keep_ = keep;
        // another handle's held-back writes go first, in the order DOS made them
        settle_others();
        std::uint64_t now = 0;
        if (state_->space.format() && logical_size(now) != 0) return err::ACCESS_DENIED;
        if (auto e = mark_archived()) return e;
        changed();
        wrote_ = true;
        std::uint16_t rc = buffered_write(offset, buffer, count, done);
        if (done) {
            std::uint64_t after = std::max<std::uint64_t>(now, offset + done);
            if (state_->space.format()) state_->space.count_size(now, after);
            grew_to(after);
        }
        return rc;
    }

    std::uint16_t truncate(std::uint64_t new_size, const KeptTime& keep) override {
        settle(&id());
        if (auto e = take_error()) return e;
        keep_ = keep;
        std::uint64_t now = 0;
        if (logical_size(now) != 0) return err::ACCESS_DENIED;
        if (auto e = mark_archived()) return e;
        changed();
        wrote_ = true;
        if (sys<::ftruncate>(fd_.get(), static_cast<off_t>(new_size)) != 0)
            return err::ACCESS_DENIED;
        state_->space.count_size(now, new_size);
        size_is(new_size);
        reapply_time();
        return 0;
    }

    std::uint16_t size(std::uint64_t& out) override {
        settle(&id());
        return logical_size(out);
    }

    std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) override {
        settle(&id());
        // the time seen at the open holds while no file has changed since
        if (mtime_epoch_ != change_epoch()) {
            struct stat st {};
            if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
            mtime_ = st.st_mtim.tv_sec;
            mtime_epoch_ = change_epoch();
        }
        to_dos_time(mtime_, date, time);
        return 0;
    }

    std::uint16_t set_time(std::uint16_t date, std::uint16_t time) override {
        settle(&id());
        keep_ = KeptTime{true, date, time};
        mtime_epoch_ = change_epoch() - 1;  // read it back from the host
        return reapply_time() ? 0 : err::ACCESS_DENIED;
    }

    // Only here does a file's data wait for the disk: copies never ask, so
    // they never pay for it.
    std::uint16_t commit() override {
        settle(&id());
        if (auto e = take_error()) return e;
        return sys<::fdatasync>(fd_.get()) == 0 ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t close(const KeptTime& keep) override {
        keep_ = keep;
        std::uint16_t rc = flush();
        if (!rc) rc = take_error();
        // another handle may have written since the time was set
        if (time_epoch_ != change_epoch()) reapply_time();
        std::uint64_t size = 0;
        if (!rc && wrote_ && logical_size(size) == 0) {
            // an open of this file is likely next: it takes this descriptor
            Parked p;
            p.key = std::move(key_);
            p.st.st_dev = id().first;
            p.st.st_ino = id().second;
            p.st.st_mode = mode_;
            p.st.st_size = static_cast<off_t>(size);
            p.archived = archived_;
            p.fd = std::move(fd_);
            state_->parked = std::move(p);
        }
        drop();
        return rc;
    }

  private:
    void written() override { reapply_time(); }

    // The kept time goes back on after every change that reached the host.
    bool reapply_time() {
        if (!keep_.set) return true;
        timespec ts[2];
        ts[0].tv_sec = from_dos_time(keep_.date, keep_.time);
        ts[0].tv_nsec = 0;
        ts[1] = ts[0];
        time_epoch_ = change_epoch();
        return sys<::futimens>(fd_.get(), ts) == 0;
    }

    // A file DOS writes is to be backed up again: the archive attribute goes
    // on at the handle's first change, as the host's write does not set it.
    std::uint16_t mark_archived() {
        if (archived_) return 0;
        struct stat st {};
        if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
        const std::uint8_t a = state_->attrs.stored(fd_.get(), st);
        if (!(a & dos_attr::ARCHIVE) &&
            !state_->attrs.store(fd_.get(), st, static_cast<std::uint8_t>(a | dos_attr::ARCHIVE)))
            return err::ACCESS_DENIED;
        archived_ = true;
        return 0;
    }

    std::shared_ptr<State> state_;
    std::string key_;
    mode_t mode_;  // as the host has it: the read-only bit for a later open
    bool archived_;
    bool wrote_ = false;  // through this handle: then its descriptor is kept at the close
    KeptTime keep_;
    std::uint64_t time_epoch_ = 0;
    std::time_t mtime_ = 0;
    std::uint64_t mtime_epoch_ = UINT64_MAX;
};

class HostDirBackend final : public Backend {
  public:
    HostDirBackend(const std::string& dir, std::optional<MediumFormat> format)
        : s_(std::make_shared<State>(dir, format)) {}
    ~HostDirBackend() override {  // the medium leaves the drive
        forget_parked();
        settle();
        s_->names.finish_deletions();
    }

    std::uint16_t stat(const Path& path, Entry& out) override {
        forget_parked();
        if (path.empty()) return err::PATH_NOT_FOUND;
        if (int rfd = s_->root.get(false);
            rfd >= 0 && s_->names.miss_is_final(dir_key(parent(path)), path.back())) {
            Fd p(open_beneath(rfd, host_path(path), O_PATH));
            if (!p.ok() && errno == ENOENT) return err::FILE_NOT_FOUND;
        }
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        if (auto e = settled(dir.get(), f)) return e;
        out = s_->entry_of(dir.get(), path.back(), f);
        return 0;
    }

    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        forget_parked();
        out.clear();
        Fd fd;
        if (auto e = s_->names.open_dir(dir, fd, false)) return e;
        std::map<std::string, Found> all;
        if (!s_->names.list(fd.get(), dir_key(dir), all)) return err::PATH_NOT_FOUND;
        for (auto& [name, f] : all) {
            if (settled(fd.get(), f) != 0) continue;  // gone meanwhile
            out.push_back(s_->entry_of(fd.get(), name, f));
        }
        return 0;
    }

    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        forget_parked();
        date = time = 0;
        if (dir.empty()) return 0;
        Fd parent_fd;
        Found f;
        if (auto e = find(dir, parent_fd, f)) return e;
        to_dos_time(f.st.st_mtim.tv_sec, date, time);
        return 0;
    }

    std::uint16_t open(const Path& path, bool writable, Guard guard,
                       std::unique_ptr<BackendFile>& out) override {
        if (path.empty()) return err::PATH_NOT_FOUND;
        const int mode = writable ? O_RDWR : O_RDONLY;
        const std::string key = dir_key(path);
        if (s_->names.deleted(key)) return err::FILE_NOT_FOUND;
        if (s_->parked && s_->parked->key == key) {
            // the file a handle just wrote and closed: its descriptor, no host call
            Parked p = std::move(*s_->parked);
            s_->parked.reset();
            if (auto e = guard(attr_bits(p.st), false)) return e;
            out = std::make_unique<HostFile>(s_, std::move(p.fd), p.st, key, p.archived, false);
            return 0;
        }
        s_->parked.reset();
        if (int rfd = s_->root.get(false); rfd >= 0) {
            if (!writable) {
                // Confined, without links, and non-blocking in one call; then
                // nothing but a regular file (or a directory, refused) is taken.
                Fd fd(open_beneath(rfd, host_path(path), O_RDONLY | O_NONBLOCK));
                struct stat st {};
                if (fd.ok() && sys<::fstat>(fd.get(), &st) == 0 &&
                    (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
                    if (auto e = guard(attr_bits(st), false)) return e;
                    out = std::make_unique<HostFile>(s_, std::move(fd), st, key);
                    return 0;
                }
                if (!fd.ok() && errno == ENOENT &&
                    s_->names.miss_is_final(dir_key(parent(path)), path.back()))
                    return err::FILE_NOT_FOUND;
                // anything else (another spelling, a link, a fifo, no openat2): the careful way
            }
            // a regular file this run has met here opens directly, and is checked after
            if (auto known = s_->names.regular.find(key); known != s_->names.regular.end()) {
                Fd fd(open_beneath(rfd, host_path(path), mode | O_NONBLOCK));
                struct stat st {};
                if (fd.ok() && sys<::fstat>(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
                    std::make_pair(st.st_dev, st.st_ino) == known->second) {
                    if (auto e = guard(attr_bits(st), false)) return e;
                    out = std::make_unique<HostFile>(s_, std::move(fd), st, key);
                    return 0;
                }
                s_->names.regular.erase(known);
            }
            // else the upper-case spelling, straight from the root, opened as a
            // path first so that nothing but a regular file is ever opened
            Fd p(open_beneath(rfd, host_path(path), O_PATH));
            if (p.ok()) {
                struct stat st {};
                if (sys<::fstat>(p.get(), &st) == 0 && visible(st)) {
                    if (auto e = guard(attr_bits(st), false)) return e;
                    Fd fd(reopen(p.get(), mode));
                    if (fd.ok()) {
                        s_->remember_regular(key, st);
                        out = std::make_unique<HostFile>(s_, std::move(fd), st, key);
                        return 0;
                    }
                    if (errno != ENOENT) return err::ACCESS_DENIED;  // ENOENT: no /proc, walk
                }
            } else if (errno == ENOENT &&
                       s_->names.miss_is_final(dir_key(parent(path)), path.back())) {
                return err::FILE_NOT_FOUND;
            }
        }
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        if (auto e = guard(attr_bits(f.st), false)) return e;
        Fd fd;
        struct stat st {};
        if (auto e = open_found(dir.get(), f, mode, fd, st)) return e;
        if (f.host == path.back()) s_->remember_regular(key, st);
        out = std::make_unique<HostFile>(s_, std::move(fd), st, key);
        return 0;
    }

    std::uint16_t create(const Path& path, std::uint8_t attr, Guard guard,
                         std::unique_ptr<BackendFile>& out) override {
        forget_parked();
        const Path dir_path = parent(path);
        const std::string key = dir_key(dir_path);
        s_->names.finish_deletion(dir_key(path));
        // A new file under its upper-case name in one call, once the directory's
        // other spellings are known and none of them is this name.
        if (int rfd = s_->root.get(false); rfd >= 0) {
            if (s_->names.known_absent(key, path.back()) && s_->space.room_for_entry(key, 0)) {
                Fd fd(open_beneath(rfd, host_path(path), O_RDWR | O_CREAT | O_EXCL, 0666));
                if (fd.ok()) return created(path, std::move(fd), attr, out);
                // there already, a directory missing, or no openat2: the careful way
            }
        }
        Fd dir;
        if (auto e = s_->names.open_dir(dir_path, dir, true)) return e;
        Found f;
        const std::uint16_t found = s_->names.lookup(dir.get(), key, path.back(), f);
        if (found != 0 && found != err::FILE_NOT_FOUND) return found;
        if (found == 0) {
            if (auto e = guard(attr_bits(f.st), false)) return e;
            if (auto e = settled(dir.get(), f)) return e;
            Fd fd;
            struct stat st {};
            if (auto e = open_found(dir.get(), f, O_RDWR, fd, st)) return e;
            contents_changed({st.st_dev, st.st_ino});
            if (sys<::ftruncate>(fd.get(), 0) != 0) return err::ACCESS_DENIED;
            s_->space.count_size(static_cast<std::uint64_t>(st.st_size), 0);
            if (auto e = s_->attrs.apply(fd.get(), st, attr, false)) return e;
            // the handle starts from the emptied file: its size and time as they are now
            if (sys<::fstat>(fd.get(), &st) != 0) return err::ACCESS_DENIED;
            out = std::make_unique<HostFile>(s_, std::move(fd), st, dir_key(path),
                                             attr & dos_attr::ARCHIVE);
            return 0;
        }
        if (!s_->space.room_for_entry(key, 0)) return err::ACCESS_DENIED;
        Fd fd(open_below(dir.get(), path.back(), O_RDWR | O_CREAT | O_EXCL, 0666));
        // e.g. a link or other hidden entry of that name
        if (!fd.ok()) return err::ACCESS_DENIED;
        return created(path, std::move(fd), attr, out);
    }

    std::uint16_t make_dir(const Path& path) override {
        forget_parked();
        s_->names.finish_deletion(dir_key(path));
        Fd dir;
        if (auto e = s_->names.open_dir(parent(path), dir, true)) return e;
        const std::string key = dir_key(parent(path));
        Found f;
        if (s_->names.lookup(dir.get(), key, path.back(), f) == 0) return err::ACCESS_DENIED;
        if (!s_->space.room_for_entry(key, 1)) return err::ACCESS_DENIED;
        if (sys<::mkdirat>(dir.get(), path.back().c_str(), 0777) != 0) return err::ACCESS_DENIED;
        s_->space.count_entry(key, 1);
        s_->space.count_dir_itself(child_key(key, path.back()), 1);
        return 0;
    }

    std::uint16_t remove_dir(const Path& path) override {
        forget_parked();
        Fd dir;
        if (auto e = s_->names.open_dir(parent(path), dir, false)) return e;
        const std::string key = dir_key(parent(path));
        Found f;
        if (s_->names.lookup(dir.get(), key, path.back(), f) != 0 || !f.is_dir())
            return err::PATH_NOT_FOUND;
        Fd sub(open_below(dir.get(), f.host, O_RDONLY | O_DIRECTORY));
        const std::string sub_key = child_key(key, path.back());
        std::map<std::string, Found> inside;
        if (!sub.ok() || !s_->names.list(sub.get(), sub_key, inside)) return err::ACCESS_DENIED;
        if (!inside.empty()) return err::ACCESS_DENIED;
        if (sys<::unlinkat>(dir.get(), f.host.c_str(), AT_REMOVEDIR) != 0)
            return err::ACCESS_DENIED;
        if (s_->names.spelled_otherwise(dir.get(), key, path.back()))
            s_->names.vacate(key, path.back());
        s_->attrs.forget(f.st);
        s_->names.forget_dir(sub_key);
        s_->names.forget_spelling(key, path.back(), f);
        s_->space.count_dir_itself(sub_key, -1);
        s_->space.count_entry(key, -1);
        return 0;
    }

    std::uint16_t remove_file(const Path& path, Guard guard) override {
        forget_parked();
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        if (auto e = guard(attr_bits(f.st), false)) return e;
        if (auto e = settled(dir.get(), f)) return e;  // its size as free space counts it
        const std::string key = dir_key(parent(path));
        if (s_->names.spelled_otherwise(dir.get(), key, path.back())) {
            // Another spelling must not take the name, now or in the next run.
            s_->names.vacate(key, path.back());
            s_->names.keep_deleted(path, f.host);
        } else if (sys<::unlinkat>(dir.get(), f.host.c_str(), 0) != 0) {
            return err::ACCESS_DENIED;
        }
        s_->names.regular.erase(dir_key(path));
        s_->attrs.forget(f.st);
        s_->names.forget_spelling(key, path.back(), f);
        s_->space.count_size(static_cast<std::uint64_t>(f.st.st_size), 0);
        s_->space.count_entry(key, -1);
        return 0;
    }

    std::uint16_t rename(const Path& from, const Path& to, Guard guard) override {
        forget_parked();
        Fd from_dir, to_dir;
        Found src;
        if (auto e = find(from, from_dir, src)) return e;
        if (auto e = s_->names.open_dir(parent(to), to_dir, false)) return e;
        const std::string from_key = dir_key(parent(from)), to_key = dir_key(parent(to));
        Found existing;
        if (s_->names.lookup(to_dir.get(), to_key, to.back(), existing) == 0)
            return err::ACCESS_DENIED;
        bool same_dir = parent(from) == parent(to);
        if (auto e = guard(attr_bits(src.st), same_dir)) return e;
        if (!same_dir && !s_->space.room_for_entry(to_key, 0)) return err::ACCESS_DENIED;
        if (src.is_dir()) s_->names.finish_deletions();  // kept below it, by their old paths
        // A deleted file kept under the upper-case name is replaced in one step.
        std::optional<KeptDeletion> replaced = s_->names.take_deleted(dir_key(to));
        const bool over = replaced && replaced->host == to.back();
        if (sys<::renameat2>(from_dir.get(), src.host.c_str(), to_dir.get(), to.back().c_str(),
                             over ? 0u : RENAME_NOREPLACE) != 0) {
            if (replaced) s_->names.keep_deleted(to, replaced->host);
            return err::ACCESS_DENIED;
        }
        if (replaced && !over) sys<::unlinkat>(to_dir.get(), replaced->host.c_str(), 0);
        if (s_->names.spelled_otherwise(from_dir.get(), from_key, from.back()))
            s_->names.vacate(from_key, from.back());
        s_->names.forget_spelling(from_key, from.back(), src);
        s_->names.regular.erase(dir_key(from));
        if (src.is_dir()) {
            // everything remembered below the old and the new name is void
            const std::string old_key = child_key(from_key, from.back()),
                              new_key = child_key(to_key, to.back());
            s_->names.forget_dir(old_key);
            s_->names.forget_dir(new_key);
            s_->space.rekey(old_key, new_key);
        }
        if (!same_dir) {
            s_->space.count_entry(from_key, -1);
            s_->space.count_entry(to_key, 1);
        }
        // A rename is how a file is replaced whole (the new one committed,
        // the old one deleted, the new one renamed onto its name): it is on
        // the disk when the call returns, so that a power loss leaves the
        // old file or the new one under a name the next run looks for.
        bool durable = sys<::fsync>(to_dir.get()) == 0;
        if (!same_dir && sys<::fsync>(from_dir.get()) != 0) durable = false;
        return durable ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t set_attributes(const Path& path, std::uint8_t attr) override {
        forget_parked();
        Fd dir;
        Found f;
        if (auto e = find(path, dir, f)) return e;
        Fd fd(open_below(dir.get(), f.host, O_RDONLY | O_NONBLOCK));
        if (!fd.ok()) return err::ACCESS_DENIED;
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0 || st.st_ino != f.st.st_ino ||
            st.st_dev != f.st.st_dev)
            return err::ACCESS_DENIED;
        return s_->attrs.apply(fd.get(), st, attr, S_ISDIR(st.st_mode));
    }

    // The label file is read once while the medium is inserted, as the
    // listing's other spellings are: the terminal's status line asks for the
    // label at every draw.
    std::optional<std::string> label() override {
        forget_parked();
        if (!label_known_) {
            label_ = read_host_label(s_->root.get(false));
            label_known_ = true;
        }
        return label_;
    }

    std::uint16_t set_label(const std::string& stored) override {
        forget_parked();
        int rfd = s_->root.get(true);
        if (rfd < 0) return err::ACCESS_DENIED;
        bool had = read_host_label(rfd).has_value();
        if (!had && !s_->space.room_for_entry({}, 0)) return err::ACCESS_DENIED;
        bool written = write_host_label(rfd, stored);
        label_ = read_host_label(rfd);
        label_known_ = true;
        bool has = label_.has_value();
        if (had != has) s_->space.count_entry({}, has ? 1 : -1);
        return written ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t remove_label() override {
        forget_parked();
        int rfd = s_->root.get(false);
        label_known_ = false;
        if (rfd < 0 || !read_host_label(rfd)) return err::FILE_NOT_FOUND;
        if (!remove_host_label(rfd)) return err::ACCESS_DENIED;
        label_.reset();
        label_known_ = true;
        s_->space.count_entry({}, -1);
        return 0;
    }

  private:
    // Before every call but an open: the descriptor kept after a write is
    // closed, as the call may remove, rename or change what it names.
    void forget_parked() { s_->parked.reset(); }

    // What a handle holds back of the file `f` reaches the host first, and
    // the entry is looked at again.
    std::uint16_t settled(int dirfd, Found& f) {
        const HostFileId id{f.st.st_dev, f.st.st_ino};
        if (f.is_dir() || !held(id)) return 0;
        settle(&id);
        if (sys<::fstatat>(dirfd, f.host.c_str(), &f.st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !visible(f.st))
            return err::FILE_NOT_FOUND;
        return 0;
    }

    // The visible entry at `path`, with its directory's descriptor.
    std::uint16_t find(const Path& path, Fd& dir, Found& f) {
        if (auto e = s_->names.open_dir(parent(path), dir, false)) return e;
        return s_->names.lookup(dir.get(), dir_key(parent(path)), path.back(), f);
    }

    // A file this medium has just made.
    std::uint16_t created(const Path& path, Fd fd, std::uint8_t attr,
                          std::unique_ptr<BackendFile>& out) {
        s_->space.count_entry(dir_key(parent(path)), 1);
        struct stat st {};
        if (sys<::fstat>(fd.get(), &st) != 0) return err::ACCESS_DENIED;
        // not remembered as a regular file: the open that usually follows
        // takes the kept descriptor, and the memory would grow with every file
        std::string key = dir_key(path);
        // A new file has no stored bits and is writable: the stored ones go on
        // without a look at what it has, read-only as apply() takes it off.
        if (attr & dos_attr::READ_ONLY) {
            if (auto e = s_->attrs.apply(fd.get(), st, attr, false)) return e;
            st.st_mode &= ~mode_t{0222};  // as apply left it
        } else if ((attr & STORED_ATTRS) && !s_->attrs.store(fd.get(), st, attr)) {
            return err::ACCESS_DENIED;
        }
        out = std::make_unique<HostFile>(s_, std::move(fd), st, std::move(key),
                                         attr & dos_attr::ARCHIVE);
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

    std::shared_ptr<State> s_;
    bool label_known_ = false;
    std::optional<std::string> label_;
};

}  // namespace

std::unique_ptr<Backend> make_host_dir_backend(const std::string& host_dir,
                                               std::optional<MediumFormat> format) {
    return std::make_unique<HostDirBackend>(host_dir, format);
}

std::unique_ptr<Medium> make_host_dir_medium(const std::string& host_dir,
                                             std::optional<MediumFormat> format) {
    return with_dos_rules(make_host_dir_backend(host_dir, format));
}

}  // namespace pc::media
