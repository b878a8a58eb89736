#include "pc/media/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/dos_types.h"
#include "pc/media/host_sys.h"

namespace pc::media {

namespace {

constexpr std::uint16_t READ_FAULT = 30;
constexpr std::uint16_t WRITE_FAULT = 29;

class BlockDeviceStore : public ImageStore {
  public:
    BlockDeviceStore(int fd, bool writable, std::uint64_t size)
        : fd_(fd), writable_(writable), size_(size) {}
    ~BlockDeviceStore() override {
        flush();
        sys<::close>(fd_);
    }

    std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset > size_ || count > size_ - offset) return READ_FAULT;
        return read_fully(fd_, offset, buffer, count) ? 0 : READ_FAULT;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::size_t count) override {
        if (!writable_) return pc::dos_error::WRITE_PROTECTED;
        // A device does not grow: nothing past its last sector is written.
        if (offset > size_ || count > size_ - offset) return WRITE_FAULT;
        if (!write_fully(fd_, offset, buffer, count)) return WRITE_FAULT;
        dirty_ = true;
        return 0;
    }

    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    std::uint16_t extend(std::uint64_t bytes) override { return bytes <= size_ ? 0 : WRITE_FAULT; }

    std::uint16_t flush() override {
        if (!dirty_) return 0;
        if (sys<::fsync>(fd_) != 0) return WRITE_FAULT;
        // The buffer cache of the device itself: written out and dropped, so the
        // medium can be taken out of the drive. Needs privileges a user with
        // mere access to the device may lack; fsync has then done what it can.
        if (sys<::ioctl>(fd_, BLKFLSBUF, 0) != 0 && errno != EPERM && errno != EACCES)
            return WRITE_FAULT;
        dirty_ = false;
        return 0;
    }

  private:
    int fd_;
    bool writable_;
    std::uint64_t size_;
    bool dirty_ = false;
};

}  // namespace

bool is_block_device(const std::string& path) {
    struct stat st {};
    return sys<::stat>(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool is_diskette_size(std::uint64_t bytes) {
    for (std::uint64_t k : {160, 180, 320, 360, 720, 1200, 1440, 1680, 2880})
        if (bytes == k * 1024) return true;
    return false;
}

std::unique_ptr<ImageStore> open_block_device(const std::string& path, bool diskette,
                                              std::string& why, bool exclusive) {
    // O_EXCL on a block device: the kernel refuses it while it is mounted or
    // another program has it open exclusively, and keeps others off while we do.
    const int excl = exclusive ? O_EXCL : 0;
    int fd =
        sys<::open>(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | excl | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && exclusive && (errno == EACCES || errno == EROFS)) {
        fd = sys<::open>(path.c_str(), O_RDONLY | excl | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0) {
        why = errno == EBUSY ? "device is in use"
                             : std::string("cannot open device: ") + std::strerror(errno);
        return nullptr;
    }
    const auto fail = [&](std::string reason) -> std::unique_ptr<ImageStore> {
        why = std::move(reason);
        sys<::close>(fd);
        return nullptr;
    };
    std::uint64_t size = 0;
    int sector = 0, read_only = 0;
    if (sys<::ioctl>(fd, BLKGETSIZE64, &size) != 0)
        return fail("cannot read the size of the device");
    if (sys<::ioctl>(fd, BLKSSZGET, &sector) != 0 || sector != 512)
        return fail("sectors of " + std::to_string(sector) + " bytes (512 expected)");
    if (size == 0) return fail("no medium in the drive");
    if (diskette && !is_diskette_size(size))
        return fail(
            "a device of " + std::to_string(size) +
            " bytes is no diskette (160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M, 1.68M or 2.88M)");
    // A write-protected medium opens for writing all the same; the device says so.
    const int mode = sys<::fcntl>(fd, F_GETFL);
    const bool writable =
        (mode & O_ACCMODE) == O_RDWR && sys<::ioctl>(fd, BLKROGET, &read_only) == 0 && !read_only;
    return std::make_unique<BlockDeviceStore>(fd, writable, size);
}

}  // namespace pc::media
