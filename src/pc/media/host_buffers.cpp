#include "pc/media/host_buffers.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "pc/dos_types.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

// Never destroyed: files still open when the program ends give their
// blocks back during exit, after function-local statics made later are gone.
std::vector<std::unique_ptr<char[]>>& spare() {
    static auto* blocks = new std::vector<std::unique_ptr<char[]>>;
    return *blocks;
}

std::vector<BufferedHostFile*> open_files;
std::uint64_t epoch = 0;

// Bytes the host file systems can still take for certain, by device: small
// writes are gathered only while they are sure to fit on the host.
std::map<dev_t, std::uint64_t> host_room;
constexpr std::uint64_t HOST_ROOM_MARGIN = 16u << 20;

}  // namespace

char* Block::data() {
    if (!buf_) {
        if (spare().empty()) {
            buf_.reset(new char[CAPACITY]);  // not cleared: only what was filled is read
        } else {
            buf_ = std::move(spare().back());
            spare().pop_back();
        }
    }
    return buf_.get();
}

void Block::release() {
    if (buf_ && spare().size() < 4) spare().push_back(std::move(buf_));
    buf_.reset();
    size = 0;
}

std::uint64_t change_epoch() {
    return epoch;
}

void contents_changed(const HostFileId& id) {
    ++epoch;
    for (BufferedHostFile* f : open_files)
        if (f->id() == id) f->forget_ahead();
}

bool held(const HostFileId& id) {
    for (BufferedHostFile* f : open_files)
        if (f->id() == id && f->holds_back()) return true;
    return false;
}

void settle(const HostFileId* id) {
    for (BufferedHostFile* f : open_files)
        if (!id || f->id() == *id) f->flush();
}

BufferedHostFile::BufferedHostFile(Fd fd, const struct stat& st)
    : fd_(std::move(fd)),
      id_{st.st_dev, st.st_ino},
      known_size_(static_cast<std::uint64_t>(st.st_size)),
      size_epoch_(epoch) {
    open_files.push_back(this);
}

BufferedHostFile::~BufferedHostFile() {
    std::erase(open_files, this);
}

void BufferedHostFile::settle_others() {
    for (BufferedHostFile* f : open_files)
        if (f != this && f->id() == id_) f->flush();
}

void BufferedHostFile::changed() {
    contents_changed(id_);
}

std::uint16_t BufferedHostFile::buffered_read(std::uint64_t offset, void* buffer,
                                              std::uint32_t count, std::uint32_t& done) {
    done = 0;
    settle(&id_);
    if (error_) return std::exchange(error_, 0);
    auto* p = static_cast<char*>(buffer);
    while (done < count) {
        std::uint64_t at = offset + done;
        if (at >= ahead_offset_ && at < ahead_offset_ + ahead_.size) {
            // what the last host read brought beyond what DOS asked for
            std::size_t from = static_cast<std::size_t>(at - ahead_offset_);
            std::size_t n = std::min<std::size_t>(ahead_.size - from, count - done);
            std::memcpy(p + done, ahead_.data() + from, n);
            done += static_cast<std::uint32_t>(n);
            continue;
        }
        if (ahead_at_end_ && at == ahead_offset_ + ahead_.size) break;  // known end of the file
        std::uint32_t want = count - done;
        if (want >= Block::CAPACITY) {
            ssize_t n = sys<::pread>(fd_.get(), p + done, want, static_cast<off_t>(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done ? 0 : err::ACCESS_DENIED;
            }
            done += static_cast<std::uint32_t>(n);
            if (static_cast<std::uint32_t>(n) < want)
                break;  // a regular file reads short only at its end
            continue;
        }
        // A small read brings a block: a copy asks for the rest next.
        ahead_.size = 0;
        ssize_t n = sys<::pread>(fd_.get(), ahead_.data(), Block::CAPACITY, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done ? 0 : err::ACCESS_DENIED;
        }
        ahead_.size = static_cast<std::size_t>(n);
        ahead_offset_ = at;
        ahead_at_end_ = ahead_.size < Block::CAPACITY;
        if (n == 0) break;
    }
    return 0;
}

std::uint16_t BufferedHostFile::buffered_write(std::uint64_t offset, const void* buffer,
                                               std::uint32_t count, std::uint32_t& done) {
    done = 0;
    auto* p = static_cast<const char*>(buffer);
    if (gather(offset, p, count)) {
        done = count;
        return 0;
    }
    if (auto e = flush()) return e;
    std::uint16_t rc = 0;
    while (done < count) {
        ssize_t n =
            sys<::pwrite>(fd_.get(), p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) break;
            rc = errno == ENOSPC ? 0
                                 : err::ACCESS_DENIED;  // a full host disk: a short count, as DOS
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    if (done) written();
    // what went onto the host disk is no longer room for gathered writes
    std::uint64_t& room = host_room[id_.first];
    room -= std::min<std::uint64_t>(room, done);
    return rc;
}

std::uint16_t BufferedHostFile::flush() {
    if (gathered_.size == 0) return 0;
    std::size_t done = 0;
    while (done < gathered_.size) {
        ssize_t n = sys<::pwrite>(fd_.get(), gathered_.data() + done, gathered_.size - done,
                                  static_cast<off_t>(gathered_offset_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = err::ACCESS_DENIED;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    gathered_.size = 0;
    written();
    return error_;
}

bool BufferedHostFile::gather(std::uint64_t offset, const char* p, std::uint32_t count) {
    if (count >= Block::CAPACITY) return false;
    if (gathered_.size) {
        if (offset != gathered_offset_ + gathered_.size ||
            gathered_.size + count > Block::CAPACITY) {
            if (flush()) return false;
        }
    }
    std::uint64_t& room = host_room[id_.first];
    if (room < count) {
        struct ::statvfs sv {};
        if (sys<::fstatvfs>(fd_.get(), &sv) != 0) return false;
        std::uint64_t avail = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
        room = avail > HOST_ROOM_MARGIN ? avail - HOST_ROOM_MARGIN : 0;
        if (room < count) return false;
    }
    room -= count;
    if (gathered_.size == 0) gathered_offset_ = offset;
    std::memcpy(gathered_.data() + gathered_.size, p, count);
    gathered_.size += count;
    return true;
}

std::uint16_t BufferedHostFile::logical_size(std::uint64_t& out) {
    // nothing changed any file since this handle last learned its size
    if (size_epoch_ != epoch) {
        struct stat st {};
        if (sys<::fstat>(fd_.get(), &st) != 0) return err::ACCESS_DENIED;
        known_size_ = static_cast<std::uint64_t>(st.st_size);
        size_epoch_ = epoch;
    }
    out = std::max<std::uint64_t>(known_size_,
                                  gathered_.size ? gathered_offset_ + gathered_.size : 0);
    return 0;
}

void BufferedHostFile::grew_to(std::uint64_t after) {
    if (size_epoch_ + 1 == epoch) {  // the size known before this write still held
        known_size_ = std::max(known_size_, after);
        size_epoch_ = epoch;
    }
}

void BufferedHostFile::size_is(std::uint64_t size) {
    known_size_ = size;
    size_epoch_ = epoch;
}

void BufferedHostFile::drop() {
    fd_.reset();
    ahead_.release();
    gathered_.release();
}

}  // namespace pc::media
