// Disk images holding a FAT12 or FAT16 file system, as a DOS medium: the
// layout found in an image, the blank floppy formats, and the backend itself.
// The kernel reaches it through make_medium() in medium.h; tests and the fuzz
// target use the pieces below directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/media/medium.h"

namespace pc::media {

// Where the FAT structures of a volume lie, in bytes from the start of the image.
struct FatLayout {
    std::uint64_t volume = 0;  // the boot sector (0, or a partition's start)
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t root_entries = 0;
    std::uint32_t total_sectors = 0;
    std::uint32_t sectors_per_fat = 0;
    std::uint32_t cluster_bytes = 0;
    std::uint32_t clusters = 0;  // data clusters, numbered from 2
    int fat_bits = 0;            // 12 or 16
    bool label_field = false;    // the extended boot record with its label field is there
    std::uint64_t fat_offset() const { return volume + std::uint64_t{reserved_sectors} * 512; }
    std::uint64_t fat_bytes() const { return std::uint64_t{sectors_per_fat} * 512; }
    std::uint64_t root_offset() const { return fat_offset() + fat_bytes() * fat_count; }
    std::uint64_t data_offset() const { return root_offset() + std::uint64_t{root_entries} * 32; }
    std::uint64_t cluster_offset(std::uint32_t c) const {
        return data_offset() + std::uint64_t{c - 2} * cluster_bytes;
    }
};

// Reads the layout of the image open on `fd`: an unpartitioned FAT volume,
// or with `partitions` also an MBR's FAT12/FAT16 primary partition (the
// active one, else the first). Empty string when usable, else the reason.
std::string probe_fat_image(int fd, bool partitions, FatLayout& out);

// The bytes of a blank floppy image of a format (360K, 720K, 1.2M, 1.44M;
// any other size formats as 1.44M): boot sector, both FATs, empty root.
std::vector<std::uint8_t> blank_floppy_image(const MediumFormat& format);

// Writes a blank floppy image to a new host file (never over one that
// exists). 0 on success, else the errno.
int create_blank_image(const std::string& host_path, const MediumFormat& format);

// The image file as a medium. `removable`: a floppy image (unpartitioned;
// when the file is missing it is a blank medium of `blank_format`, written
// to the host on the first change). A hard-disk image may be partitioned.
std::unique_ptr<Medium> make_fat_image_medium(const std::string& host_path, bool removable,
                                              const MediumFormat& blank_format);

// The same over a descriptor the caller owns and keeps open (fuzzing, tests);
// no lock is taken.
std::unique_ptr<Medium> make_fat_image_medium_on_fd(int fd, bool removable, bool writable);

}  // namespace pc::media
