#include "pc/media/nbd_store.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <libnbd.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "pc/dos_types.h"
#include "pc/media/host_sys.h"

extern char** environ;

namespace pc::media {

namespace {

constexpr std::uint16_t READ_FAULT = 30;
constexpr std::uint16_t WRITE_FAULT = 29;
constexpr std::size_t MAX_REQUEST = std::size_t{32} << 20;  // what NBD servers take in one request
constexpr const char* SERVER = "qemu-nbd";

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// The VHD footer's disk type (2 fixed, 3 dynamic, 4 differencing), or 0 when `p` holds none.
std::uint32_t vhd_type(const std::uint8_t* p) {
    return std::memcmp(p, "conectix", 8) == 0 ? be32(p + 60) : 0;
}

// Where qemu-nbd is on PATH, or empty.
std::string find_server() {
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string_view::npos) end = dirs.size();
        const std::string_view dir = dirs.substr(start, end - start);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.append("/").append(SERVER);
        if (sys<::access>(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// The last non-empty line qemu-nbd wrote, without its program-name prefix.
std::string last_line(int fd) {
    std::string text;
    char buf[4096];
    for (std::uint64_t off = 0;;) {
        const ssize_t r = sys<::pread>(fd, buf, sizeof buf, static_cast<off_t>(off));
        if (r <= 0) break;
        text.append(buf, static_cast<std::size_t>(r));
        off += static_cast<std::uint64_t>(r);
        if (text.size() > 65536) text.erase(0, text.size() - 4096);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t nl = text.rfind('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    const std::string prefix = std::string(SERVER) + ": ";
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    return line;
}

// libnbd, loaded when the first such disk is opened: linked in, it and the
// TLS libraries it needs would add to every start of the launcher.
struct NbdLibrary {
    decltype(&::nbd_create) create;
    decltype(&::nbd_connect_unix) connect_unix;
    decltype(&::nbd_get_error) get_error;
    decltype(&::nbd_get_size) get_size;
    decltype(&::nbd_is_read_only) is_read_only;
    decltype(&::nbd_can_flush) can_flush;
    decltype(&::nbd_can_fua) can_fua;
    decltype(&::nbd_pread) pread;
    decltype(&::nbd_pwrite) pwrite;
    decltype(&::nbd_flush) flush;
    decltype(&::nbd_shutdown) shutdown;
    decltype(&::nbd_close) close;
};

// The library, or nullptr when it cannot be loaded (then `why` says so).
const NbdLibrary* nbd_library(std::string& why) {
    static NbdLibrary lib{};
    static const bool loaded = [] {
        void* h = ::dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!h) return false;
        const auto get = [h](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
            return fn != nullptr;
        };
        return get(lib.create, "nbd_create") && get(lib.connect_unix, "nbd_connect_unix") &&
               get(lib.get_error, "nbd_get_error") && get(lib.get_size, "nbd_get_size") &&
               get(lib.is_read_only, "nbd_is_read_only") && get(lib.can_flush, "nbd_can_flush") &&
               get(lib.can_fua, "nbd_can_fua") && get(lib.pread, "nbd_pread") &&
               get(lib.pwrite, "nbd_pwrite") && get(lib.flush, "nbd_flush") &&
               get(lib.shutdown, "nbd_shutdown") && get(lib.close, "nbd_close");
    }();
    if (loaded) return &lib;
    why = "libnbd is needed for this disk format (Debian package libnbd0)";
    return nullptr;
}

class NbdStore : public ImageStore {
  public:
    ~NbdStore() override {
        stop();
        if (log_fd_ >= 0) ::close(log_fd_);
        if (file_fd_ >= 0) ::close(file_fd_);
    }

    // Starts the server with the listening socket handed over (socket
    // activation), so that it can be connected to at once and dies with it.
    std::string start(const std::string& path, const DiskFormat& format, bool writable) {
        const std::string server = find_server();
        if (server.empty()) return nbd_server_missing();
        std::string why;
        lib_ = nbd_library(why);
        if (!lib_) return why;
        // Our own hold on the file, as on every image: another run of the
        // program keeps off it. (qemu's byte-range locks keep emulators off.)
        file_fd_ = sys<::open>(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
        if (file_fd_ < 0 && writable && (errno == EACCES || errno == EROFS)) {
            writable = false;
            file_fd_ = sys<::open>(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        }
        if (file_fd_ < 0) return std::string("cannot open it: ") + std::strerror(errno);
        struct stat st {};
        note_host_call();
        // a file without write permission is write-protected, even for root
        if (::fstat(file_fd_, &st) != 0 || (st.st_mode & 0222) == 0) writable = false;
        if (sys<::flock>(file_fd_, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0)
            return "in use by another program";
        // A socket's path has room for about 100 bytes: a long TMPDIR gives way to /tmp.
        const char* tmpdir = std::getenv("TMPDIR");
        std::string dir = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/instkel-nbd-XXXXXX";
        if (dir.size() + std::strlen("/socket") >= sizeof(sockaddr_un::sun_path))
            dir = "/tmp/instkel-nbd-XXXXXX";
        if (!sys<::mkdtemp>(dir.data()))
            return std::string("cannot make a private directory: ") + std::strerror(errno);
        const std::string sock_path = dir + "/socket";
        const std::string log_path = dir + "/log";
        const auto cleanup = [&] {
            sys<::unlink>(sock_path.c_str());
            sys<::rmdir>(dir.c_str());
        };
        log_fd_ = sys<::open>(log_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        sys<::unlink>(log_path.c_str());
        const int listen_fd = sys<::socket>(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (log_fd_ < 0 || listen_fd < 0 || sock_path.size() >= sizeof addr.sun_path) {
            if (listen_fd >= 0) ::close(listen_fd);
            cleanup();
            return "cannot make a socket for qemu-nbd";
        }
        std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
        if (sys<::bind>(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_fd, 1) != 0) {
            ::close(listen_fd);
            cleanup();
            return std::string("cannot make a socket for qemu-nbd: ") + std::strerror(errno);
        }

        // No sync to the host disk per request (that would cost more than all
        // else): each write is forced into the file with its metadata by FUA
        // (below), and the file is made durable when the image is closed.
        std::vector<std::string> args = {server, "--format=" + std::string(format.qemu_name),
                                         "--cache=unsafe", "--discard=ignore"};
        if (!writable) args.push_back("--read-only");
        args.push_back("--");
        args.push_back(path);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The environment it gets: ours, with the two names of socket activation.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("LISTEN_")) env.emplace_back(*e);
        env.emplace_back("LISTEN_FDS=1");
        // Filled in by the child, which alone knows its pid, and may only
        // write into memory made before the fork.
        env.emplace_back("LISTEN_PID=" + std::string(20, '\0'));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* pid_digits = env.back().data() + std::strlen("LISTEN_PID=");
        const pid_t parent = ::getpid();
        pid_ = sys<::fork>();
        if (pid_ == 0) {
            // Stopped with the launcher, however it ends; never by the terminal's signals.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            ::setpgid(0, 0);
            char digits[20];
            int n = 0;
            for (auto v = static_cast<unsigned long>(::getpid()); v > 0 || n == 0; v /= 10)
                digits[n++] = static_cast<char>('0' + v % 10);
            for (int i = 0; i < n; ++i) pid_digits[i] = digits[n - 1 - i];
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(log_fd_, 2);
            ::dup2(listen_fd, 3);  // dup2 clears close-on-exec
            for (int fd = 4; fd < 1024; ++fd) ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        // Only the server listens now: when it gives up, the connection fails.
        sys<::close>(listen_fd);
        if (pid_ < 0) {
            cleanup();
            return std::string("cannot start qemu-nbd: ") + std::strerror(errno);
        }
        h_ = lib_->create();
        const bool connected = h_ && lib_->connect_unix(h_, sock_path.c_str()) == 0;
        // Connected or not, nobody else may reach the server.
        cleanup();
        if (!connected) {
            const std::string told = h_ ? lib_->get_error() : "out of memory";
            stop();
            std::string line = last_line(log_fd_);
            // qemu's own image locks: another emulator or server has the file open.
            if (line.find("lock") != std::string::npos ||
                line.find("another process") != std::string::npos)
                return "in use by another program";
            return "qemu-nbd refused it: " + (line.empty() ? told : line);
        }
        const std::int64_t size = lib_->get_size(h_);
        if (size < 0) {
            stop();
            return "qemu-nbd gave no size";
        }
        size_ = static_cast<std::uint64_t>(size);
        writable_ = writable && lib_->is_read_only(h_) == 0;
        can_flush_ = lib_->can_flush(h_) == 1;
        can_fua_ = lib_->can_fua(h_) == 1;
        return {};
    }

    std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (!h_ || offset > size_ || count > size_ - offset) return READ_FAULT;
        auto* p = static_cast<std::uint8_t*>(buffer);
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(MAX_REQUEST, count - done);
            note_host_call();
            if (lib_->pread(h_, p + done, n, offset + done, 0) != 0) return READ_FAULT;
            done += n;
        }
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::size_t count) override {
        if (!writable_) return pc::dos_error::WRITE_PROTECTED;
        if (!h_ || offset > size_ || count > size_ - offset) return WRITE_FAULT;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(MAX_REQUEST, count - done);
            note_host_call();
            // Forced to the file with the format's own tables (clusters
            // allocated, blocks mapped), not when the server gets round to it:
            // in the same request where the server can, else by a flush.
            if (lib_->pwrite(h_, p + done, n, offset + done, can_fua_ ? LIBNBD_CMD_FLAG_FUA : 0) !=
                0)
                return WRITE_FAULT;
            done += n;
        }
        note_host_call();
        if (!can_fua_ && can_flush_ && lib_->flush(h_, 0) != 0) return WRITE_FAULT;
        dirty_ = true;
        return 0;
    }

    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    // An emulator's disk has the size it was made with.
    std::uint16_t extend(std::uint64_t bytes) override { return bytes <= size_ ? 0 : WRITE_FAULT; }

    std::uint16_t flush() override {
        if (!dirty_) return 0;
        note_host_call();
        if (!h_ || (can_flush_ && lib_->flush(h_, 0) != 0)) return WRITE_FAULT;
        // The server skips syncs (--cache=unsafe): the file itself goes to the host disk here.
        if (sys<::fsync>(file_fd_) != 0) return WRITE_FAULT;
        dirty_ = false;
        return 0;
    }

  private:
    // Disconnects, which ends the server; waits for it to have closed the
    // file, so that other programs may open it as soon as this returns.
    void stop() {
        if (h_) {
            flush();
            note_host_call();
            lib_->shutdown(h_, 0);
            lib_->close(h_);
            h_ = nullptr;
        }
        if (pid_ > 0) {
            // Woken the moment it has gone (a pidfd), else by looking often.
            const int pidfd = static_cast<int>(sys<::syscall>(SYS_pidfd_open, pid_, 0));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            for (;;) {
                const pid_t r = sys<::waitpid>(pid_, &status, WNOHANG);
                if (r == pid_ || (r < 0 && errno != EINTR)) break;
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                if (pidfd >= 0) {
                    pollfd p{pidfd, POLLIN, 0};
                    sys<::poll>(&p, 1, 100);
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            if (pidfd >= 0) ::close(pidfd);
            pid_ = -1;
        }
    }

    const NbdLibrary* lib_ = nullptr;
    nbd_handle* h_ = nullptr;
    pid_t pid_ = -1;
    int log_fd_ = -1;
    int file_fd_ = -1;
    std::uint64_t size_ = 0;
    bool writable_ = false;
    bool can_flush_ = false;
    bool can_fua_ = false;
    bool dirty_ = false;
};

}  // namespace

std::optional<DiskFormat> detect_disk_format(int fd) {
    std::uint8_t head[512] = {};
    struct stat st {};
    if (sys<::fstat>(fd, &st) != 0 || st.st_size < 512 || !read_fully(fd, 0, head, sizeof head))
        return std::nullopt;
    if (std::memcmp(head, "QFI\xfb", 4) == 0)
        return be32(head + 4) == 1 ? DiskFormat{"qcow", "qcow"} : DiskFormat{"qcow2", "qcow2"};
    if (le32(head + 0x40) == 0xBEDA107F) return DiskFormat{"vdi", "VDI"};
    if (std::memcmp(head, "KDMV", 4) == 0 || std::memcmp(head, "# Disk DescriptorFile", 21) == 0)
        return DiskFormat{"vmdk", "VMDK"};
    // A dynamic VHD starts with a copy of its footer; a fixed one has it only at the end.
    if (vhd_type(head) == 3 || vhd_type(head) == 4) return DiskFormat{"vpc", "VHD (dynamic)"};
    std::uint8_t tail[512] = {};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Some makers wrote the footer one byte short.
    for (std::uint64_t footer : {512, 511})
        if (read_fully(fd, size - footer, tail, footer) && vhd_type(tail) == 2)
            return DiskFormat{"vpc", "VHD (fixed)"};
    return std::nullopt;
}

std::string nbd_server_missing() {
    if (!find_server().empty()) return {};
    return "qemu-nbd is needed for this disk format (Debian package qemu-utils)";
}

std::unique_ptr<ImageStore> open_nbd_image(const std::string& path, const DiskFormat& format,
                                           bool writable, std::string& why) {
    auto store = std::make_unique<NbdStore>();
    why = store->start(path, format, writable);
    if (!why.empty()) return nullptr;
    return store;
}

}  // namespace pc::media
