// The bytes of a disk image, wherever they are kept: a host file or block
// device, the sectors of an archived diskette decoded into memory, or an
// emulator's disk served over NBD. The FAT backend reads and writes an image
// only through this, so every kind of image gets the same file system.
// Results are DOS error codes, 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::media {

class ImageStore {
  public:
    virtual ~ImageStore() = default;

    // Bytes [offset, offset + count) of the image, all or an error: a range
    // past the end of the store is an error, never zeros.
    virtual std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    // Writes the range; when it returns 0 the bytes are in the store (the
    // caller may then rely on later reads seeing them). A store that is not
    // writable fails with 19 (write-protected).
    virtual std::uint16_t write(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
    // The bytes the store holds now.
    virtual std::uint64_t size() const = 0;
    virtual bool writable() const = 0;
    // Grows the store with zeros to `bytes` (an archived image cut after its
    // last used sector is padded before its first write).
    virtual std::uint16_t extend(std::uint64_t bytes) = 0;
    // Makes what was written durable where the image lives: fdatasync of a
    // host file, the block device's buffers, a container written back in its
    // own format. Called when the medium leaves its drive and at exit.
    virtual std::uint16_t flush() = 0;
};

}  // namespace pc::media
