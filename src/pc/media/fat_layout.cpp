/*
 * Works out where the FATs, root directory and clusters of a FAT12 or FAT16 image lie, and builds
 * new blank diskettes. Probing tries sector 0 as a boot sector first and turns to the partition
 * table when that fails and partitions are allowed; either way the boot sector goes through the
 * same checks, which fill the layout that later offsets are computed from. Reasons for refusal
 * travel back as text, an empty string meaning success. Blank images come from a table of
 * geometries whose numbers have to pass those same checks when the image is opened again.
 */
#include "pc/media/fat_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "pc/media/dsk_store.h"
#include "pc/media/fat_table.h"
#include "pc/media/host_sys.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

constexpr std::uint32_t DIR_ENTRY = 32;

// One row describes one diskette format. data_bytes is just the key a MediumFormat is matched by;
// the other fields go into the boot sector as they stand, and total_sectors, sectors_per_fat and
// media also shape the image itself.
struct FloppyGeometry {
    std::uint64_t data_bytes;
    std::uint16_t total_sectors;
    std::uint8_t sectors_per_cluster;
    std::uint16_t root_entries;
    std::uint8_t media;
    std::uint16_t sectors_per_fat;
    std::uint16_t sectors_per_track;
};

// The order matters: geometry_of falls back on index 3, the 1.44M row, so a new format belongs
// after it. Each row has to leave a FAT large enough for its clusters, or parse_bpb refuses the
// blank image.
constexpr FloppyGeometry FLOPPIES[] = {
    {FORMAT_360K.data_bytes, 720, 2, 112, 0xFD, 2, 9},
    {FORMAT_720K.data_bytes, 1440, 2, 112, 0xF9, 3, 9},
    {FORMAT_1200K.data_bytes, 2400, 1, 224, 0xF9, 7, 15},
    {FORMAT_1440K.data_bytes, 2880, 1, 224, 0xF0, 9, 18},
    {FORMAT_1680K.data_bytes, 3360, 1, 224, 0xF0, 10, 21},
    {FORMAT_2880K.data_bytes, 5760, 2, 240, 0xF0, 9, 36},
};

const FloppyGeometry& geometry_of(const MediumFormat& f) {
    for (const auto& g : FLOPPIES)
        if (g.data_bytes == f.data_bytes) return g;
    return FLOPPIES[3];
}

}  // namespace

