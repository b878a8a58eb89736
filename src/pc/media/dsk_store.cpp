// Containers decoded through libdsk. The decode runs in a forked child that
// fills a shared mapping; the parent checks what it got before trusting it.
// The encode runs here: its input is our own sectors and geometry.
#include "pc/media/dsk_store.h"

#include <fcntl.h>
#include <libdsk.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pc/media/host_calls.h"

namespace pc::media {

namespace {

// DOS error codes the store gives.
constexpr std::uint16_t WRITE_PROTECTED = 19;
constexpr std::uint16_t CRC_ERROR = 23;
constexpr std::uint16_t SECTOR_NOT_FOUND = 27;
constexpr std::uint16_t WRITE_FAULT = 29;
constexpr std::uint16_t READ_FAULT = 30;

constexpr std::size_t SECTOR = 512;
// The largest diskette a drive takes is 2.88M; room for a few extra tracks.
constexpr std::size_t MAX_BYTES = 4u << 20;
constexpr std::size_t MAX_SECTORS = MAX_BYTES / SECTOR;
constexpr std::size_t MAX_COMMENT = 64u << 10;

struct Magic {
    const char* bytes;
    std::size_t len;
    std::size_t at;
    DskFormat format;
};

// libdsk's formats that carry a signature of their own. The raw-like ones
// (raw, logical, cfi, jv3, simh, nanowasp, myz80) have none, and the host
// drive drivers (floppy, remote, rcpmfs) are no files: none of them is tried.
// ApriDisk and SAP are read by libdsk but not written back.
const Magic MAGICS[] = {
    {"IMD ", 4, 0, {"imd", "ImageDisk", ".imd", true}},
    {"TD\0", 3, 0, {"tele", "TeleDisk", ".td0", true}},
    {"td\0", 3, 0, {"tele", "TeleDisk (advanced compression)", "", false}},
    {"CQ\x14", 3, 0, {"copyqm", "CopyQM", ".cqm", true}},
    {"MV - CPC", 8, 0, {"dsk", "CPCEMU DSK", "", true}},
    {"EXTENDED CPC DSK", 16, 0, {"edsk", "extended DSK", "", true}},
    {"ACT Apricot disk image\x1a\x04", 24, 0, {"apridisk", "ApriDisk", "", false}},
    {"LBS\x01", 4, 0, {"ldbs", "LibDsk block store", "", true}},
    {"QRST", 4, 0, {"qrst", "Quick Release Sector Transfer", "", true}},
    {"<CPM_Disk>", 10, 0, {"ydsk", "YAZE YDSK", "", true}},
    {"SYSTEME D'ARCHIVAGE PUKALL", 26, 1, {"sap", "SAP", "", false}},
};

double decode_limit = 10.0;

void quiet_report(const char*) {}
void quiet_report_end() {}

// What the child hands back. `done` is set last, so a child that died on the
// way leaves it 0.
constexpr std::uint32_t DONE = 0x444B5344;
struct Shared {
    std::uint32_t done;
    char why[160];
    std::uint32_t cylinders, heads, sectors, secbase;
    std::uint32_t secsize;
    int sidedness, datarate, rwgap, fmtgap, fm, nomulti, noskip;
    char compress[16];
    std::uint32_t comment_len;
    std::uint8_t comment_whole;
    char comment[MAX_COMMENT];
    std::uint8_t bad[MAX_SECTORS];
    std::uint8_t data[MAX_BYTES];
};

void set_why(Shared& s, const std::string& why) {
    std::snprintf(s.why, sizeof s.why, "%s", why.c_str());
}

std::string dsk_error(dsk_err_t e) {
    const char* t = dsk_strerror(e);
    return t ? t : "error " + std::to_string(e);
}

bool geometry_fits(const DSK_GEOMETRY& g, std::string& why) {
    if (g.dg_secsize != SECTOR) {
        why = "sectors of " + std::to_string(g.dg_secsize) + " bytes (DOS diskettes have 512)";
        return false;
    }
    if (g.dg_heads < 1 || g.dg_heads > 2 || g.dg_sectors < 1 || g.dg_sectors > 63 ||
        g.dg_cylinders < 1 ||
        std::uint64_t{g.dg_cylinders} * g.dg_heads * g.dg_sectors > MAX_SECTORS) {
        why = "no diskette geometry (" + std::to_string(g.dg_cylinders) + " cylinders, " +
              std::to_string(g.dg_heads) + " heads, " + std::to_string(g.dg_sectors) + " sectors)";
        return false;
    }
    return true;
}

// In the child: the whole diskette into `s`.
void decode(int fd, const DskFormat& f, Shared& s) {
    dsk_reportfunc_set(quiet_report, quiet_report_end);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    DSK_PDRIVER drv = nullptr;
    dsk_err_t e = dsk_open(&drv, path.c_str(), f.driver, nullptr);
    if (e != DSK_ERR_OK || !drv)
        return set_why(s, std::string("not a readable ") + f.name + " file (" + dsk_error(e) + ")");
    DSK_GEOMETRY g{};
    e = dsk_getgeom(drv, &g);
    std::string why;
    if (e != DSK_ERR_OK)
        return set_why(
            s, std::string(f.name) + " file without a DOS boot sector (" + dsk_error(e) + ")");
    if (!geometry_fits(g, why)) return set_why(s, std::string(f.name) + " file with " + why);
    std::size_t n = 0;
    for (dsk_pcyl_t c = 0; c < g.dg_cylinders; ++c)
        for (dsk_phead_t h = 0; h < g.dg_heads; ++h)
            for (dsk_psect_t i = 0; i < g.dg_sectors; ++i, ++n) {
                std::uint8_t* at = s.data + n * SECTOR;
                e = dsk_pread(drv, &g, at, c, h, g.dg_secbase + i);
                // a sector whose data failed its CRC keeps what was read, as a drive's would
                if (e == DSK_ERR_DATAERR)
                    s.bad[n] = CRC_ERROR;
                else if (e != DSK_ERR_OK) {
                    s.bad[n] = SECTOR_NOT_FOUND;
                    std::memset(at, 0, SECTOR);
                }
            }
    char* comment = nullptr;
    if (dsk_get_comment(drv, &comment) == DSK_ERR_OK && comment) {
        std::size_t len = std::strlen(comment);
        s.comment_whole = len <= MAX_COMMENT;
        s.comment_len = static_cast<std::uint32_t>(std::min(len, MAX_COMMENT));
        std::memcpy(s.comment, comment, s.comment_len);
    } else {
        s.comment_whole = 1;
    }
    if (const char* comp = dsk_compname(drv))
        std::snprintf(s.compress, sizeof s.compress, "%s", comp);
    s.cylinders = g.dg_cylinders;
    s.heads = g.dg_heads;
    s.sectors = g.dg_sectors;
    s.secbase = g.dg_secbase;
    s.secsize = static_cast<std::uint32_t>(g.dg_secsize);
    s.sidedness = g.dg_sidedness;
    s.datarate = g.dg_datarate;
    s.rwgap = g.dg_rwgap;
    s.fmtgap = g.dg_fmtgap;
    s.fm = g.dg_fm;
    s.nomulti = g.dg_nomulti;
    s.noskip = g.dg_noskip;
    dsk_close(&drv);
    s.done = DONE;
}

enum class ChildEnd { done, failed, overran, no_process };

// Runs `work` in a forked child within the time limit: done when it
// returned true. The child's memory dies with it, leaks of libdsk's own
// included, and so does a crash.
template <class Work>
ChildEnd run_in_child(Work&& work) {
    int pipefd[2];
    note_host_call();
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return ChildEnd::no_process;
    note_host_call();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return ChildEnd::no_process;
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        // libdsk says nothing on the program's own streams, and when it dies on
        // a damaged file it just dies (no sanitizer's report: the fault is the file's)
        int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
        ::_exit(work() ? 0 : 1);  // the write end closes with the process: the parent wakes
    }
    ::close(pipefd[1]);
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(decode_limit);
    bool ended = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipefd[0], POLLIN, 0};
        note_host_call();
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        ended = r > 0;
        break;
    }
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pipefd[0]);
    if (!ended) return ChildEnd::overran;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::done : ChildEnd::failed;
}

