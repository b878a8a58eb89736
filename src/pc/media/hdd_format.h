// New hard-disk images of the kind emulators and real DOS mount: an MBR with
// one active primary partition from sector 63, a FAT16 volume (FAT12 on a
// small disk) filling it, and the disk sized in whole cylinders of the
// common BIOS translation, so that tools that derive the geometry from the
// file's size and the partition table (an emulator's image mount, fdisk)
// find the same one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::media {

// What --capacity accepts for a new hard-disk image.
constexpr std::uint64_t HDD_IMAGE_MIN_BYTES = std::uint64_t{1} << 20;
constexpr std::uint64_t HDD_IMAGE_MAX_BYTES = std::uint64_t{2047} << 20;

struct HddGeometry {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;  // 16, 32, 64, 128 or 255
    std::uint32_t sectors_per_track = 63;
    // By the size asked for, as the manual says: FAT12 below 16 MB, else
    // FAT16; the partition type 01h for FAT12, 04h for FAT16 below 32 MB,
    // 06h from 32 MB.
    int fat_bits = 16;
    std::uint8_t partition_type = 0x06;
    std::uint64_t total_sectors() const {
        return std::uint64_t{cylinders} * heads * sectors_per_track;
    }
};

// The geometry of a new disk of at most `bytes` (HDD_IMAGE_MIN_BYTES to
// HDD_IMAGE_MAX_BYTES): the heads the BIOS translation gives a disk of that
// size, and as many whole cylinders as fit.
HddGeometry hdd_geometry(std::uint64_t bytes);

// The start of a new image, up to its volume's first data cluster: the MBR,
// the boot sector at sector 63, both FATs and the empty root directory; the
// rest of the image is zeros. `serial` is the volume serial number (and the
// MBR's disk signature).
std::vector<std::uint8_t> hdd_image_head(const HddGeometry& geometry, std::uint32_t serial);

// Makes the image at `path`, which must not exist: written under a temporary
// name beside it, made durable, and renamed into place whole (never over a
// file that appeared meanwhile). Empty on success, else what went wrong.
std::string create_hdd_image(const std::string& path, std::uint64_t bytes);

}  // namespace pc::media
