// The file allocation table of a FAT12/FAT16 volume, held in memory and
// written to every copy of it on the image. Cluster numbers from the image
// are checked against the volume before they are used, and chain walks stop
// after as many steps as the volume has clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/media/fat_layout.h"
#include "pc/media/image_store.h"

namespace pc::media {

class FatTable {
  public:
    // Reads the first FAT of the volume; false when the image cannot give it.
    bool load(ImageStore& image, const FatLayout& layout);
    // Whether every other copy on the image holds what the first does.
    bool copies_agree(ImageStore& image) const;
    // The same from bytes in memory (a blank medium not yet on the host).
    void load_bytes(const std::uint8_t* bytes, const FatLayout& layout);
    const std::vector<std::uint8_t>& bytes() const { return fat_; }

    std::uint32_t eoc() const { return L_.fat_bits == 12 ? 0xFFF : 0xFFFF; }
    bool is_end(std::uint32_t v) const { return v >= (L_.fat_bits == 12 ? 0xFF8u : 0xFFF8u); }
    bool valid(std::uint32_t c) const { return c >= 2 && c < L_.clusters + 2; }
    std::uint32_t get(std::uint32_t c) const;
    void set(std::uint32_t c, std::uint32_t v);
    std::uint32_t free_count() const { return free_count_; }
    bool dirty() const { return dirty_lo_ < dirty_hi_; }

    // The changed bytes of the FAT, to every copy of it; they stay to be
    // written when the image refuses them.
    std::uint16_t flush(ImageStore& image);
    // The changes since the last flush count as written (a blank image just made).
    void clean() { dirty_lo_ = SIZE_MAX, dirty_hi_ = 0; }
    // All of it is to be written (to copies that differ from it).
    void all_dirty() { dirty_lo_ = 0, dirty_hi_ = fat_.size(); }

    // The clusters of a chain; false when it leaves the volume or loops.
    bool chain(std::uint32_t first, std::vector<std::uint32_t>& out) const;
    // Picks `n` free clusters, following on from `after` where it can so that
    // files stay in runs. Marks nothing.
    bool pick_free(std::uint32_t n, std::uint32_t after, std::vector<std::uint32_t>& out) const;
    // Links `fresh` on after `last` (0: a new chain) and ends it.
    void link(std::uint32_t last, const std::vector<std::uint32_t>& fresh);
    void free_chain(const std::vector<std::uint32_t>& clusters);

  private:
    void count_free();

    FatLayout L_;
    std::vector<std::uint8_t> fat_;  // the first FAT
    std::size_t dirty_lo_ = SIZE_MAX, dirty_hi_ = 0;
    std::uint32_t free_count_ = 0;
    std::uint32_t alloc_next_ = 2;
};

}  // namespace pc::media
