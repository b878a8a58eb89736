// Real drives: a USB floppy drive, a CF card or a loop device holding a FAT
// volume, as the bytes of an image. The device is opened exclusively, so a
// mounted one (or one another program holds so) is refused; its size is the
// device's; what was written is pushed out of the host's caches to the
// device when the medium leaves the drive and at exit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/media/image_store.h"

namespace pc::media {

bool is_block_device(const std::string& path);

// Whether a medium of `bytes` is one of the diskette formats DOS reads
// (160K to 2.88M), as a diskette device must be.
bool is_diskette_size(std::uint64_t bytes);

// Opens the device at `path` as an image; `diskette`: for a floppy drive,
// which takes only a device of a diskette format's size. A write-protected
// device opens read-only. nullptr and the reason in `why` when it cannot
// ("device is in use" when it is mounted or held exclusively elsewhere).
// Not `exclusive`: read-only, beside whoever holds it (a label read aside).
std::unique_ptr<ImageStore> open_block_device(const std::string& path, bool diskette,
                                              std::string& why, bool exclusive = true);

}  // namespace pc::media