class DskStore final : public ImageStore {
  public:
    DskStore(int fd, std::string path, const DskFormat& f, bool writable)
        : fd_(fd), path_(std::move(path)), format_(f), writable_(writable) {}
    ~DskStore() override {
        if (fd_ >= 0) {
            note_host_call();
            ::close(fd_);
        }
    }

    std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > data_.size() || count > data_.size() - offset) return READ_FAULT;
        if (auto e = bad_in(offset, count)) return e;
        std::memcpy(buffer, data_.data() + offset, count);
        return 0;
    }
    std::uint16_t write(std::uint64_t offset, const void* buffer, std::size_t count) override {
        if (!writable_) return WRITE_PROTECTED;
        if (offset > data_.size() || count > data_.size() - offset) return WRITE_FAULT;
        std::memcpy(data_.data() + offset, buffer, count);
        // only whole sectors written are good again; a part of a bad one stays bad
        for (std::uint64_t s = (offset + SECTOR - 1) / SECTOR; (s + 1) * SECTOR <= offset + count;
             ++s)
            bad_[s] = 0;
        dirty_ = dirty_ || count > 0;
        return 0;
    }
    std::uint64_t size() const override { return data_.size(); }
    bool writable() const override { return writable_; }
    std::uint16_t extend(std::uint64_t bytes) override {
        return bytes <= data_.size() ? 0
                                     : WRITE_FAULT;  // a diskette has the tracks it was made with
    }
    std::uint16_t flush() override {
        if (!dirty_) return 0;
        if (!write_back()) return WRITE_FAULT;
        dirty_ = false;
        return 0;
    }

    bool load(const Shared& s, std::string& why) {
        DSK_GEOMETRY g{};
        g.dg_sidedness = static_cast<dsk_sides_t>(s.sidedness);
        g.dg_cylinders = s.cylinders;
        g.dg_heads = s.heads;
        g.dg_sectors = s.sectors;
        g.dg_secbase = s.secbase;
        g.dg_secsize = s.secsize;
        g.dg_datarate = static_cast<dsk_rate_t>(s.datarate);
        g.dg_rwgap = static_cast<dsk_gap_t>(s.rwgap);
        g.dg_fmtgap = static_cast<dsk_gap_t>(s.fmtgap);
        g.dg_fm = s.fm;
        g.dg_nomulti = s.nomulti;
        g.dg_noskip = s.noskip;
        if (!geometry_fits(g, why)) return false;
        geom_ = g;
        std::size_t n = std::size_t{g.dg_cylinders} * g.dg_heads * g.dg_sectors;
        data_.assign(s.data, s.data + n * SECTOR);
        bad_.assign(s.bad, s.bad + n);
        comment_.assign(s.comment, std::min<std::size_t>(s.comment_len, MAX_COMMENT));
        compress_.assign(s.compress, strnlen(s.compress, sizeof s.compress));
        // a comment too long to carry over would be lost: leave such a file as it is
        if (!s.comment_whole) writable_ = false;
        return true;
    }

    // the errno of the last write-back that failed
    int last_errno() const { return errno_; }

    bool load_blank(std::vector<std::uint8_t> image, std::string& why) {
        DSK_GEOMETRY g{};
        if (image.size() < SECTOR || dg_dosgeom(&g, image.data()) != DSK_ERR_OK) {
            why = "no DOS boot sector to lay the diskette out by";
            return false;
        }
        if (!geometry_fits(g, why)) return false;
        std::size_t n = std::size_t{g.dg_cylinders} * g.dg_heads * g.dg_sectors;
        if (image.size() != n * SECTOR) {
            why = "a volume that fills no whole track";
            return false;
        }
        geom_ = g;
        data_ = std::move(image);
        bad_.assign(n, 0);
        fresh_ = true;
        return true;
    }

  private:
    std::uint16_t bad_in(std::uint64_t offset, std::size_t count) const {
        if (count == 0) return 0;
        for (std::uint64_t s = offset / SECTOR; s <= (offset + count - 1) / SECTOR; ++s)
            if (bad_[s]) return bad_[s];
        return 0;
    }

    // Encodes the diskette to a temporary file beside the old one, makes it
    // durable, and renames it into place; the old file stays until then.
    bool write_back() {
        std::string dir = ".", base = path_;
        if (auto slash = path_.rfind('/'); slash != std::string::npos) {
            dir = slash == 0 ? "/" : path_.substr(0, slash);
            base = path_.substr(slash + 1);
        }
        std::string tmp = dir + "/." + base + ".XXXXXX";
        if (fresh_) make_parents();
        note_host_call();
        int tfd = ::mkstemp(tmp.data());
        if (tfd < 0) {
            errno_ = errno;
            return false;
        }
        note_host_call();
        ::close(tfd);
        // in a child too: libdsk's writers leak, and its ApriDisk writer crashes
        errno = 0;
        bool ok = run_in_child([&] { return encode(tmp); }) == ChildEnd::done;
        int nfd = -1;
        if (ok) {
            note_host_call();
            nfd = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
            ok = nfd >= 0;
        }
        if (ok) {
            note_host_call();
            ok = ::fchmod(nfd, mode_) == 0;
        }
        if (ok) {
            note_host_call();
            ok = ::fdatasync(nfd) == 0;
        }
        if (ok) {
            // the new file is the inserted medium now: it holds the locks the old one held
            note_host_call();
            ::flock(nfd, LOCK_EX | LOCK_NB);
            struct flock l {};
            l.l_type = F_WRLCK;
            l.l_whence = SEEK_SET;
            note_host_call();
            ::fcntl(nfd, F_OFD_SETLK, &l);
            note_host_call();
            // a diskette that was never on the host must not replace a file made since
            ok = fresh_ ? ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path_.c_str(),
                                      RENAME_NOREPLACE) == 0
                        : ::rename(tmp.c_str(), path_.c_str()) == 0;
        }
        if (!ok) {
            errno_ = errno ? errno : EIO;
            if (nfd >= 0) {
                note_host_call();
                ::close(nfd);
            }
            note_host_call();
            ::unlink(tmp.c_str());
            return false;
        }
        note_host_call();
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            note_host_call();
            ::fsync(dfd);
            note_host_call();
            ::close(dfd);
        }
        if (fd_ >= 0) {
            note_host_call();
            ::close(fd_);
        }
        fd_ = nfd;
        fresh_ = false;
        return true;
    }

    // a new diskette's folders, as a new directory medium's are made
    void make_parents() {
        for (std::size_t i = 1; i < path_.size(); ++i)
            if (path_[i] == '/') {
                note_host_call();
                ::mkdir(path_.substr(0, i).c_str(), 0777);
            }
    }

    bool encode(const std::string& tmp) {
        dsk_reportfunc_set(quiet_report, quiet_report_end);
        DSK_PDRIVER out = nullptr;
        note_host_call();
        if (dsk_creat(&out, tmp.c_str(), format_.driver,
                      compress_.empty() ? nullptr : compress_.c_str()) != DSK_ERR_OK ||
            !out)
            return false;
        bool ok = comment_.empty() || dsk_set_comment(out, comment_.c_str()) == DSK_ERR_OK;
        DSK_GEOMETRY g = geom_;
        std::size_t n = 0;
        for (dsk_pcyl_t c = 0; ok && c < g.dg_cylinders; ++c)
            for (dsk_phead_t h = 0; ok && h < g.dg_heads; ++h) {
                ok = dsk_apform(out, &g, c, h, 0xE5) == DSK_ERR_OK;
                for (dsk_psect_t i = 0; ok && i < g.dg_sectors; ++i, ++n)
                    ok = dsk_pwrite(out, &g, data_.data() + n * SECTOR, c, h, g.dg_secbase + i) ==
                         DSK_ERR_OK;
            }
        note_host_call();
        // the file is written out on close: its result is the encode's
        dsk_err_t e = dsk_close(&out);
        return ok && e == DSK_ERR_OK;
    }

    int fd_;
    std::string path_;
    DskFormat format_;
    bool writable_;
    bool dirty_ = false;
    bool fresh_ = false;  // not on the host yet
    int errno_ = 0;
    mode_t mode_ = 0666 & ~current_umask();
    DSK_GEOMETRY geom_{};
    std::string comment_, compress_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> bad_;

    static mode_t current_umask() {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }

  public:
    void keep_mode_of_fd() {
        struct stat st {};
        note_host_call();
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) mode_ = st.st_mode & 07777;
    }
};

