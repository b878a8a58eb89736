/*
 * Estimates how full a host directory would make a disk of the given format. The first question
 * about space walks the whole tree through HostNames::list; after that the count_* calls and rekey
 * adjust the totals, so the host is not walked again. Before that walk the adjustments do nothing,
 * as it will see their effects on the host itself. Without a format, space is treated as
 * unlimited.
 */
#include "pc/media/host_space.h"

#include <fcntl.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "pc/media/host_label.h"

namespace pc::media {

namespace {

constexpr std::uint32_t DIR_ENTRY_BYTES = 32;
// Bounds the recursion and the descriptors open at once, since count_dir holds one per level while
// it descends.
constexpr int MAX_DEPTH = 64;

// With 2048-byte clusters, 62 entries need 64 * 32 = 2048 bytes, one cluster; a 63rd makes it two.
std::uint64_t dir_clusters(std::size_t n, std::uint32_t cluster) {
    // a subdirectory holds ".", ".." and its entries, at least one cluster
    return std::max<std::uint64_t>(1, clusters_of((n + 2) * DIR_ENTRY_BYTES, cluster));
}

}  // namespace

std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster) {
    return (bytes + cluster - 1) / cluster;
}

void HostSpace::count_dir(int dirfd, const std::string& key, int depth) {
    std::map<std::string, Found> all;
    if (!names_.list(dirfd, key, all)) return;
    std::uint32_t cl = format_->cluster_bytes;
    entries_[key] = static_cast<std::uint32_t>(all.size());
    // The root takes no clusters here; its entries are held against the format's root_entries
    // instead.
    if (key.empty())
        root_entries_ += static_cast<std::uint32_t>(all.size());
    else
        used_clusters_ += dir_clusters(all.size(), cl);
    for (auto& [name, f] : all) {
        if (!f.is_dir()) {
            used_clusters_ += clusters_of(static_cast<std::uint64_t>(f.st.st_size), cl);
        } else if (depth < MAX_DEPTH) {
            Fd sub(open_below(dirfd, f.host, O_RDONLY | O_DIRECTORY));
            if (sub.ok()) count_dir(sub.get(), child_key(key, name), depth + 1);
        }
    }
}

void HostSpace::ensure_counted() {
    if (counted_ || !format_) return;
    // Set even when the root is missing: the totals then start at zero and later changes are added
    // to them.
    counted_ = true;
    int fd = root_.get(false);
    if (fd < 0) return;
    count_dir(fd, "", 0);
    if (read_host_label(fd)) ++root_entries_;  // the label takes a root entry, as on FAT
}

std::uint64_t HostSpace::free_clusters() {
    if (!format_) return UINT64_MAX;
    ensure_counted();
    std::uint64_t total = format_->data_bytes / format_->cluster_bytes;
    // The host may hold more than the format could, and the unsigned subtraction would wrap.
    return used_clusters_ >= total ? 0 : total - used_clusters_;
}

// Gives the directory's whole size in clusters after the change, not the difference; callers
// subtract the value for 0. Removals stop at zero entries.
std::uint64_t HostSpace::entry_growth(const std::string& dir, int by) {
    std::uint32_t n = entries_[dir];
    std::uint32_t after = by >= 0 ? n + static_cast<std::uint32_t>(by)
                                  : n - std::min<std::uint32_t>(n, static_cast<std::uint32_t>(-by));
    return dir_clusters(after, format_->cluster_bytes);
}

bool HostSpace::room_for_entry(const std::string& dir, std::uint64_t extra_clusters) {
    if (!format_) return true;
    ensure_counted();
    std::uint64_t total = format_->data_bytes / format_->cluster_bytes;
    std::uint64_t need = extra_clusters;
    if (dir.empty()) {
        // A root_entries of zero in the format means no limit on entries in the root.
        if (format_->root_entries && root_entries_ + 1 > format_->root_entries) return false;
    } else {
        need += entry_growth(dir, 1) - entry_growth(dir, 0);
    }
    return used_clusters_ + need <= total;
}

void HostSpace::count_entry(const std::string& dir, int by) {
    if (!format_ || !counted_) return;
    if (dir.empty()) {
        root_entries_ = static_cast<std::uint32_t>(static_cast<int>(root_entries_) + by);
    } else {
        // Both sizes are read from entries_, so this must come before the entry count is updated
        // below.
        std::uint64_t before = entry_growth(dir, 0), after = entry_growth(dir, by);
        used_clusters_ = used_clusters_ + after - before;
    }
    std::uint32_t& n = entries_[dir];
    n = by >= 0 ? n + static_cast<std::uint32_t>(by)
                : n - std::min<std::uint32_t>(n, static_cast<std::uint32_t>(-by));
}

void HostSpace::count_size(std::uint64_t before, std::uint64_t after) {
    if (!format_ || !counted_) return;
    std::uint32_t cl = format_->cluster_bytes;
    used_clusters_ = used_clusters_ + clusters_of(after, cl) - clusters_of(before, cl);
}

void HostSpace::count_dir_itself(const std::string& key, int by) {
    if (!format_ || !counted_) return;
    std::uint64_t c = dir_clusters(0, format_->cluster_bytes);
    // Charges or frees the size of an empty directory. Its entry in the parent is not included.
    used_clusters_ = by > 0 ? used_clusters_ + c : used_clusters_ - std::min(used_clusters_, c);
    if (by > 0)
        entries_[key] = 0;
    else
        entries_.erase(key);
}

void HostSpace::rekey(const std::string& old_key, const std::string& new_key) {
    if (!counted_) return;
    // Renamed keys are collected first, because inserting into the map while erase_if walks it is
    // not allowed. Going from "A" to "B", "A\C" becomes "B\C" and "AB" stays.
    std::vector<std::pair<std::string, std::uint32_t>> moved;
    std::erase_if(entries_, [&](const auto& kv) {
        const std::string& k = kv.first;
        bool below = k == old_key || (k.size() > old_key.size() && k.starts_with(old_key) &&
                                      k[old_key.size()] == '\\');
        if (below) moved.emplace_back(new_key + k.substr(old_key.size()), kv.second);
        return below;
    });
    for (auto& [k, n] : moved) entries_[k] = n;
}

}  // namespace pc::media
