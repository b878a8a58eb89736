// Disk images holding a FAT12 or FAT16 file system, as DOS media. The kernel
// reaches them through make_medium() in medium.h; tests, the fuzz target and
// the other kinds of image store use these directly.
#pragma once

#include <memory>
#include <string>

#include "pc/media/fat_layout.h"
#include "pc/media/image_store.h"
#include "pc/media/medium.h"

namespace pc::media {

// The FAT volume an image store holds. `removable`: a floppy image
// (unpartitioned); a hard-disk image may be partitioned. A store that is not
// writable is a write-protected diskette.
std::unique_ptr<Medium> make_fat_medium(std::unique_ptr<ImageStore> store, bool removable);

// The image file as a medium, opened and locked. `removable`: a floppy
// image; when the file is missing it is a blank medium of `blank_format`,
// written to the host on the first change.
std::unique_ptr<Medium> make_fat_image_medium(const std::string& host_path, bool removable,
                                              const MediumFormat& blank_format);

// The same over a descriptor the caller owns and keeps open (fuzzing, tests);
// no lock is taken.
std::unique_ptr<Medium> make_fat_image_medium_on_fd(int fd, bool removable, bool writable);

}  // namespace pc::media