// Writes to L once every check has passed, so a refused boot sector leaves the caller's layout as
// it was.
std::string parse_bpb(const std::uint8_t* b, std::uint64_t volume, FatLayout& L) {
    if (const std::uint32_t bytes = get16(b + 11); bytes != SECTOR) {
        if (bytes == 1024 || bytes == 2048 || bytes == 4096)
            return "sectors of " + std::to_string(bytes) + " bytes (512-byte sectors are expected)";
        return "no usable boot sector (512-byte sectors expected)";
    }
    std::uint32_t spc = b[13];
    // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4 and is
    // refused.
    if (spc == 0 || (spc & (spc - 1)) != 0) return "no usable boot sector (bad cluster size)";
    std::uint32_t reserved = get16(b + 14);
    std::uint32_t fats = b[16];
    std::uint32_t root = get16(b + 17);
    std::uint32_t total = get16(b + 19);
    // Volumes too large for the 16-bit count keep it at 0 and put the total in the 32-bit field.
    if (total == 0) total = get32(b + 32);
    std::uint32_t spf = get16(b + 22);
    // Has to come before the zero checks below, which would turn a FAT32 volume away without
    // naming the cause.
    if (root == 0 && spf == 0 && get32(b + 36) != 0)
        return "FAT32 is not supported (FAT12 or FAT16 only)";
    if (reserved == 0 || fats == 0 || fats > 4 || root == 0 || spf == 0 || total == 0)
        return "no usable boot sector";
    // Sectors before the data area, the root rounded up to whole sectors. A 1.44M diskette has 1 +
    // 2 * 9 + 224 * 32 / 512 = 33, which leaves 2880 - 33 = 2847 clusters of one sector. The sum
    // is 64-bit so that large fields can't wrap.
    std::uint64_t meta = std::uint64_t{reserved} + std::uint64_t{fats} * spf +
                         (std::uint64_t{root} * DIR_ENTRY + SECTOR - 1) / SECTOR;
    if (root % (SECTOR / DIR_ENTRY) != 0)
        return "no usable boot sector (root directory not whole sectors)";
    if (meta >= total) return "no usable boot sector (no room for data)";
    std::uint64_t clusters = (total - meta) / spc;
    if (clusters == 0) return "no usable boot sector (no data clusters)";
    if (clusters >= 65525) return "FAT32 is not supported (FAT12 or FAT16 only)";
    // The cluster count alone decides the entry width; the type text in the boot sector is not
    // consulted.
    int bits = clusters < 4085 ? 12 : 16;
    // Entries 0 and 1 are reserved, hence the + 2, and the + 1 covers a 12-bit entry ending in the
    // middle of a byte. For 2847 clusters that is 2849 * 12 / 8 + 1 = 4274 bytes, within the 4608
    // of nine sectors. Later lookups can then rely on each cluster having its entry inside the
    // FAT.
    if ((clusters + 2) * static_cast<std::uint64_t>(bits) / 8 + 1 > std::uint64_t{spf} * SECTOR)
        return "no usable boot sector (the FAT is too small for the volume)";
    L.volume = volume;
    L.sectors_per_cluster = spc;
    L.reserved_sectors = reserved;
    L.fat_count = fats;
    L.root_entries = root;
    L.total_sectors = total;
    L.sectors_per_fat = spf;
    L.cluster_bytes = spc * SECTOR;
    L.clusters = static_cast<std::uint32_t>(clusters);
    L.fat_bits = bits;
    L.label_field = b[38] == 0x29;
    return {};
}

namespace {

// A volume that the file holds only in part: usable when every cluster the
// FAT marks used lies inside the file (an archived image cut after its last
// used sector), else the reason, with the sizes.
std::string fits_file(ImageStore& image, const FatLayout& L) {
    const std::uint64_t size = image.size();
    if (size >= L.volume_end()) return {};
    const std::string sizes = "the file holds " + std::to_string(size) + " bytes, its volume " +
                              std::to_string(L.volume_end() - L.volume) + " bytes";
    // The FAT has to be wholly in the file before it can be asked which clusters are used.
    if (L.data_offset() > size) return sizes + " (the FAT and root directory do not fit)";
    FatTable fat;
    if (!fat.load(image, L)) return sizes;
    // A nonzero entry counts as used, so free clusters may lie past the end but a used one may
    // not, not even in part.
    for (std::uint32_t c = 2; c < L.clusters + 2; ++c)
        if (fat.get(c) != 0 && L.cluster_offset(c) + L.cluster_bytes > size)
            return sizes + " (clusters in use lie past its end)";
    return {};
}

// The boot sector of a volume looks like one (a jump), whatever its sector size.
bool bpb_like(const std::uint8_t* s) {
    const std::uint32_t bytes = get16(s + 11);
    return (s[0] == 0xEB || s[0] == 0xE9) &&
           (bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096);
}

}  // namespace

