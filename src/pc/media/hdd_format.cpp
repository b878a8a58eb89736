#include "pc/media/hdd_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "pc/media/fat_layout.h"
#include "pc/media/host_sys.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

constexpr std::uint32_t PARTITION_START =
    63;  // the first head of cylinder 0, as DOS's FDISK leaves it
constexpr std::uint32_t ROOT_ENTRIES = 512;
constexpr std::uint32_t RESERVED = 1;
constexpr std::uint8_t MEDIA_FIXED = 0xF8;

// A sector number in the three CHS bytes of a partition entry; past cylinder
// 1023 the entry says 1023, the last head and sector, as the BIOS convention has it.
void put_chs(std::uint8_t* p, std::uint64_t lba, const HddGeometry& g) {
    std::uint64_t c = lba / (std::uint64_t{g.heads} * g.sectors_per_track);
    std::uint32_t h = static_cast<std::uint32_t>(lba / g.sectors_per_track % g.heads);
    std::uint32_t s = static_cast<std::uint32_t>(lba % g.sectors_per_track + 1);
    if (c > 1023) {
        c = 1023;
        h = g.heads - 1;
        s = g.sectors_per_track;
    }
    p[0] = static_cast<std::uint8_t>(h);
    p[1] = static_cast<std::uint8_t>(s | (c >> 8) << 6);
    p[2] = static_cast<std::uint8_t>(c);
}

struct Volume {
    std::uint32_t sectors = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t sectors_per_fat = 0;
    int fat_bits = 0;
};

// The FAT volume that fills a partition: FAT16 with the cluster sizes DOS's
// FORMAT picks for the size, or FAT12 with clusters as small as it allows.
Volume volume_for(std::uint32_t sectors, int fat_bits) {
    Volume v;
    v.sectors = sectors;
    v.fat_bits = fat_bits;
    if (v.fat_bits == 12) {
        v.sectors_per_cluster = 1;
        while (sectors / v.sectors_per_cluster > 4084) v.sectors_per_cluster *= 2;
    } else {
        static const struct {
            std::uint32_t up_to;  // sectors
            std::uint32_t spc;
        } TABLE[] = {{262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {UINT32_MAX, 64}};
        for (const auto& t : TABLE)
            if (sectors <= t.up_to) {
                v.sectors_per_cluster = t.spc;
                break;
            }
    }
    // The FAT must hold every cluster the rest leaves room for: grow it until it does.
    const std::uint32_t root_sectors = ROOT_ENTRIES * 32 / SECTOR;
    v.sectors_per_fat = 1;
    for (;;) {
        const std::uint32_t meta = RESERVED + 2 * v.sectors_per_fat + root_sectors;
        const std::uint64_t clusters = (sectors - meta) / v.sectors_per_cluster;
        const std::uint64_t need = ((clusters + 2) * v.fat_bits + 8 * SECTOR - 1) / (8 * SECTOR);
        if (need <= v.sectors_per_fat) break;
        v.sectors_per_fat = static_cast<std::uint32_t>(need);
    }
    return v;
}

}  // namespace

HddGeometry hdd_geometry(std::uint64_t bytes) {
    HddGeometry g;
    const std::uint64_t sectors = bytes / SECTOR;
    // The heads a BIOS gives a disk when it translates, by size.
    g.heads = 255;
    for (std::uint32_t h : {16u, 32u, 64u, 128u})
        if (sectors <= std::uint64_t{1024} * h * g.sectors_per_track) {
            g.heads = h;
            break;
        }
    g.cylinders =
        static_cast<std::uint32_t>(sectors / (std::uint64_t{g.heads} * g.sectors_per_track));
    // A FAT12 volume in a partition of a FAT16 type is read as FAT16 by
    // DOS versions that go by the type, so FAT12 gets its own, 01h.
    g.fat_bits = bytes < (std::uint64_t{16} << 20) ? 12 : 16;
    g.partition_type = g.fat_bits == 12 ? 0x01 : bytes < (std::uint64_t{32} << 20) ? 0x04 : 0x06;
    return g;
}

std::vector<std::uint8_t> hdd_image_head(const HddGeometry& g, std::uint32_t serial) {
    const std::uint64_t total = g.total_sectors();
    const auto part_sectors = static_cast<std::uint32_t>(total - PARTITION_START);
    const Volume v = volume_for(part_sectors, g.fat_bits);
    const std::uint32_t data_start = RESERVED + 2 * v.sectors_per_fat + ROOT_ENTRIES * 32 / SECTOR;
    std::vector<std::uint8_t> img(std::size_t{PARTITION_START + data_start} * SECTOR, 0);

    // The MBR: no boot code of its own beyond asking the BIOS for the next device.
    std::uint8_t* mbr = img.data();
    mbr[0] = 0xCD;
    mbr[1] = 0x18;
    put32(mbr + 440, serial);
    std::uint8_t* e = mbr + 446;
    e[0] = 0x80;  // active
    put_chs(e + 1, PARTITION_START, g);
    e[4] = g.partition_type;
    put_chs(e + 5, total - 1, g);
    put32(e + 8, PARTITION_START);
    put32(e + 12, part_sectors);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;

    std::uint8_t* b = img.data() + std::size_t{PARTITION_START} * SECTOR;
    const std::uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "INSTKEL ", 8);
    put16(b + 11, SECTOR);
    b[13] = static_cast<std::uint8_t>(v.sectors_per_cluster);
    put16(b + 14, RESERVED);
    b[16] = 2;
    put16(b + 17, ROOT_ENTRIES);
    if (part_sectors < 65536)
        put16(b + 19, part_sectors);
    else
        put32(b + 32, part_sectors);
    b[21] = MEDIA_FIXED;
    put16(b + 22, v.sectors_per_fat);
    put16(b + 24, g.sectors_per_track);
    put16(b + 26, g.heads);
    put32(b + 28, PARTITION_START);  // hidden sectors
    b[36] = 0x80;                    // the first hard disk
    b[38] = 0x29;                    // extended boot record: serial, label, type
    put32(b + 39, serial);
    std::memcpy(b + 43, "NO NAME    ", 11);
    std::memcpy(b + 54, v.fat_bits == 12 ? "FAT12   " : "FAT16   ", 8);
    const std::uint8_t code[] = {0xCD, 0x18, 0xEB, 0xFE};  // not a system disk
    std::memcpy(b + 62, code, sizeof code);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int f = 0; f < 2; ++f) {
        std::uint8_t* fat = b + std::size_t{SECTOR} * (RESERVED + f * v.sectors_per_fat);
        fat[0] = MEDIA_FIXED;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
        if (v.fat_bits == 16) fat[3] = 0xFF;
    }
    return img;
}

std::string create_hdd_image(const std::string& path, std::uint64_t bytes) {
    const HddGeometry g = hdd_geometry(bytes);
    // The data area stays a hole: zeros without taking room on the host.
    if (int e = make_image_file(path, hdd_image_head(g, new_volume_serial()),
                                g.total_sectors() * SECTOR))
        return "cannot make " + path + ": " + std::strerror(e);
    return {};
}

}  // namespace pc::media
