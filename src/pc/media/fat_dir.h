// FAT directories: the 32-byte entries of a directory, read from the image
// once and kept, and what DOS sees in them. Long-name entries that other
// tools wrote are passed over; names DOS could not have written are not seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/media/fat_layout.h"
#include "pc/media/medium.h"

namespace pc::media {

constexpr std::uint32_t ENTRY = 32;
constexpr std::uint8_t ATTR_LFN = 0x0F;
constexpr std::uint8_t DELETED = 0xE5;
constexpr std::uint8_t FILE_ATTRS =
    dos_attr::READ_ONLY | dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::ARCHIVE;

// A directory as the image holds it, with an index of its names so that a
// lookup does not walk it. `bytes` is what DOS calls see; `disk` is what the
// image holds, and `bytes` goes back to it when a write of the image fails.
struct Dir {
    std::uint32_t first = 0;              // 0: the root
    std::vector<std::uint32_t> clusters;  // a subdirectory's chain
    std::vector<std::uint8_t> bytes;      // all its entries
    std::vector<std::uint8_t> disk;       // the same as last read or written
    std::size_t count() const { return bytes.size() / ENTRY; }
    std::uint8_t* entry(std::size_t i) { return bytes.data() + i * ENTRY; }
    const std::uint8_t* entry(std::size_t i) const { return bytes.data() + i * ENTRY; }
    // The entry DOS calls `name` (canonical 8.3): the first live entry whose
    // stored 11 bytes, folded to upper case, are its directory form.
    std::optional<std::size_t> find(const std::string& name) const;
    // A free entry (deleted or never used) at or after the first that may be one.
    std::optional<std::size_t> free_entry();

    // Reads the index from `bytes`, which the image holds (disk too).
    void loaded();
    // Entries [from, to) of `bytes` reached the image.
    void written(std::size_t from, std::size_t to);
    // Writing entries [from, to) failed: they are again what the image holds.
    void write_failed(std::size_t from, std::size_t to);
    // The directory grew by zeroed entries, on the image already.
    void grown(std::size_t bytes_more);

  private:
    void add(std::size_t i);
    void remove(std::size_t i, const std::uint8_t* old);

    std::unordered_map<std::string, std::uint32_t> index_;  // folded 11 bytes -> first live entry
    std::size_t end_ = 0;        // the first entry never used: DOS looks no further
    bool ambiguous_ = false;     // two live entries share 11 bytes: lookups walk
    std::size_t free_hint_ = 0;  // no free entry before this one
};

// Where a directory entry lies: the directory (by first cluster) and the index.
struct Loc {
    std::uint32_t dir = 0;
    std::uint32_t index = 0;
    bool operator<(const Loc& o) const { return dir != o.dir ? dir < o.dir : index < o.index; }
};

namespace fat_entry {
inline std::uint32_t first_cluster(const std::uint8_t* e) {
    return get16(e + 26);
}
inline bool is_live(const std::uint8_t* e) {
    return e[0] != 0 && e[0] != DELETED && e[11] != ATTR_LFN;
}
inline bool is_dot(const std::uint8_t* e) {
    return e[0] == '.';
}
inline bool is_label(const std::uint8_t* e) {
    return is_live(e) && (e[11] & dos_attr::VOLUME_LABEL) && !(e[11] & dos_attr::DIRECTORY);
}
// The DOS name of a live file or directory entry; nullopt for labels,
// "." and "..", and names DOS could not have written.
std::optional<std::string> name_of(const std::uint8_t* e);
Entry entry_of(const std::uint8_t* e, const std::string& name);
// The time of a write, now.
void stamp(std::uint8_t* e);
void fill_new(std::uint8_t* e, const std::string& fcb11, std::uint8_t attr);
}  // namespace fat_entry

}  // namespace pc::media
