/*
 * Ties the in-memory FAT, boot sector and directories of a volume to the store that holds its
 * image. A volume starts either from an existing image through load, or as a blank held in memory
 * through load_blank, which has no store until materialise makes the file. may_change is the gate
 * before a change: it makes that file, brings differing FAT copies together and restores a short
 * image to full size. Writers report failure, and the unlinking and label code also put memory
 * back to match.
 */
#include "pc/media/fat_volume.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace err = pc::dos_error;

Volume::~Volume() {
    // A blank medium that was never changed has no file, so there is nothing to write.
    if (!store || pending) return;
    if (changed && fat.dirty()) flush_fat();
    store->flush();
}

void Volume::unlink_fresh(std::uint32_t last, const std::vector<std::uint32_t>& fresh) {
    if (fresh.empty()) return;
    // `last` ended its chain before the link, so it gets the end mark back before the clusters
    // after it are freed.
    if (last) fat.set(last, fat.eoc());
    fat.free_chain(fresh);
    flush_fat();  // when this fails too, the range stays dirty for the next flush
}

void Volume::load(bool partitions) {
    std::string why = probe_fat_image(*store, partitions, L);
    if (!why.empty() || store->read(L.volume, boot, SECTOR) != 0) {
        unusable = err::NOT_READY;
        return;
    }
    if (!fat.load(*store, L)) {
        unusable = err::NOT_READY;
        return;
    }
    // a run killed between the copies of a FAT write left them apart: the
    // first goes over the others at once, as a checker would put it right
    copies_differ = !fat.copies_agree(*store);
    // When this write is not possible or fails, copies_differ stays set and may_change tries again
    // before the first change.
    if (copies_differ && writable && store->writable()) {
        changed = true;
        fat.all_dirty();
        copies_differ = !flush_fat();
    }
}

bool Volume::flush_fat() {
    if (fat.flush(*store) == 0) return true;
    fat.flush(*store);
    return false;
}

void Volume::load_blank(const MediumFormat& f) {
    blank = blank_floppy_image(f);
    parse_bpb(blank.data(), 0, L);
    std::memcpy(boot, blank.data(), SECTOR);
    fat.load_bytes(blank.data() + L.fat_offset(), L);
    pending = true;
}

bool Volume::transfer(const std::vector<std::uint32_t>& chain, std::uint64_t pos, std::uint8_t* buf,
                      std::size_t n, bool writing) {
    const std::uint32_t cs = L.cluster_bytes;
    std::size_t done = 0;
    while (done < n) {
        std::size_t ci = static_cast<std::size_t>((pos + done) / cs);
        std::uint32_t within = static_cast<std::uint32_t>((pos + done) % cs);
        if (ci >= chain.size()) return false;
        // Extends the run while the next cluster is adjacent and more bytes are wanted. With
        // 1024-byte clusters, chain {5, 6, 9}, pos 512 and n 2000, the first call moves 1536 bytes
        // from the middle of cluster 5 to the end of 6, the second 464 bytes at cluster 9.
        std::size_t run = 1;
        while (ci + run < chain.size() && chain[ci + run] == chain[ci + run - 1] + 1 &&
               std::uint64_t{run} * cs - within < n - done)
            ++run;
        std::size_t len = std::min<std::uint64_t>(std::uint64_t{run} * cs - within, n - done);
        std::uint64_t off = L.cluster_offset(chain[ci]) + within;
        std::uint16_t rc =
            writing ? store->write(off, buf + done, len) : store->read(off, buf + done, len);
        if (rc) return false;
        done += len;
    }
    return true;
}

bool Volume::zero_clusters(const std::vector<std::uint32_t>& clusters) {
    if (clusters.empty()) return true;
    std::vector<std::uint8_t> zeros(std::size_t{L.cluster_bytes} * clusters.size(), 0);
    return transfer(clusters, 0, zeros.data(), zeros.size(), true);
}

bool Volume::release(const std::vector<std::uint32_t>& clusters) {
    fat.free_chain(clusters);
    return flush_fat();
}

std::uint16_t Volume::materialise() {
    if (!pending) return 0;
    if (path.empty()) return err::ACCESS_DENIED;
    // Makes each parent directory in turn, for a/b/c.img first a, then a/b. Results are ignored,
    // since one may exist already; a real failure shows when the file is made.
    for (std::size_t i = 1; i < path.size(); ++i)
        if (path[i] == '/') sys<::mkdir>(path.substr(0, i).c_str(), 0777);
    // the bytes in memory so far: boot sector, FATs and root as they are now
    std::uint64_t head = L.data_offset();
    // Only the part before the data area is copied; the full size goes to make_image_file
    // separately.
    std::vector<std::uint8_t> img(blank.begin(), blank.begin() + static_cast<std::ptrdiff_t>(head));
    std::memcpy(img.data(), boot, SECTOR);
    for (std::uint32_t i = 0; i < L.fat_count; ++i)
        std::memcpy(img.data() + L.fat_offset() + i * L.fat_bytes(), fat.bytes().data(),
                    fat.bytes().size());
    const Dir* root = load_dir(0);  // a label set before anything else was looked at
    if (!root) return err::ACCESS_DENIED;
    std::memcpy(img.data() + L.root_offset(), root->bytes.data(), root->bytes.size());
    Fd nfd;
    if (make_image_file(path, img, blank.size(), &nfd) != 0) return err::ACCESS_DENIED;
    // `pending` is cleared only once the file exists, so after a failure the medium is still blank
    // in memory and the next change tries again. The FAT counts as clean because the new file
    // already holds it in every copy.
    store = std::make_unique<RawFileStore>(std::move(nfd), true);
    pending = false;
    blank.clear();
    blank.shrink_to_fit();
    fat.clean();
    return 0;
}

std::uint16_t Volume::may_change() {
    if (unusable) return unusable;
    if (!writable) return err::ACCESS_DENIED;  // a write-protected diskette
    // This comes before the checks below because they use the store, which a blank medium gets
    // only here.
    if (auto e = materialise()) return e;
    changed = true;
    if (copies_differ) {
        fat.all_dirty();
        if (!flush_fat()) return err::ACCESS_DENIED;
        copies_differ = false;
    }
    // an image cut after its last used cluster gets its full size first
    if (store->size() < L.volume_end())
        return store->extend(L.volume_end()) ? err::ACCESS_DENIED : 0;
    return 0;
}

std::shared_ptr<Node> Volume::node_at(const Loc& loc) {
    auto it = nodes.find(loc);
    if (it != nodes.end()) {
        // The map does not keep a node alive; the shared pointers handed out do. An entry whose
        // last holder has gone is dropped, and the caller gets null.
        if (auto n = it->second.lock()) return n;
        nodes.erase(it);
    }
    return nullptr;
}

bool Volume::write_boot_label(const std::string& stored) {
    if (!L.label_field) return true;
    std::string field = stored.empty() ? "NO NAME" : stored;
    // Pads with spaces, or cuts, to the 11 bytes the field has at offset 43 of the boot sector.
    field.resize(11, ' ');
    std::uint8_t old[11];
    std::memcpy(old, boot + 43, 11);
    std::memcpy(boot + 43, field.data(), 11);
    if (store->write(L.volume + 43, boot + 43, 11) == 0) return true;
    // The old label goes back so that the boot sector in memory still matches the last one
    // written.
    std::memcpy(boot + 43, old, 11);
    return false;
}

}  // namespace pc::media
