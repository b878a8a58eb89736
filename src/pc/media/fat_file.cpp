/*
 * Carries the reads, writes, cuts and timestamps of one open file to a FAT image, through a Volume
 * and a Node it shares with other owners. Size, first cluster and time live in the directory entry
 * kept in the Volume; the chain lives in the Node, so a change made through one handle shows in
 * the others on that Node. Growth goes through grow_to, which picks clusters, then the data
 * transfer, then commit, which links them and writes the entry. The Node's chain changes only
 * after the entry has been written, so a failed call leaves it as it was.
 */
#include "pc/media/fat_file.h"

#include <algorithm>

namespace pc::media {

namespace err = pc::dos_error;
using namespace fat_entry;

namespace {

// Keeps no position, as each call brings its offset, and no pointer to the entry: the directory's
// bytes are a vector that may move when it grows, so entry() looks the entry up again.
class FatFile final : public BackendFile {
  public:
    FatFile(std::shared_ptr<Volume> v, std::shared_ptr<Node> n)
        : v_(std::move(v)), n_(std::move(n)) {}

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count,
                       std::uint32_t& done) override {
        done = 0;
        std::uint8_t* e = entry();
        if (!e) return err::ACCESS_DENIED;
        if (n_->damaged) return err::ACCESS_DENIED;
        std::uint64_t size = get32(e + 28);
        // At or past the end is success with done 0. Otherwise the entry's size bounds the read,
        // not the chain: 100 bytes asked at offset 950 of a 1000-byte file give n = 50.
        if (offset >= size || count == 0) return 0;
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - offset));
        if (!v_->transfer(n_->chain, offset, static_cast<std::uint8_t*>(buffer), n, false))
            return err::ACCESS_DENIED;
        done = n;
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done, const KeptTime& keep) override {
        done = 0;
        if (auto e = v_->may_change()) return e;
        std::uint8_t* e = entry();
        if (!e || n_->damaged) return err::ACCESS_DENIED;
        const std::uint64_t end = offset + count;
        std::vector<std::uint32_t> fresh;
        std::uint64_t size = get32(e + 28);
        if (!grow_to(std::max(size, end), fresh)) return err::ACCESS_DENIED;
        // the rules above cut the write to what fits
        if (std::uint64_t{v_->L.cluster_bytes} * (n_->chain.size() + fresh.size()) < end)
            return err::ACCESS_DENIED;
        // A copy, so that the shared chain stays untouched until commit has the entry written; an
        // early return has nothing to undo in it.
        std::vector<std::uint32_t> all = n_->chain;
        all.insert(all.end(), fresh.begin(), fresh.end());
        // New clusters still hold what was stored there before, so the gap is zeroed. With size
        // 100 and a write at 5000, bytes 100 to 4999 become zeros.
        if (offset > size && !zero_range(all, size, offset)) return err::ACCESS_DENIED;
        if (!v_->transfer(all, offset,
                          const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)),
                          count, true))
            return err::ACCESS_DENIED;
        // Count is reported only after commit, so a failure at any step reads as zero bytes done.
        if (auto rc = commit(fresh, std::max(size, end), keep)) return rc;
        done = count;
        return 0;
    }

    std::uint16_t truncate(std::uint64_t new_size, const KeptTime& keep) override {
        if (auto e = v_->may_change()) return e;
        std::uint8_t* e = entry();
        if (!e || n_->damaged) return err::ACCESS_DENIED;
        std::uint64_t size = get32(e + 28);
        const std::uint32_t cs = v_->L.cluster_bytes;
        if (new_size > size) {
            std::vector<std::uint32_t> fresh;
            if (!grow_to(new_size, fresh)) return err::ACCESS_DENIED;
            std::uint64_t room = std::uint64_t{cs} * (n_->chain.size() + fresh.size());
            if (room < new_size)
                return err::ACCESS_DENIED;  // the rules above let only what fits through
            std::vector<std::uint32_t> all = n_->chain;
            all.insert(all.end(), fresh.begin(), fresh.end());
            if (!zero_range(all, size, new_size)) return err::ACCESS_DENIED;
            return commit(fresh, new_size, keep);
        }
        // Rounds up to whole clusters: with 1024-byte clusters a new size of 1025 keeps 2, 1024
        // keeps 1 and 0 keeps none. The min holds the iterator below inside the chain.
        const std::size_t kept =
            std::min(static_cast<std::size_t>((new_size + cs - 1) / cs), n_->chain.size());
        std::vector<std::uint32_t> cut(n_->chain.begin() + static_cast<std::ptrdiff_t>(kept),
                                       n_->chain.end());
        // the entry first, so that it never points at freed clusters
        put32(e + 28, static_cast<std::uint32_t>(new_size));
        // A file without clusters has 0 as its first cluster.
        if (kept == 0) put16(e + 26, 0);
        touch(e, keep);
        if (!write_entry()) return err::ACCESS_DENIED;
        // Only now, with the shorter entry on the image, does the shared chain shrink; a failed
        // write above returns with it whole.
        n_->chain.resize(kept);
        // The last kept cluster still points at the first cut one. Without a new end mark the
        // chain would run on into freed clusters.
        if (!n_->chain.empty()) v_->fat.set(n_->chain.back(), v_->fat.eoc());
        v_->fat.free_chain(cut);
        return v_->flush_fat() ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t size(std::uint64_t& out) override {
        std::uint8_t* e = entry();
        if (!e) return err::ACCESS_DENIED;
        out = get32(e + 28);
        return 0;
    }

    std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) override {
        std::uint8_t* e = entry();
        if (!e) return err::ACCESS_DENIED;
        time = get16(e + 22);
        date = get16(e + 24);
        return 0;
    }

    std::uint16_t set_time(std::uint16_t date, std::uint16_t time) override {
        std::uint8_t* e = entry();
        if (!e) return err::ACCESS_DENIED;
        // A time that is already there counts as set before may_change is asked, so this succeeds
        // even on a medium that refuses changes.
        if (get16(e + 22) == time && get16(e + 24) == date) return 0;
        if (auto rc = v_->may_change()) return rc;
        e = entry();
        put16(e + 22, time);
        put16(e + 24, date);
        return write_entry() ? 0 : err::ACCESS_DENIED;
    }

    // The image is whole after every call; only the host may still hold it back.
    std::uint16_t commit() override { return v_->store->flush(); }
    std::uint16_t close(const KeptTime&) override { return 0; }

    std::uint16_t room(std::uint64_t& now, std::uint64_t& end) override {
        std::uint8_t* e = entry();
        if (!e || n_->damaged) {  // the write reports it
            now = 0;
            end = UINT64_MAX;
            return 0;
        }
        now = get32(e + 28);
        // The largest size the file could reach: its own clusters plus all free ones. With
        // 1024-byte clusters, 3 of its own and 5 free give 8192.
        end = std::uint64_t{v_->L.cluster_bytes} * (n_->chain.size() + v_->fat.free_count());
        return 0;
    }

  private:
    // The time of the write, or the one the file keeps; a file DOS writes is
    // to be backed up again.
    static void touch(std::uint8_t* e, const KeptTime& keep) {
        e[11] |= dos_attr::ARCHIVE;
        if (!keep.set) return stamp(e);
        put16(e + 22, keep.time);
        put16(e + 24, keep.date);
    }

    // Null once the file is removed, its directory is not loaded, or the index lies past the
    // directory's entries. Most callers turn that into ACCESS_DENIED.
    std::uint8_t* entry() {
        if (n_->removed) return nullptr;
        auto it = v_->dirs.find(n_->loc.dir);
        if (it == v_->dirs.end() || n_->loc.index >= it->second.count()) return nullptr;
        return it->second.entry(n_->loc.index);
    }

    // Writes just this file's entry. dirs.at throws for a directory that is not loaded, so entry()
    // must have succeeded first.
    bool write_entry() {
        Dir& d = v_->dirs.at(n_->loc.dir);
        return v_->write_entries(d, n_->loc.index, n_->loc.index + 1);
    }

    // Picks the clusters that take the file to `want` bytes, as many as are
    // free when not all of them are. False only on a host failure.
    bool grow_to(std::uint64_t want, std::vector<std::uint32_t>& fresh) {
        const std::uint32_t cs = v_->L.cluster_bytes;
        std::uint64_t need = (want + cs - 1) / cs;
        fresh.clear();
        if (need <= n_->chain.size()) return true;
        auto extra = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(need - n_->chain.size(), v_->fat.free_count()));
        // 0 tells pick_free that there is no cluster to follow on from.
        std::uint32_t after = n_->chain.empty() ? 0 : n_->chain.back();
        return v_->fat.pick_free(extra, after, fresh);
    }

    // In pieces: a gap may be as large as the disk.
    bool zero_range(const std::vector<std::uint32_t>& all, std::uint64_t from, std::uint64_t to) {
        // One buffer of at most 64 KiB serves each piece: a gap of 150,000 bytes goes out as
        // 65,536, 65,536 and 18,928.
        std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(to - from, 1 << 16), 0);
        for (std::uint64_t at = from; at < to; at += zeros.size()) {
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
            if (!v_->transfer(all, at, zeros.data(), n, true)) return false;
        }
        return true;
    }

    // The data is on the image: link the new clusters, then the entry.
    std::uint16_t commit(const std::vector<std::uint32_t>& fresh, std::uint64_t new_size,
                         const KeptTime& keep) {
        // Taken before anything changes, because linking and both ways of undoing it need the old
        // tail.
        const std::uint32_t last = n_->chain.empty() ? 0 : n_->chain.back();
        if (!fresh.empty()) {
            v_->fat.link(last, fresh);
            if (!v_->flush_fat()) {
                v_->unlink_fresh(last, fresh);
                return err::ACCESS_DENIED;
            }
        }
        std::uint8_t* e = entry();
        // Only a file that had no clusters gets a new start; otherwise the new ones hang on behind
        // the old tail and the entry's first cluster stays.
        if (n_->chain.empty() && !fresh.empty()) put16(e + 26, fresh.front());
        put32(e + 28, static_cast<std::uint32_t>(new_size));
        touch(e, keep);
        if (!write_entry()) {
            // the entry is as the image holds it again: so are the clusters
            v_->unlink_fresh(last, fresh);
            return err::ACCESS_DENIED;
        }
        n_->chain.insert(n_->chain.end(), fresh.begin(), fresh.end());
        return 0;
    }

    std::shared_ptr<Volume> v_;
    std::shared_ptr<Node> n_;
};

}  // namespace

std::unique_ptr<BackendFile> make_fat_file(std::shared_ptr<Volume> volume,
                                           std::shared_ptr<Node> node) {
    // The file shares ownership of both, so volume and node last as long as the handle does.
    return std::make_unique<FatFile>(std::move(volume), std::move(node));
}

}  // namespace pc::media
