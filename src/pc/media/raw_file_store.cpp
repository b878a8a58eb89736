#include "pc/media/raw_file_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "pc/dos_types.h"

namespace pc::media {

namespace err = pc::dos_error;

RawFileStore::RawFileStore(Fd fd, bool writable) : fd_(std::move(fd)), writable_(writable) {
    struct stat st {};
    if (fd_.ok() && sys<::fstat>(fd_.get(), &st) == 0)
        size_ = static_cast<std::uint64_t>(st.st_size);
}

std::uint16_t RawFileStore::read(std::uint64_t offset, void* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset)
        return err::ACCESS_DENIED;  // never zeros past the end
    return read_fully(fd_.get(), offset, buffer, count) ? 0 : err::ACCESS_DENIED;
}

std::uint16_t RawFileStore::write(std::uint64_t offset, const void* buffer, std::size_t count) {
    if (!writable_) return err::WRITE_PROTECTED;
    if (!write_fully(fd_.get(), offset, buffer, count)) return err::ACCESS_DENIED;
    size_ = std::max<std::uint64_t>(size_, offset + count);
    return 0;
}

std::uint16_t RawFileStore::extend(std::uint64_t bytes) {
    if (bytes <= size_) return 0;
    if (!writable_) return err::WRITE_PROTECTED;
    if (sys<::ftruncate>(fd_.get(), static_cast<off_t>(bytes)) != 0) return err::ACCESS_DENIED;
    size_ = bytes;
    return 0;
}

std::uint16_t RawFileStore::flush() {
    if (!writable_) return 0;
    return sys<::fdatasync>(fd_.get()) == 0 ? 0 : err::ACCESS_DENIED;
}

}  // namespace pc::media