// Runs the decode in a child; true when it finished in time and said so.
bool decode_in_child(int fd, const DskFormat& f, Shared& s, std::string& why) {
    switch (run_in_child([&] {
        decode(fd, f, s);
        return true;
    })) {
        case ChildEnd::no_process:
            why = "cannot be decoded (no process)";
            return false;
        case ChildEnd::overran:
            why = std::string("broken ") + f.name + " file (its decode did not end)";
            return false;
        case ChildEnd::done:
            if (s.done == DONE) return true;
            if (s.why[0]) {
                s.why[sizeof s.why - 1] = 0;
                why = s.why;
                return false;
            }
            [[fallthrough]];
        case ChildEnd::failed:
            break;
    }
    why = std::string("broken ") + f.name + " file (its decoder failed)";
    return false;
}

}  // namespace

const DskFormat* dsk_format_of(const std::uint8_t* head, std::size_t n) {
    for (const auto& m : MAGICS)
        if (m.at + m.len <= n && std::memcmp(head + m.at, m.bytes, m.len) == 0) return &m.format;
    return nullptr;
}

const DskFormat* dsk_format_of_fd(int fd) {
    std::uint8_t head[64];
    note_host_call();
    ssize_t got = ::pread(fd, head, sizeof head, 0);
    return got > 0 ? dsk_format_of(head, static_cast<std::size_t>(got)) : nullptr;
}

