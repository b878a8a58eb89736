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
    if (e[0] == DELETED) e[0] = 0x05;
    e[11] = attr;
    // Only the time of the last write: DOS 5 leaves the creation and access
    // fields (bytes 13-19) zero, so DOSBox and mtools show a file's own time.
    stamp(e);
}

}  // namespace fat_entry

using namespace fat_entry;

std::optional<std::size_t> Dir::find(const std::string& name) const {
    std::string want = to_fcb_form(name);
    if (static_cast<std::uint8_t>(want[0]) == DELETED) want[0] = 0x05;
    for (std::size_t i = 0; i < count(); ++i) {
        const std::uint8_t* e = entry(i);
        if (e[0] == 0) break;
        bool same = true;
        for (std::size_t k = 0; k < 11 && same; ++k) {
            std::uint8_t c = e[k];
            if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
            same = c == static_cast<std::uint8_t>(want[k]);
        }
        if (!same) continue;
        if (auto n = name_of(e); n && *n == name) return i;
    }
    return std::nullopt;
}

Dir* Volume::load_dir(std::uint32_t first) {
    auto it = dirs.find(first);
    if (it != dirs.end()) return &it->second;
    Dir d;
    d.first = first;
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
    return &dirs.emplace(first, std::move(d)).first->second;
}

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
            end = std::min(to, (from / per + 1) * per);
        }
        if (store->write(entry_offset(d, from), d.entry(from), (end - from) * ENTRY) != 0)
            return false;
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
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) return err::PATH_NOT_FOUND;
        seen.push_back(c);
        d = load_dir(c);
        if (!d) return err::PATH_NOT_FOUND;
    }
    out = d;
    return 0;
}

std::uint16_t Volume::locate(const Path& path, Dir*& dir, std::optional<std::size_t>& index) {
    if (unusable) return unusable;
    if (path.empty()) return err::PATH_NOT_FOUND;
    Path parent(path.begin(), path.end() - 1);
    if (auto e = walk(parent, dir)) return e;
    index = dir->find(path.back());
    return 0;
}

std::uint16_t Volume::free_slot(Dir& d, std::size_t& out) {
    for (std::size_t i = 0; i < d.count(); ++i) {
        std::uint8_t b = d.bytes[i * ENTRY];
        if (b == 0 || b == DELETED) {
            out = i;
            return 0;
        }
    }
    if (d.first == 0) return err::ACCESS_DENIED;  // the root holds a fixed number of entries
    if (d.count() + L.cluster_bytes / ENTRY > 65536) return err::ACCESS_DENIED;
    std::vector<std::uint32_t> fresh;
    if (!fat.pick_free(1, d.clusters.back(), fresh)) return err::ACCESS_DENIED;
    if (!zero_clusters(fresh)) return err::ACCESS_DENIED;
    fat.link(d.clusters.back(), fresh);
    if (!flush_fat()) return err::ACCESS_DENIED;
    out = d.count();
    d.clusters.push_back(fresh.front());
    d.bytes.resize(d.bytes.size() + L.cluster_bytes, 0);
    return 0;
}

bool Volume::delete_entry(Dir& d, std::size_t i) {
    std::size_t from = i;
    while (from > 0 && d.entry(from - 1)[11] == ATTR_LFN && d.entry(from - 1)[0] != DELETED) --from;
    for (std::size_t k = from; k <= i; ++k) d.entry(k)[0] = DELETED;
    return write_entries(d, from, i + 1);
}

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

std::optional<std::size_t> Volume::label_index() {
    Dir* root = load_dir(0);
    if (!root) return std::nullopt;
    for (std::size_t i = 0; i < root->count(); ++i) {
        const std::uint8_t* e = root->entry(i);
        if (e[0] == 0) break;
        if (is_label(e)) return i;
    }
    return std::nullopt;
}

}  // namespace pc::media
