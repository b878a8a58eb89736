/*
 * Keeps FAT directories in memory and writes their changes back to the image. A directory is read
 * once, then served from the volume's cache; `bytes` is the copy callers edit, `disk` mirrors what
 * the image holds, and an index maps folded 11-byte names to entry numbers. Edits go into `bytes`
 * first, then through write_entries, which brings mirror and index up to date or puts the old
 * bytes back. Path lookups go down from the root through these cached directories, and a full
 * subdirectory grows by one cluster.
 */
#include "pc/media/fat_dir.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "pc/media/dos_name.h"
#include "pc/media/dos_time.h"
#include "pc/media/fat_volume.h"

namespace pc::media {

namespace err = pc::dos_error;

namespace fat_entry {

// Gives a name only when it converts back to the same 11 bytes, upper-cased. An entry that fails
// this, or that bears a device name, has no name here, so lookups cannot reach it.
std::optional<std::string> name_of(const std::uint8_t* e) {
    if (!is_live(e) || (e[11] & dos_attr::VOLUME_LABEL) || is_dot(e)) return std::nullopt;
    std::string raw(reinterpret_cast<const char*>(e), 11);
    if (static_cast<std::uint8_t>(raw[0]) == 0x05) raw[0] = static_cast<char>(DELETED);
    auto canon = canonical_name(from_fcb_form(raw));
    if (!canon || to_fcb_form(*canon) != to_upper(raw) || is_device_name(*canon))
        return std::nullopt;
    return canon;
}

Entry entry_of(const std::uint8_t* e, const std::string& name) {
    Entry out;
    out.name = name;
    out.attr = e[11] & (FILE_ATTRS | dos_attr::DIRECTORY);
    // A directory's size field is not passed on; its length comes from its cluster chain.
    out.size = (e[11] & dos_attr::DIRECTORY) ? 0 : get32(e + 28);
    out.time = get16(e + 22);
    out.date = get16(e + 24);
    return out;
}

void stamp(std::uint8_t* e) {
    std::uint16_t date = 0, time = 0;
    to_dos_time(std::time(nullptr), date, time);
    put16(e + 22, time);
    put16(e + 24, date);
}

void fill_new(std::uint8_t* e, const std::string& fcb11, std::uint8_t attr) {
    std::memset(e, 0, ENTRY);
    std::memcpy(e, fcb11.data(), 11);
    // A name that really starts with the deleted mark's byte is stored with 05h there, or the
    // entry would read as deleted. name_of turns it back.
    if (e[0] == DELETED) e[0] = 0x05;
    e[11] = attr;
    // Only the time of the last write: DOS 5 leaves the creation and access
    // fields (bytes 13-19) zero, so DOSBox and mtools show a file's own time.
    stamp(e);
}

}  // namespace fat_entry

using namespace fat_entry;

namespace {

// The key of an entry's 11 bytes, folded as DOS compares names.
std::string key_of(const std::uint8_t* e) {
    std::string k(reinterpret_cast<const char*>(e), 11);
    for (auto& c : k)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return k;
}

// Must yield the same bytes as key_of does for the stored entry, hence the same 05h swap.
std::string key_of_name(const std::string& name) {
    std::string want = to_fcb_form(name);
    if (static_cast<std::uint8_t>(want[0]) == DELETED) want[0] = 0x05;
    return want;
}

}  // namespace

std::optional<std::size_t> Dir::find(const std::string& name) const {
    const std::string want = key_of_name(name);
    if (!ambiguous_) {
        auto it = index_.find(want);
        if (it == index_.end()) return std::nullopt;
        // The key alone is not enough: the indexed entry may be one name_of refuses. The
        // comparison is exact, so `name` has to be in canonical form.
        if (auto n = name_of(entry(it->second)); n && *n == name) return it->second;
        return std::nullopt;
    }
    // a damaged directory: the first entry that DOS would take
    for (std::size_t i = 0; i < end_; ++i) {
        const std::uint8_t* e = entry(i);
        if (!is_live(e) || key_of(e) != want) continue;
        if (auto n = name_of(e); n && *n == name) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> Dir::free_entry() {
    // No entry below free_hint_ is free. The slot found is not reserved: until it is filled, the
    // next call returns it again.
    for (std::size_t i = free_hint_; i < count(); ++i) {
        std::uint8_t b = bytes[i * ENTRY];
        if (b == 0 || b == DELETED) {
            free_hint_ = i;
            return i;
        }
    }
    free_hint_ = count();
    return std::nullopt;
}

void Dir::add(std::size_t i) {
    const std::uint8_t* e = entry(i);
    if (!is_live(e)) return;
    auto [it, fresh] = index_.emplace(key_of(e), static_cast<std::uint32_t>(i));
    // Adding an entry again under its own number is no duplicate. With a real one the lowest
    // number stays in the index, and find scans the entries until the directory is loaded anew.
    if (!fresh && it->second != i) {
        ambiguous_ = true;
        if (i < it->second) it->second = static_cast<std::uint32_t>(i);
    }
}

// Takes the old bytes because the entry may have been renamed since; its key must be the one it
// was indexed under.
void Dir::remove(std::size_t i, const std::uint8_t* old) {
    if (!is_live(old)) return;
    auto it = index_.find(key_of(old));
    if (it != index_.end() && it->second == i) index_.erase(it);
}

void Dir::loaded() {
    disk = bytes;
    index_.clear();
    ambiguous_ = false;
    free_hint_ = 0;
    end_ = 0;
    while (end_ < count() && bytes[end_ * ENTRY] != 0) add(end_++);
}

void Dir::written(std::size_t from, std::size_t to) {
    // Entries from end_ on are not indexed yet. With end_ at 5, writing entry 5 skips this loop,
    // and the later one adds it and moves end_ to 6.
    for (std::size_t i = from; i < to && i < end_; ++i) {
        remove(i, disk.data() + i * ENTRY);
        add(i);
    }
    // Only after the loop above, which needs the old names from `disk`.
    std::memcpy(disk.data() + from * ENTRY, bytes.data() + from * ENTRY, (to - from) * ENTRY);
    while (end_ < count() && bytes[end_ * ENTRY] != 0) add(end_++);
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i * ENTRY] == DELETED) free_hint_ = std::min(free_hint_, i);
}

void Dir::write_failed(std::size_t from, std::size_t to) {
    std::memcpy(bytes.data() + from * ENTRY, disk.data() + from * ENTRY, (to - from) * ENTRY);
}

void Dir::grown(std::size_t bytes_more) {
    // The new entries are zero, so they count as free and end_ stays. Both buffers keep one size,
    // as the copies between them require.
    bytes.resize(bytes.size() + bytes_more, 0);
    disk.resize(bytes.size(), 0);
}

Dir* Volume::load_dir(std::uint32_t first) {
    auto it = dirs.find(first);
    if (it != dirs.end()) return &it->second;
    Dir d;
    d.first = first;
    // First cluster 0 stands for the root, which has a fixed place and size and no chain. While
    // `pending` is set it is not read and starts out all zero.
    if (first == 0) {
        d.bytes.resize(std::size_t{L.root_entries} * ENTRY);
        if (!pending && store->read(L.root_offset(), d.bytes.data(), d.bytes.size()) != 0)
            return nullptr;
    } else {
        if (!fat.chain(first, d.clusters)) return nullptr;
        // DOS directories hold at most 65,536 entries; a longer chain is damage
        if (d.clusters.size() * L.cluster_bytes > std::size_t{65536} * ENTRY) return nullptr;
        d.bytes.resize(d.clusters.size() * L.cluster_bytes);
        if (!transfer(d.clusters, 0, d.bytes.data(), d.bytes.size(), false)) return nullptr;
    }
    d.loaded();
    return &dirs.emplace(first, std::move(d)).first->second;
}

// With 32-byte entries and 1,024-byte clusters, entry 40 is at byte 1,280: 256 bytes into the
// second cluster of the chain.
std::uint64_t Volume::entry_offset(const Dir& d, std::size_t i) const {
    std::uint64_t at = std::uint64_t{i} * ENTRY;
    if (d.first == 0) return L.root_offset() + at;
    return L.cluster_offset(d.clusters[at / L.cluster_bytes]) + at % L.cluster_bytes;
}

bool Volume::write_entries(Dir& d, std::size_t from, std::size_t to) {
    // entries [from, to) lie in one run only within one cluster of a subdirectory
    while (from < to) {
        std::size_t end = to;
        if (d.first != 0) {
            std::size_t per = L.cluster_bytes / ENTRY;
            // With 32 entries to a cluster, [30, 35) is written as [30, 32) and [32, 35). If the
            // second write fails, only that part is put back; the first stays written.
            end = std::min(to, (from / per + 1) * per);
        }
        if (store->write(entry_offset(d, from), d.entry(from), (end - from) * ENTRY) != 0) {
            d.write_failed(from, to);  // later calls see what the image holds
            return false;
        }
        d.written(from, end);
        from = end;
    }
    return true;
}

std::uint16_t Volume::walk(const Path& path, Dir*& out) {
    Dir* d = load_dir(0);
    if (!d) return err::PATH_NOT_FOUND;
    std::vector<std::uint32_t> seen{0};
    for (const auto& comp : path) {
        auto i = d->find(comp);
        if (!i) return err::PATH_NOT_FOUND;
        const std::uint8_t* e = d->entry(*i);
        std::uint32_t c = first_cluster(e);
        if (!(e[11] & dos_attr::DIRECTORY) || !fat.valid(c)) return err::PATH_NOT_FOUND;
        // On a damaged disk a subdirectory can point back to one already passed on this path; it
        // is refused.
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) return err::PATH_NOT_FOUND;
        seen.push_back(c);
        d = load_dir(c);
        if (!d) return err::PATH_NOT_FOUND;
    }
    out = d;
    return 0;
}

