// Archived diskettes and zipped sets as diskette media: which paths they
// are, their stores, and the launcher's checks of them.
#include "pc/media/container_media.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "pc/media/archive_set.h"
#include "pc/media/dsk_store.h"
#include "pc/media/fat_layout.h"
#include "pc/media/fat_medium.h"
#include "pc/media/host_sys.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

// A member is a disk image when it is an archived diskette or starts with a
// usable FAT boot sector; text files, programs and the like are passed over.
bool member_is_image(const std::string&, const std::vector<std::uint8_t>& b) {
    if (dsk_format_of(b.data(), b.size())) return true;
    FatLayout layout;
    // The size is tested first so that parse_bpb has a whole 512-byte sector to read. It returns a
    // reason, so an empty string means the boot sector is usable.
    return b.size() >= 512 && parse_bpb(b.data(), 0, layout).empty();
}

// A medium every call of which fails with "not ready".
std::unique_ptr<Medium> not_ready() {
    return make_fat_medium(make_read_only_store({}), true);
}

// An archive's member as a store, decoded when it is an archived diskette.
std::unique_ptr<ImageStore> member_store(const std::string& archive, const std::string& member,
                                         std::string& why) {
    std::vector<std::uint8_t> bytes;
    if (!read_archive_member(archive, member, bytes, why)) return nullptr;
    if (!dsk_format_of(bytes.data(), bytes.size())) return make_read_only_store(std::move(bytes));
    // libdsk reads files: the member goes to one in memory
    Fd fd(sys<::memfd_create>("instkel-member", MFD_CLOEXEC));
    if (!fd.ok() || !write_fully(fd.get(), 0, bytes.data(), bytes.size())) {
        why = "cannot be decoded (no memory)";
        return nullptr;
    }
    // release hands the descriptor to the store, so fd no longer closes it here; false opens it
    // read-only.
    return open_dsk_store(fd.release(), member_path(archive, member), false, why);
}

// Takes the outcome of an attempt to open: with a null store the reason is why, otherwise it is
// what the probe of the FAT volume returns. nullopt means usable.
std::optional<std::string> store_problem(std::unique_ptr<ImageStore> store, const std::string& name,
                                         const std::string& why) {
    if (!store) return "image " + name + ": " + why;
    FatLayout layout;
    std::string bad = probe_fat_image(*store, false, layout);
    if (!bad.empty()) return "image " + name + ": " + bad;
    return std::nullopt;
}

std::optional<std::string> member_problem(const std::string& archive, const std::string& member) {
    std::string why;
    auto store = member_store(archive, member, why);
    return store_problem(std::move(store), member_path(archive, member), why);
}