std::string probe_fat_image(ImageStore& image, bool partitions, FatLayout& out) {
    std::uint8_t s[SECTOR];
    const std::uint64_t size = image.size();
    if (size < SECTOR || image.read(0, s, SECTOR) != 0) return "no usable boot sector";
    std::string why = parse_bpb(s, 0, out);
    // A sector that looks like a boot sector but was refused reports its own reason; reading it as
    // a partition table would hide, say, an unsupported sector size.
    if (why.empty() || bpb_like(s) || !partitions) return why.empty() ? fits_file(image, out) : why;
    if (s[510] != 0x55 || s[511] != 0xAA) return "no usable boot sector or partition table";
    int chosen = -1;
    bool fat32 = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* p = s + 446 + 16 * i;
        std::uint8_t type = p[4];
        if (type == 0x0B || type == 0x0C) fat32 = true;
        if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) continue;
        // The first match is kept until an active one turns up, and the first active one then
        // stays. With partition 1 inactive and 3 active, both FAT16, the choice is 3.
        if (chosen < 0 || (p[0] == 0x80 && s[446 + 16 * chosen] != 0x80)) chosen = i;
    }
    if (chosen < 0)
        return fat32 ? "FAT32 is not supported (FAT12 or FAT16 only)"
                     : "no FAT12 or FAT16 primary partition";
    const std::string which = "partition " + std::to_string(chosen + 1) + ": ";
    // Widened before multiplying, as a 32-bit sector number times 512 can pass 4 GB.
    const std::uint64_t start = std::uint64_t{get32(s + 446 + 16 * chosen + 8)} * SECTOR;
    const std::uint64_t sectors = get32(s + 446 + 16 * chosen + 12);
    std::uint8_t b[SECTOR];
    if (start == 0 || start + SECTOR > size || image.read(start, b, SECTOR) != 0)
        return "the partition lies outside the file";
    if (start + sectors * SECTOR > size)
        return which + "it reaches past the end of the file (" +
               std::to_string(start + sectors * SECTOR) + " bytes, the file " +
               std::to_string(size) + ")";
    // From here on out may be filled even though the call still fails below, so callers must go by
    // the returned string.
    why = parse_bpb(b, start, out);
    if (!why.empty()) return which + why;
    if (out.total_sectors > sectors)
        return which + "its boot sector claims " + std::to_string(out.total_sectors) +
               " sectors, the partition holds " + std::to_string(sectors);
    return {};
}

std::vector<std::uint8_t> blank_floppy_image(const MediumFormat& format) {
    const FloppyGeometry& g = geometry_of(format);
    std::vector<std::uint8_t> img(std::size_t{g.total_sectors} * SECTOR, 0);
    std::uint8_t* b = img.data();
    // The jump lands at 2 + 0x3C = 62, the offset the boot code is copied to below; the two have
    // to change together.
    const std::uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    std::memcpy(b, jump, 3);
    std::memcpy(b + 3, "INSTKEL ", 8);
    put16(b + 11, SECTOR);
    b[13] = g.sectors_per_cluster;
    put16(b + 14, 1);
    b[16] = 2;
    put16(b + 17, g.root_entries);
    put16(b + 19, g.total_sectors);
    b[21] = g.media;
    put16(b + 22, g.sectors_per_fat);
    put16(b + 24, g.sectors_per_track);
    put16(b + 26, 2);  // heads
    b[36] = 0x00;      // drive number of a diskette
    b[38] = 0x29;      // extended boot record: serial, label, type
    put32(b + 39, new_volume_serial());
    std::memcpy(b + 43, "NO NAME    ", 11);
    std::memcpy(b + 54, "FAT12   ", 8);
    // not a system disk: the boot code asks the BIOS to try the next device
    const std::uint8_t code[] = {0xCD, 0x18, 0xEB, 0xFE};
    std::memcpy(b + 62, code, sizeof code);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int f = 0; f < 2; ++f) {
        // The copies start right after the single reserved sector, for 1.44M at sectors 1 and 10.
        // The three bytes fill the two reserved 12-bit entries; the zeros after them mark each
        // cluster free.
        std::uint8_t* fat = b + SECTOR * (1 + f * g.sectors_per_fat);
        fat[0] = g.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    return img;
}

int create_blank_image(const std::string& host_path, const MediumFormat& format) {
    std::vector<std::uint8_t> img = blank_floppy_image(format);
    // disk1.imd gives disk2.imd: the new diskette in the format of its name
    if (dsk_format_for_name(host_path)) return create_dsk_file(host_path, std::move(img));
    return make_image_file(host_path, img, img.size());
}

// The product wraps at 32 bits, and an odd factor maps different counts to different values: the
// first two images of a run mix in 0x9E3779B1 and 0x3C6EF362.
std::uint32_t new_volume_serial() {
    static std::uint32_t made = 0;
    // an odd multiplier keeps the serials of one run apart within the same second
    return static_cast<std::uint32_t>(std::time(nullptr)) ^ (++made * 0x9E3779B1u);
}

}  // namespace pc::media