// A result of 0 means only that the parent directory exists; `index` is empty when the last name
// is not in it. The root has no entry of its own, so an empty path fails.
std::uint16_t Volume::locate(const Path& path, Dir*& dir, std::optional<std::size_t>& index) {
    if (unusable) return unusable;
    if (path.empty()) return err::PATH_NOT_FOUND;
    Path parent(path.begin(), path.end() - 1);
    if (auto e = walk(parent, dir)) return e;
    index = dir->find(path.back());
    return 0;
}

std::uint16_t Volume::free_slot(Dir& d, std::size_t& out) {
    if (auto i = d.free_entry()) {
        out = *i;
        return 0;
    }
    if (d.first == 0) return err::ACCESS_DENIED;  // the root holds a fixed number of entries
    // The same limit as in load_dir, so a directory grown here can still be loaded later.
    if (d.count() + L.cluster_bytes / ENTRY > 65536) return err::ACCESS_DENIED;
    std::vector<std::uint32_t> fresh;
    if (!fat.pick_free(1, d.clusters.back(), fresh)) return err::ACCESS_DENIED;
    // Zeroed before it is linked, so the chain never leads to old data that would read as entries.
    // `d` itself changes only once the FAT is flushed.
    if (!zero_clusters(fresh)) return err::ACCESS_DENIED;
    const std::uint32_t last = d.clusters.back();
    fat.link(last, fresh);
    if (!flush_fat()) {
        unlink_fresh(last, fresh);
        return err::ACCESS_DENIED;
    }
    out = d.count();
    d.clusters.push_back(fresh.front());
    d.grown(L.cluster_bytes);
    return 0;
}

