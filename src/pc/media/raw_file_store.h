// An image kept as a raw host file (a .img beside the user's files): the
// store reads and writes its bytes in place, every host call counted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/media/host_sys.h"
#include "pc/media/image_store.h"

namespace pc::media {

class RawFileStore final : public ImageStore {
  public:
    // Over `fd`; the store closes it when it owns it.
    RawFileStore(Fd fd, bool writable);
    std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint16_t write(std::uint64_t offset, const void* buffer, std::size_t count) override;
    std::uint64_t size() const override { return size_; }
    bool writable() const override { return writable_; }
    std::uint16_t extend(std::uint64_t bytes) override;
    std::uint16_t flush() override;
    int fd() const { return fd_.get(); }

  private:
    Fd fd_;
    bool writable_;
    std::uint64_t size_ = 0;
    bool written_ = false;  // since the last flush
};

// Locks an open image file for this run, in both conventions other programs
// use: flock and an open-file-description fcntl lock over the whole file
// (exclusive, or shared for an image only read). False when refused.
bool lock_image(int fd, bool exclusive);

// Makes a new image file at `path`, never over one that exists: `head`
// followed by zeros up to `size` bytes, written under a temporary name beside
// it, flushed to the host disk and renamed into place whole, so that a kill
// leaves no image or a complete one. With `out`, the new file stays open
// there (read-write, locked). 0, else the errno.
int make_image_file(const std::string& path, const std::vector<std::uint8_t>& head,
                    std::uint64_t size, Fd* out = nullptr);

}  // namespace pc::media
