/*
 * Keeps a FAT12 or FAT16 table as raw bytes and reads or changes one entry at a time. Each change
 * widens a single dirty byte range, which a flush writes at the same place in every copy on the
 * image. Allocation takes two steps: pick_free only proposes clusters, then link enters them. set
 * does not touch the free count; link and free_chain keep it right.
 */
#include "pc/media/fat_table.h"

#include <algorithm>

namespace pc::media {

bool FatTable::load(ImageStore& image, const FatLayout& layout) {
    L_ = layout;
    fat_.resize(L_.fat_bytes());
    if (image.read(L_.fat_offset(), fat_.data(), fat_.size()) != 0) return false;
    count_free();
    return true;
}

bool FatTable::copies_agree(ImageStore& image) const {
    std::vector<std::uint8_t> copy(fat_.size());
    for (std::uint32_t i = 1; i < L_.fat_count; ++i) {
        if (image.read(L_.fat_offset() + i * L_.fat_bytes(), copy.data(), copy.size()) != 0)
            return false;
        if (copy != fat_) return false;
    }
    return true;
}

void FatTable::load_bytes(const std::uint8_t* bytes, const FatLayout& layout) {
    L_ = layout;
    fat_.assign(bytes, bytes + L_.fat_bytes());
    count_free();
}

void FatTable::count_free() {
    free_count_ = 0;
    // Entries 0 and 1 stand for no cluster, so the numbers run from 2 to clusters + 1.
    for (std::uint32_t c = 2; c < L_.clusters + 2; ++c)
        if (get(c) == 0) ++free_count_;
}

std::uint32_t FatTable::get(std::uint32_t c) const {
    if (L_.fat_bits == 12) {
        // Two entries share three bytes: cluster 2 is the low 12 bits of the word at byte 3,
        // cluster 3 the high 12 bits of the word at byte 4.
        std::size_t off = c + c / 2;
        std::uint32_t v = get16(&fat_[off]);
        return (c & 1) ? v >> 4 : v & 0xFFF;
    }
    return get16(&fat_[std::size_t{c} * 2]);
}

void FatTable::set(std::uint32_t c, std::uint32_t v) {
    std::size_t off;
    if (L_.fat_bits == 12) {
        off = c + c / 2;
        std::uint32_t old = get16(&fat_[off]);
        // The word also holds four bits of the neighbouring entry, which must survive: the low
        // four for an odd cluster, the high four for an even one.
        std::uint32_t nv = (c & 1) ? ((old & 0x000F) | (v << 4)) : ((old & 0xF000) | (v & 0xFFF));
        put16(&fat_[off], nv);
    } else {
        off = std::size_t{c} * 2;
        put16(&fat_[off], v);
    }
    dirty_lo_ = std::min(dirty_lo_, off);
    dirty_hi_ = std::max(dirty_hi_, off + 2);
}

std::uint16_t FatTable::flush(ImageStore& image) {
    if (dirty_lo_ >= dirty_hi_) return 0;
    std::size_t lo = dirty_lo_, hi = std::min(dirty_hi_, fat_.size());
    // the range stays dirty until every copy has it: a failed write is
    // written again by the next flush, so the copies come to agree
    for (std::uint32_t i = 0; i < L_.fat_count; ++i)
        if (auto e = image.write(L_.fat_offset() + i * L_.fat_bytes() + lo, &fat_[lo], hi - lo))
            return e;
    dirty_lo_ = SIZE_MAX;
    dirty_hi_ = 0;
    return 0;
}

bool FatTable::chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
    out.clear();
    if (first == 0) return true;
    std::uint32_t c = first;
    for (;;) {
        // A link to 0 or 1 fails here as out of range. A list already as long as the volume has
        // clusters can only go on by repeating one, so a loop fails too.
        if (!valid(c) || out.size() >= L_.clusters) return false;
        out.push_back(c);
        std::uint32_t v = get(c);
        if (is_end(v)) return true;
        c = v;
    }
}

bool FatTable::pick_free(std::uint32_t n, std::uint32_t after,
                         std::vector<std::uint32_t>& out) const {
    out.clear();
    if (n > free_count_) return false;
    // An `after` of 0 gives 1, which is no cluster, so a new chain starts at alloc_next_. The
    // search wraps to 2 and looks at each cluster once at most.
    std::uint32_t start = valid(after + 1) ? after + 1 : (valid(alloc_next_) ? alloc_next_ : 2);
    std::uint32_t c = start;
    for (std::uint32_t seen = 0; seen < L_.clusters && out.size() < n; ++seen) {
        if (get(c) == 0) out.push_back(c);
        c = valid(c + 1) ? c + 1 : 2;
    }
    return out.size() == n;
}

void FatTable::link(std::uint32_t last, const std::vector<std::uint32_t>& fresh) {
    if (fresh.empty()) return;
    if (last) set(last, fresh.front());
    for (std::size_t i = 0; i + 1 < fresh.size(); ++i) set(fresh[i], fresh[i + 1]);
    set(fresh.back(), eoc());
    // The clusters must have been free until now, as pick_free returns them, or the count drifts.
    free_count_ -= static_cast<std::uint32_t>(fresh.size());
    alloc_next_ = valid(fresh.back() + 1) ? fresh.back() + 1 : 2;
}

void FatTable::free_chain(const std::vector<std::uint32_t>& clusters) {
    for (auto c : clusters) {
        // An entry that is already 0 was counted before, so a cluster listed twice adds one.
        if (get(c) != 0) ++free_count_;
        set(c, 0);
    }
}

}  // namespace pc::media
