/*
 * Serves an image straight from one host file, with DOS error codes for host failures. The size is
 * read once when the store is built and then grows only through the store's own writes and
 * extensions, and reads are checked against it. Written data is forced to the disk only at a
 * flush. The free functions below lock an image and build a new one, which is locked too when the
 * caller keeps it open.
 */
#include "pc/media/raw_file_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "pc/dos_types.h"

namespace pc::media {

namespace err = pc::dos_error;

RawFileStore::RawFileStore(Fd fd, bool writable) : fd_(std::move(fd)), writable_(writable) {
    struct stat st {};
    // If the stat fails the size stays 0, so a read of even one byte is refused.
    if (fd_.ok() && sys<::fstat>(fd_.get(), &st) == 0)
        size_ = static_cast<std::uint64_t>(st.st_size);
}

std::uint16_t RawFileStore::read(std::uint64_t offset, void* buffer, std::size_t count) {
    // Subtracts rather than adds, since offset + count could overflow: of 1000 bytes, 200 at
    // offset 900 are refused because only 100 remain.
    if (offset > size_ || count > size_ - offset)
        return err::ACCESS_DENIED;  // never zeros past the end
    return read_fully(fd_.get(), offset, buffer, count) ? 0 : err::ACCESS_DENIED;
}

std::uint16_t RawFileStore::write(std::uint64_t offset, const void* buffer, std::size_t count) {
    if (!writable_) return err::WRITE_PROTECTED;
    if (host_write_fault()) return err::ACCESS_DENIED;
    // Set before the write, because a failed one may have changed part of the file and the next
    // flush must still cover it.
    written_ = true;
    if (!write_fully(fd_.get(), offset, buffer, count)) return err::ACCESS_DENIED;
    size_ = std::max<std::uint64_t>(size_, offset + count);
    return 0;
}

std::uint16_t RawFileStore::extend(std::uint64_t bytes) {
    if (bytes <= size_) return 0;
    if (!writable_) return err::WRITE_PROTECTED;
    written_ = true;
    if (sys<::ftruncate>(fd_.get(), static_cast<off_t>(bytes)) != 0) return err::ACCESS_DENIED;
    size_ = bytes;
    return 0;
}

std::uint16_t RawFileStore::flush() {
    if (!written_) return 0;  // nothing to make durable
    if (sys<::fdatasync>(fd_.get()) != 0) return err::ACCESS_DENIED;
    // Cleared only on success, so that the next call tries a failed flush again.
    written_ = false;
    return 0;
}

bool lock_image(int fd, bool exclusive) {
    if (sys<::flock>(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return false;
    struct flock lk {};
    lk.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lk.l_whence = SEEK_SET;  // l_start 0, l_len 0: the whole file, however it grows
    if (sys<::fcntl>(fd, F_OFD_SETLK, &lk) == 0) return true;
    // Both locks or neither: when the second is refused the first is given back.
    sys<::flock>(fd, LOCK_UN);
    return false;
}

int make_image_file(const std::string& path, const std::vector<std::uint8_t>& head,
                    std::uint64_t size, Fd* out) {
    static unsigned made = 0;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // For /a/disk.img in process 42 the first call makes /a/.disk.img.new-42-1, in the same
    // directory because a rename cannot cross file systems.
    const std::string temp =
        dir + "." + base + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    Fd fd(sys<::open>(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.ok()) return errno;
    int e = 0;
    // Locked before the final name exists, so nobody can open the image by that name ahead of the
    // lock.
    if (out && !lock_image(fd.get(), true)) e = EWOULDBLOCK;
    if (!e && !write_fully(fd.get(), 0, head.data(), head.size())) e = errno ? errno : EIO;
    if (!e && sys<::ftruncate>(fd.get(), static_cast<off_t>(size)) != 0) e = errno;
    if (!e && sys<::fdatasync>(fd.get()) != 0) e = errno;
    // The name appears only now, for a whole image, and never over another
    // file; where the file system cannot rename that way, a hard link refuses
    // a taken name too.
    bool linked = false;
    if (!e &&
        sys<::renameat2>(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        e = errno;
        if ((e == EINVAL || e == ENOSYS) && sys<::link>(temp.c_str(), path.c_str()) == 0) {
            e = 0;
            linked = true;
        }
    }
    // After a hard link both names lead to the file, so the temporary one goes on success too.
    if (e || linked) sys<::unlink>(temp.c_str());
    if (e) return e;
    // and the directory that now names it, so that the name survives a power loss
    Fd parent(sys<::open>(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.ok()) sys<::fsync>(parent.get());
    if (out) *out = std::move(fd);
    return 0;
}

}  // namespace pc::media
