// FAT12/FAT16 layout: where the structures of a volume lie (from its boot
// sector, unpartitioned or inside an MBR's primary partition), the blank
// diskette formats, and the little-endian fields of the on-disk records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/dos_types.h"
#include "pc/media/image_store.h"

namespace pc::media {

constexpr std::uint32_t SECTOR = 512;

inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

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
    std::uint64_t fat_offset() const { return volume + std::uint64_t{reserved_sectors} * SECTOR; }
    std::uint64_t fat_bytes() const { return std::uint64_t{sectors_per_fat} * SECTOR; }
    std::uint64_t root_offset() const { return fat_offset() + fat_bytes() * fat_count; }
    std::uint64_t data_offset() const { return root_offset() + std::uint64_t{root_entries} * 32; }
    std::uint64_t volume_end() const { return volume + std::uint64_t{total_sectors} * SECTOR; }
    std::uint64_t cluster_offset(std::uint32_t c) const {
        return data_offset() + std::uint64_t{c - 2} * cluster_bytes;
    }
};

// A boot sector's BPB, checked: empty when usable, else the reason.
std::string parse_bpb(const std::uint8_t* boot, std::uint64_t volume, FatLayout& out);

// Reads the layout of an image: an unpartitioned FAT volume, or with
// `partitions` also an MBR's FAT12/FAT16 primary partition (the active one,
// else the first). Empty string when usable, else the reason. A volume must
// fit its partition, and its file unless the file was cut after its last
// used cluster.
std::string probe_fat_image(ImageStore& image, bool partitions, FatLayout& out);

// A volume serial number for an image made now: from the time and a count
// of the images this run made, so that no two of them share one.
std::uint32_t new_volume_serial();

// The bytes of a blank floppy image of a format (360K, 720K, 1.2M, 1.44M,
// 1.68M, 2.88M; any other size formats as 1.44M): boot sector, both FATs,
// empty root.
std::vector<std::uint8_t> blank_floppy_image(const MediumFormat& format);

// Writes a blank floppy image to a new host file (never over one that
// exists; under a temporary name renamed into place). 0 on success, else the
// errno.
int create_blank_image(const std::string& host_path, const MediumFormat& format);

}  // namespace pc::media
