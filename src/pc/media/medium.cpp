// The choice of backend for a drive's medium, and the checks the launcher
// makes before it maps a drive.
#include "pc/media/medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "pc/media/block_device.h"
#include "pc/media/container_media.h"
#include "pc/media/dos_name.h"
#include "pc/media/fat_medium.h"
#include "pc/media/host_sys.h"
#include "pc/media/nbd_store.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

bool ends_with_image_suffix(const std::string& path) {
    auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = to_upper(path.substr(dot));
    return ext == ".IMG" || ext == ".IMA" || ext == ".VFD";
}

// A store that has nothing: the medium on it is not ready (a device or
// disk file that cannot be opened now).
class NoStore final : public ImageStore {
  public:
    std::uint16_t read(std::uint64_t, void*, std::size_t) override {
        return pc::dos_error::NOT_READY;
    }
    std::uint16_t write(std::uint64_t, const void*, std::size_t) override {
        return pc::dos_error::NOT_READY;
    }
    std::uint64_t size() const override { return 0; }
    bool writable() const override { return false; }
    std::uint16_t extend(std::uint64_t) override { return pc::dos_error::NOT_READY; }
    std::uint16_t flush() override { return 0; }
};

// The emulator disk format of a hard-disk image file, by its content.
std::optional<DiskFormat> disk_format_of(const std::string& path) {
    Fd fd(sys<::open>(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return fd.ok() ? detect_disk_format(fd.get()) : std::nullopt;
}

// Emulators' disks whose server the launcher's check started, kept for the
// drive that maps them: starting qemu-nbd costs more than all else at launch.
std::map<std::string, std::unique_ptr<ImageStore>>& served() {
    static std::map<std::string, std::unique_ptr<ImageStore>> disks;
    return disks;
}

// The store of a block device or an emulator's disk file; nullptr for a raw
// image file. `nbd`: it is served by qemu-nbd.
std::unique_ptr<ImageStore> special_store(const std::string& path, bool removable, std::string& why,
                                          std::string& what, bool& nbd) {
    nbd = false;
    if (is_block_device(path)) {
        what = "device " + path;
        auto store = open_block_device(path, removable, why);
        return store ? std::move(store) : std::make_unique<NoStore>();
    }
    if (removable) return nullptr;
    const auto format = disk_format_of(path);
    if (!format) return nullptr;
    what = "image " + path + " (" + format->name + ")";
    nbd = true;
    if (auto kept = served().extract(path)) return std::move(kept.mapped());
    auto store = open_nbd_image(path, *format, true, why);
    return store ? std::move(store) : std::make_unique<NoStore>();
}

}  // namespace

bool is_image_source(const std::string& host_path, bool removable) {
    struct stat st {};
    if (sys<::stat>(host_path.c_str(), &st) == 0) return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
    if (!removable) return false;
    if (errno == ENOENT) return ends_with_image_suffix(host_path) || is_container_name(host_path);
    return errno == ENOTDIR && is_archive_member(host_path);
}

std::unique_ptr<Medium> make_medium(const std::string& host_path,
                                    std::optional<pc::MediumFormat> format, bool removable) {
    if (!is_image_source(host_path, removable)) return make_host_dir_medium(host_path, format);
    std::string why, what;
    bool nbd = false;
    if (auto store = special_store(host_path, removable, why, what, nbd))
        return make_fat_medium(std::move(store), removable);
    bool handled = false;
    if (removable)
        if (auto m = make_container_medium(host_path, format.value_or(pc::FORMAT_1440K), handled);
            handled)
            return m;
    return make_fat_image_medium(host_path, removable, format.value_or(pc::FORMAT_1440K));
}

std::optional<std::string> peek_label(const std::string& host_path, bool removable) {
    if (!is_image_source(host_path, removable))
        return make_host_dir_medium(host_path, std::nullopt)->label();
    if (is_block_device(host_path)) {
        // beside whoever holds the device: read-only and not exclusive
        std::string why;
        auto store = open_block_device(host_path, removable, why, false);
        return store ? make_fat_medium(std::move(store), removable)->label() : std::nullopt;
    }
    bool handled = false;
    if (removable)
        if (auto label = container_label(host_path, handled); handled) return label;
    Fd fd(sys<::open>(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;  // a blank diskette not yet written: no label
    return make_fat_medium(std::make_unique<RawFileStore>(std::move(fd), false), removable)
        ->label();
}

std::optional<std::string> source_problem(pc::DriveKind kind,
                                          const std::vector<std::string>& sources,
                                          bool byte_capacity, bool new_hdd_image) {
    const bool removable = kind == pc::DriveKind::floppy;
    for (const auto& src : sources) {
        struct stat st {};
        const bool there = sys<::stat>(src.c_str(), &st) == 0;
        // Missing is a state a medium can be in; a failed look is not.
        if (!there && errno != ENOENT && errno != ENOTDIR)
            return "cannot look at " + src + ": " + std::strerror(errno);
        const bool image = there && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
        if (kind == pc::DriveKind::hdd && !there && new_hdd_image) continue;  // made at launch
        if (kind == pc::DriveKind::net || (kind == pc::DriveKind::hdd && !image)) {
            if (!there || !S_ISDIR(st.st_mode))
                return kind == pc::DriveKind::net
                           ? "no such host directory " + src
                           : "no such host directory or image file " + src +
                                 " (to make a new hard-disk image, give the drive a size, such as "
                                 "--capacity C:64M)";
            continue;
        }
        if (!is_image_source(src, removable)) continue;
        if (byte_capacity)
            return removable
                       ? "a byte count is no capacity for image " + src +
                             " (360K, 720K, 1.2M, 1.44M, 1.68M or 2.88M)"
                       : "a capacity is for a new hard-disk image, and image " + src + " exists";
        std::string why, what;
        bool nbd = false;
        // Devices and emulators' disks first: neither is an archived diskette.
        std::unique_ptr<ImageStore> store;
        if (there) store = special_store(src, removable, why, what, nbd);
        if (!why.empty()) return what + ": " + why;
        if (!store) {
            bool handled = false;
            if (auto problem = container_problem(src, removable, handled)) return problem;
            if (handled) continue;
        }
        if (!there) continue;  // a blank diskette, formatted when first written
        if (!store) {
            what = "image " + src;
            Fd fd(sys<::open>(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (!fd.ok()) return "cannot read image " + src + ": " + std::strerror(errno);
            store = std::make_unique<RawFileStore>(std::move(fd), false);
        }
        FatLayout layout;
        why = probe_fat_image(*store, !removable, layout);
        if (why == "no usable boot sector or partition table")
            why += " (neither a raw disk image nor a VHD, qcow2, VMDK or VDI file)";
        if (!why.empty()) return what + ": " + why;
        if (nbd) served()[src] = std::move(store);
    }
    return std::nullopt;
}

}  // namespace pc::media
