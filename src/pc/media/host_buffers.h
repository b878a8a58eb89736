// Read-ahead and gathered writes of host files: the host reads and writes in
// blocks of 1 MB where DOS moves a few KB at a time. Small reads bring a
// block ahead; small writes that follow each other are held back and reach
// the host as one block, only while the host disk is sure to have room for
// them. Every open handle is known by its host file, so a change through one
// handle voids what another handle of the same file read ahead, and what is
// held back is settled (written) before anything looks at that file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pc/media/host_sys.h"

namespace pc::media {

using HostFileId = std::pair<dev_t, ino_t>;

// A buffer of reads ahead or gathered writes. Buffers are few and big, so
// they are kept for the next file rather than given back.
class Block {
  public:
    static constexpr std::size_t CAPACITY = 1u << 20;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { release(); }

    char* data();
    void release();
    std::size_t size = 0;  // bytes in use

  private:
    std::unique_ptr<char[]> buf_;
};

// An open host file with its buffers. A subclass learns through written()
// whenever data it wrote has reached the host.
class BufferedHostFile {
  public:
    BufferedHostFile(Fd fd, const struct stat& st);
    virtual ~BufferedHostFile();
    BufferedHostFile(const BufferedHostFile&) = delete;
    BufferedHostFile& operator=(const BufferedHostFile&) = delete;

    const HostFileId& id() const { return id_; }
    // Puts what this handle holds back onto the host. A failure is reported
    // by the next call on the handle.
    std::uint16_t flush();
    bool holds_back() const { return gathered_.size != 0; }
    // Some handle changed this host file's contents: what this one read ahead is void.
    void forget_ahead() {
        ahead_.size = 0;
        ahead_at_end_ = false;
    }

  protected:
    std::uint16_t buffered_read(std::uint64_t offset, void* buffer, std::uint32_t count,
                                std::uint32_t& done);
    // Gathers the write or puts it straight onto the host; a full host disk
    // gives a short count and no error, as DOS has it.
    std::uint16_t buffered_write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                                 std::uint32_t& done);
    // The size with what this handle holds back.
    std::uint16_t logical_size(std::uint64_t& out);
    // Noted after a write of this handle changed the size to `after`.
    void grew_to(std::uint64_t after);
    // The file's size was set to `size` (a truncate).
    void size_is(std::uint64_t size);
    // The contents are about to change through this handle.
    void changed();
    bool error_pending() const { return error_ != 0; }
    // Other handles of this host file put what they hold back onto the host.
    void settle_others();
    // The error a held-back write met, once.
    std::uint16_t take_error() { return std::exchange(error_, 0); }
    // Drops the descriptor and buffers (at close).
    void drop();
    virtual void written() {}

    Fd fd_;

  private:
    bool gather(std::uint64_t offset, const char* p, std::uint32_t count);

    HostFileId id_;
    std::uint64_t known_size_ = 0;
    std::uint64_t size_epoch_ = UINT64_MAX;
    Block ahead_;
    std::uint64_t ahead_offset_ = 0;
    bool ahead_at_end_ = false;
    Block gathered_;
    std::uint64_t gathered_offset_ = 0;
    std::uint16_t error_ = 0;
};

// Held-back writes of every handle of the host file `id` reach the host, of
// every handle of every file when `id` is null.
void settle(const HostFileId* id = nullptr);
// Whether some handle of the host file `id` holds back writes.
bool held(const HostFileId& id);
// The contents of the host file `id` are about to change (through any handle
// or a truncate by name).
void contents_changed(const HostFileId& id);
// Counts every change of file contents, to see whether any happened since.
std::uint64_t change_epoch();

}  // namespace pc::media