const DskFormat* dsk_format_for_name(const std::string& host_path) {
    auto dot = host_path.rfind('.');
    if (dot == std::string::npos || host_path.find('/', dot) != std::string::npos) return nullptr;
    std::string ext = host_path.substr(dot);
    for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const auto& m : MAGICS)
        if (m.format.suffix[0] && ext == m.format.suffix) return &m.format;
    return nullptr;
}

std::unique_ptr<ImageStore> open_dsk_store(int fd, const std::string& host_path, bool writable,
                                           std::string& why) {
    const DskFormat* f = dsk_format_of_fd(fd);
    if (!f) {
        why = "not a diskette container libdsk reads";
        note_host_call();
        ::close(fd);
        return nullptr;
    }
    auto store = std::make_unique<DskStore>(fd, host_path, *f, writable && f->writable);
    store->keep_mode_of_fd();
    void* mem =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        why = "cannot be decoded (no memory)";
        return nullptr;
    }
    auto* s = static_cast<Shared*>(mem);
    bool ok = decode_in_child(fd, *f, *s, why) && store->load(*s, why);
    if (ok)
        why.clear();
    else if (why.find(f->name) == std::string::npos)
        why = std::string(f->name) + " file with " + why;
    ::munmap(mem, sizeof(Shared));
    if (!ok) return nullptr;
    return store;
}

std::unique_ptr<ImageStore> new_dsk_store(const std::string& host_path,
                                          std::vector<std::uint8_t> image, std::string& why) {
    const DskFormat* f = dsk_format_for_name(host_path);
    if (!f) {
        why = "no diskette container is made under this name";
        return nullptr;
    }
    auto store = std::make_unique<DskStore>(-1, host_path, *f, true);
    if (!store->load_blank(std::move(image), why)) return nullptr;
    return store;
}

int create_dsk_file(const std::string& host_path, std::vector<std::uint8_t> image) {
    std::string why;
    const DskFormat* f = dsk_format_for_name(host_path);
    if (!f) return EINVAL;
    DskStore store(-1, host_path, *f, true);
    if (!store.load_blank(std::move(image), why)) return EINVAL;
    std::uint8_t boot[SECTOR];
    store.read(0, boot, SECTOR);
    store.write(0, boot, SECTOR);  // written whole now, not on a first change
    return store.flush() == 0 ? 0 : store.last_errno();
}

void set_dsk_decode_limit(double seconds) {
    decode_limit = seconds;
}

}  // namespace pc::media