// Tries read-write first, then read-only when permissions or a read-only file system refuse that.
// When neither works, make_container_medium picks its case from the errno left here. O_NONBLOCK
// keeps the read-only open from waiting on a FIFO that has no writer.
Fd open_image(const std::string& path, bool& writable) {
    Fd fd(sys<::open>(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    writable = fd.ok();
    if (!fd.ok() && (errno == EACCES || errno == EROFS))
        fd = Fd(sys<::open>(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    return fd;
}

}  // namespace

bool is_container_name(const std::string& host_path) {
    return dsk_format_for_name(host_path) != nullptr;
}

bool is_archive_member(const std::string& host_path) {
    std::string archive, member;
    return split_member_path(host_path, archive, member);
}

// Sorts the path by how opening it fails or, when it opens, by what the file holds. handled turns
// true before the store is made, so a container that cannot be read gives a drive that is not
// ready instead of being tried as a raw image.
std::unique_ptr<Medium> make_container_medium(const std::string& host_path,
                                              const pc::MediumFormat& format, bool& handled) {
    handled = false;
    std::string why, archive, member;
    bool writable = false;
    Fd fd = open_image(host_path, writable);
    if (!fd.ok()) {
        if (errno == ENOENT && is_container_name(host_path)) {
            handled = true;
            auto store = new_dsk_store(host_path, blank_floppy_image(format), why);
            return store ? make_fat_medium(std::move(store), true) : not_ready();
        }
        // ENOTDIR means that an earlier part of the path is a file, not a directory. With set.zip
        // an archive, opening set.zip/disk1.img fails this way, and the split yields archive and
        // member.
        if (errno == ENOTDIR && split_member_path(host_path, archive, member)) {
            handled = true;
            auto store = member_store(archive, member, why);
            return store ? make_fat_medium(std::move(store), true) : not_ready();
        }
        return nullptr;
    }
    struct stat st {};
    // The contents decide here, not the name: a raw image called x.imd is passed on with handled
    // still false.
    if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !dsk_format_of_fd(fd.get()))
        return nullptr;
    handled = true;
    // as with raw images: no write permission, a write-protected diskette; a lock held elsewhere,
    // not ready
    writable = writable && (st.st_mode & 0222) != 0;
    // The shared lock lets several readers hold one write-protected file, while a writable
    // diskette needs it alone. LOCK_NB makes a conflict fail at once instead of waiting.
    if (sys<::flock>(fd.get(), (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return not_ready();
    auto store = open_dsk_store(fd.release(), host_path, writable, why);
    return store ? make_fat_medium(std::move(store), true) : not_ready();
}

std::optional<std::string> container_label(const std::string& host_path, bool& handled) {
    handled = false;
    std::string archive, member, why;
    struct stat st {};
    // For a member the first stat fails with ENOTDIR and the last one fills st from the archive.
    // The label kept below is thus tied to the state of the archive, under the full member path as
    // key.
    const bool is_member = sys<::stat>(host_path.c_str(), &st) != 0 && errno == ENOTDIR &&
                           split_member_path(host_path, archive, member) &&
                           sys<::stat>(archive.c_str(), &st) == 0;
    Fd fd;
    if (!is_member) {
        if (!S_ISREG(st.st_mode)) {
            if (is_container_name(host_path) && errno == ENOENT)
                handled = true;  // a blank not yet written
            return std::nullopt;
        }
        fd = Fd(sys<::open>(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.ok() || !dsk_format_of_fd(fd.get())) return std::nullopt;
    }
    handled = true;
    struct Seen {
        dev_t dev;
        ino_t ino;
        off_t size;
        struct timespec mtime;
        std::optional<std::string> label;
    };
    // Lives as long as the process, with one entry per path. An entry is used only while device,
    // inode, size and modification time all match; otherwise the label is read again and the entry
    // replaced.
    static std::map<std::string, Seen> seen;
    auto it = seen.find(host_path);
    if (it != seen.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return it->second.label;
    auto store = is_member ? member_store(archive, member, why)
                           : open_dsk_store(fd.release(), host_path, false, why);
    std::optional<std::string> label;
    if (store) label = make_fat_medium(std::move(store), true)->label();
    // A store that could not be opened is remembered too, as no label, so a damaged file is not
    // decoded again until it changes.
    seen[host_path] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, label};
    return label;
}

// The result has to be read together with handled: nullopt means a usable source when handled is
// true, but only that the source was not judged here when it is false.
std::optional<std::string> container_problem(const std::string& src, bool removable,
                                             bool& handled) {
    handled = false;
    std::string archive, member;
    struct stat st {};
    if (sys<::stat>(src.c_str(), &st) != 0) {
        if (!removable || errno != ENOTDIR || !split_member_path(src, archive, member))
            return std::nullopt;
        handled = true;
        return member_problem(archive, member);
    }
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    Fd fd(sys<::open>(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) return std::nullopt;
    if (const DskFormat* f = dsk_format_of_fd(fd.get())) {
        handled = true;
        if (!removable)
            return "image " + src + ": " + f->name + " file, a diskette: give it to a floppy drive";
        std::string why;
        auto store = open_dsk_store(fd.release(), src, false, why);
        return store_problem(std::move(store), src, why);
    }
    if (!removable || !is_archive(src)) return std::nullopt;
    handled = true;
    std::vector<std::string> members;
    std::string why;
    if (!archive_image_members(src, member_is_image, members, why)) return src + ": " + why;
    if (members.empty()) return src + ": no disk images in this archive";
    // The listing checked only the format or the boot sector; here each image is opened as a store
    // and its volume probed, up to the first one that fails.
    for (const auto& m : members)
        if (auto problem = member_problem(src, m)) return problem;
    return std::nullopt;
}

// Keeps the order of the sources: a.img and a set.zip holding 1.img and 2.img become a.img,
// set.zip/1.img and set.zip/2.img. An archive that cannot be listed stays in as it was, so a later
// check can still name it.
std::vector<std::string> expand_media(const std::vector<std::string>& sources) {
    std::vector<std::string> out;
    for (const auto& src : sources) {
        struct stat st {};
        std::vector<std::string> members;
        std::string why;
        if (sys<::stat>(src.c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_archive(src) &&
            archive_image_members(src, member_is_image, members, why)) {
            for (const auto& m : members) out.push_back(member_path(src, m));
            continue;
        }
        out.push_back(src);
    }
    return out;
}

std::unique_ptr<Medium> make_container_medium_on_fd(int fd, std::string& why) {
    if (!dsk_format_of_fd(fd)) {
        why = "not a diskette container libdsk reads";
        return nullptr;
    }
    // The store takes over the descriptor it is given, so it gets a duplicate and the caller keeps
    // its own. Both share one file offset.
    Fd own(sys<::dup>(fd));
    if (!own.ok()) {
        why = "no descriptor";
        return nullptr;
    }
    auto store = open_dsk_store(own.release(), "", false, why);
    if (!store) return nullptr;
    FatLayout layout;
    why = probe_fat_image(*store, false, layout);
    if (!why.empty()) return nullptr;
    return make_fat_medium(std::move(store), true);
}

}  // namespace pc::media