// The long-name entries directly before the short one go with it, or they would be left without an
// owner. The file's clusters are not freed here.
bool Volume::delete_entry(Dir& d, std::size_t i) {
    std::size_t from = i;
    while (from > 0 && d.entry(from - 1)[11] == ATTR_LFN && d.entry(from - 1)[0] != DELETED) --from;
    for (std::size_t k = from; k <= i; ++k) d.entry(k)[0] = DELETED;
    return write_entries(d, from, i + 1);
}

// The first label without its padding; an empty string also stands for an unusable volume or an
// unreadable root.
std::string Volume::label_text() {
    Dir* root = unusable ? nullptr : load_dir(0);
    if (!root) return {};
    for (std::size_t i = 0; i < root->count(); ++i) {
        const std::uint8_t* e = root->entry(i);
        if (e[0] == 0) break;
        if (is_label(e)) {
            std::string s(reinterpret_cast<const char*>(e), 11);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
            return s;
        }
    }
    return {};
}

// Collects every label, not just the first, as entry numbers in the root directory.
std::vector<std::size_t> Volume::label_indices() {
    std::vector<std::size_t> out;
    Dir* root = unusable ? nullptr : load_dir(0);
    if (!root) return out;
    for (std::size_t i = 0; i < root->count(); ++i) {
        const std::uint8_t* e = root->entry(i);
        if (e[0] == 0) break;
        if (is_label(e)) out.push_back(i);
    }
    return out;
}

}  // namespace pc::media
