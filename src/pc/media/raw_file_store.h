// An image kept as a raw host file (a .img beside the user's files): the
// store reads and writes its bytes in place, every host call counted.
#pragma once

#include <cstdint>
#include <memory>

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
};

}  // namespace pc::media
