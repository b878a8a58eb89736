// The choice of backend for a drive's medium, and the checks the launcher
// makes before it maps a drive.
#include "pc/media/medium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/media/dos_name.h"
#include "pc/media/fat_medium.h"
#include "pc/media/host_sys.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

bool ends_with_image_suffix(const std::string& path) {
    auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = to_upper(path.substr(dot));
    return ext == ".IMG" || ext == ".IMA" || ext == ".VFD";
}

}  // namespace

bool is_image_source(const std::string& host_path, bool removable) {
    struct stat st {};
    if (sys<::stat>(host_path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    return removable && errno == ENOENT && ends_with_image_suffix(host_path);
}

std::unique_ptr<Medium> make_medium(const std::string& host_path, std::optional<pc::MediumFormat> format,
                                    bool removable) {
    if (is_image_source(host_path, removable))
        return make_fat_image_medium(host_path, removable, format.value_or(pc::FORMAT_1440K));
    return make_host_dir_medium(host_path, format);
}

std::optional<std::string> peek_label(const std::string& host_path, bool removable) {
    if (!is_image_source(host_path, removable)) return make_host_dir_medium(host_path, std::nullopt)->label();
    Fd fd(sys<::open>(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;  // a blank diskette not yet written: no label
    return make_fat_medium(std::make_unique<RawFileStore>(std::move(fd), false), removable)->label();
}

std::optional<std::string> source_problem(pc::DriveKind kind, const std::vector<std::string>& sources,
                                          bool byte_capacity) {
    const bool removable = kind == pc::DriveKind::floppy;
    for (const auto& src : sources) {
        struct stat st {};
        const bool there = sys<::stat>(src.c_str(), &st) == 0;
        // Missing is a state a medium can be in; a failed look is not.
        if (!there && errno != ENOENT && errno != ENOTDIR)
            return "cannot look at " + src + ": " + std::strerror(errno);
        if (kind == pc::DriveKind::net || (kind == pc::DriveKind::hdd && !(there && S_ISREG(st.st_mode)))) {
            if (!there || !S_ISDIR(st.st_mode))
                return kind == pc::DriveKind::net ? "no such host directory " + src
                                                  : "no such host directory or image file " + src;
            continue;
        }
        if (!is_image_source(src, removable)) continue;
        if (byte_capacity)
            return "a byte count is no capacity for image " + src + " (360K, 720K, 1.2M or 1.44M)";
        if (!there) continue;  // a blank diskette, formatted when first written
        Fd fd(sys<::open>(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.ok()) return "cannot read image " + src + ": " + std::strerror(errno);
        RawFileStore store(std::move(fd), false);
        FatLayout layout;
        std::string why = probe_fat_image(store, !removable, layout);
        if (!why.empty()) return "image " + src + ": " + why;
    }
    return std::nullopt;
}

}  // namespace pc::media
