// A FAT12/FAT16 image as a DOS medium: the calls of the medium on the
// volume's directories and files.
//
// An image is outside input: every cluster number is checked against the
// volume before it is used, chain walks stop after as many steps as the
// volume has clusters, and a directory that is its own ancestor is refused.
// Damage shows as DOS errors, never as a crash or a hang.
#include "pc/media/fat_medium.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pc/media/backend.h"
#include "pc/media/dos_name.h"
#include "pc/media/fat_file.h"
#include "pc/media/fat_volume.h"
#include "pc/media/raw_file_store.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;
using namespace fat_entry;

// Carries out the medium's calls on one shared Volume. A typical call locates the path, which
// yields the parent directory and the entry's index if the name exists, then asks may_change
// before altering anything, edits the 32-byte entry in the cached directory and stores it with
// write_entries. Clusters are freed after the entry that names them is gone, and linked before an
// entry names them, so an interruption leaves lost clusters rather than an entry pointing at free
// ones. Open files share a Node per entry, keyed by directory and index.
class FatBackend final : public Backend {
  public:
    explicit FatBackend(std::shared_ptr<Volume> v) : v_(std::move(v)) {}

    std::uint16_t stat(const Path& path, Entry& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        // locate succeeds when the parent exists but the name doesn't; the empty index is what
        // tells the two apart.
        if (!i) return err::FILE_NOT_FOUND;
        out = entry_of(d->entry(*i), path.back());
        return 0;
    }

    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        out.clear();
        if (v_->unusable) return v_->unusable;
        Dir* d = nullptr;
        if (auto e = v_->walk(dir, d)) return e;
        for (std::size_t i = 0; i < d->count(); ++i) {
            const std::uint8_t* e = d->entry(i);
            // A first byte of 0 marks the end of a FAT directory: whatever follows was never in
            // use and may be garbage.
            if (e[0] == 0) break;
            if (auto n = name_of(e)) out.push_back(entry_of(e, *n));
        }
        std::sort(out.begin(), out.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // a damaged directory may name an entry twice; DOS sees the first
        out.erase(std::unique(out.begin(), out.end(),
                              [](const Entry& a, const Entry& b) { return a.name == b.name; }),
                  out.end());
        return 0;
    }

    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        date = time = 0;
        // The root has no entry of its own to take a time from, so it answers success with zeros.
        if (dir.empty()) return 0;
        Entry e;
        if (auto rc = stat(dir, e)) return rc;
        date = e.date;
        time = e.time;
        return 0;
    }

    std::uint16_t open(const Path& path, bool writable, Guard guard,
                       std::unique_ptr<BackendFile>& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        const std::uint8_t* e = d->entry(*i);
        // The guard sees the attribute byte before write protection is looked at, so its error
        // wins when both would refuse.
        if (auto rc = guard(e[11], false)) return rc;
        if (writable && !v_->writable) return err::ACCESS_DENIED;
        // The entry is identified by its directory's first cluster, 0 for the root, and its index.
        // Opening it twice gives both files the same Node, and with it the same cluster chain.
        out = make_fat_file(v_, node({d->first, static_cast<std::uint32_t>(*i)}));
        return 0;
    }

    // An existing file is emptied in place and keeps its slot; otherwise a new entry is made with
    // no clusters. Bits of attr outside FILE_ATTRS are dropped in both cases.
    std::uint16_t create(const Path& path, std::uint8_t attr, Guard guard,
                         std::unique_ptr<BackendFile>& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (auto e = v_->may_change()) return e;
        attr &= FILE_ATTRS;
        if (i) {
            std::uint8_t* e = d->entry(*i);
            if (auto rc = guard(e[11], false)) return rc;
            Loc loc{d->first, static_cast<std::uint32_t>(*i)};
            std::vector<std::uint32_t> old;
            // The chain has to be collected now, as the next line clears the first cluster that
            // leads to it.
            v_->fat.chain(first_cluster(e), old);  // a broken chain frees what it can reach
            put16(e + 26, 0);
            put32(e + 28, 0);
            e[11] = attr;
            stamp(e);
            // The emptied entry reaches the image before its clusters are released. The other way
            // round, a failure in between would leave the file pointing at clusters another file
            // could take.
            if (!v_->write_entries(*d, *i, *i + 1) || !v_->release(old)) return err::ACCESS_DENIED;
            // Handles may already be open on this entry and share this Node, so its chain is
            // emptied too, or they would go on using released clusters. An empty file has no chain
            // left to be damaged.
            auto n = node(loc);
            n->chain.clear();
            n->damaged = false;
            out = make_fat_file(v_, n);
            return 0;
        }
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*d, slot)) return e;
        // The entry is addressed after free_slot has returned, since finding a slot may grow the
        // directory.
        fill_new(d->entry(slot), to_fcb_form(path.back()), attr);
        if (!v_->write_entries(*d, slot, slot + 1)) return err::ACCESS_DENIED;
        out = make_fat_file(v_, node({d->first, static_cast<std::uint32_t>(slot)}));
        return 0;
    }

    // Works from the inside out: first the new cluster's contents, then the FAT, and last the
    // entry in the parent. Until that last write nobody can reach the new directory, so each
    // earlier failure can be undone or ignored.
    std::uint16_t make_dir(const Path& path) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (auto e = v_->may_change()) return e;
        if (i) return err::ACCESS_DENIED;
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*d, slot)) return e;  // may grow the parent first
        std::vector<std::uint32_t> fresh;
        // Picked after free_slot, which may itself take a free cluster to grow the parent.
        if (!v_->fat.pick_free(1, 0, fresh)) return err::ACCESS_DENIED;
        const std::uint32_t c = fresh.front();
        // the new directory's cluster: "." and "..", the rest empty
        std::vector<std::uint8_t> block(v_->L.cluster_bytes, 0);
        fill_new(block.data(), ".          ", dos_attr::DIRECTORY);
        put16(block.data() + 26, c);
        fill_new(block.data() + ENTRY, "..         ", dos_attr::DIRECTORY);
        // A parent that is the root is written as cluster 0, which is what FAT expects in ".." and
        // also the root's key here.
        put16(block.data() + ENTRY + 26, d->first);
        if (!v_->transfer(fresh, 0, block.data(), block.size(), true)) return err::ACCESS_DENIED;
        v_->fat.link(0, fresh);
        if (!v_->flush_fat()) {
            v_->unlink_fresh(0, fresh);
            return err::ACCESS_DENIED;
        }
        std::uint8_t* e = d->entry(slot);
        fill_new(e, to_fcb_form(path.back()), dos_attr::DIRECTORY);
        put16(e + 26, c);
        if (!v_->write_entries(*d, slot, slot + 1)) {
            v_->unlink_fresh(0, fresh);  // the directory is not there: nor is its cluster
            return err::ACCESS_DENIED;
        }
        // The new directory goes into the cache under its first cluster, the same key remove_dir
        // erases. block is moved from here and must not be used afterwards.
        Dir nd;
        nd.first = c;
        nd.clusters = fresh;
        nd.bytes = std::move(block);
        nd.loaded();
        v_->dirs[c] = std::move(nd);
        return 0;
    }

    std::uint16_t remove_dir(const Path& path) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i || !(d->entry(*i)[11] & dos_attr::DIRECTORY)) return err::PATH_NOT_FOUND;
        if (auto e = v_->may_change()) return e;
        Dir* sub = nullptr;
        if (v_->walk(path, sub) != 0) return err::ACCESS_DENIED;
        // Deleted entries and the two dot entries don't count; a live entry of another kind makes
        // the directory not empty.
        for (std::size_t k = 0; k < sub->count(); ++k) {
            const std::uint8_t* e = sub->entry(k);
            if (e[0] == 0) break;
            if (is_live(e) && !is_dot(e)) return err::ACCESS_DENIED;
        }
        // Copied out because erasing the cached directory below destroys sub, and its clusters are
        // still needed for the release.
        std::vector<std::uint32_t> clusters = sub->clusters;
        std::uint32_t first = sub->first;
        if (!v_->delete_entry(*d, *i)) return err::ACCESS_DENIED;
        // The cluster may later start another directory, which would otherwise be served these
        // stale contents.
        v_->dirs.erase(first);
        return v_->release(clusters) ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t remove_file(const Path& path, Guard guard) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        std::uint8_t* e = d->entry(*i);
        if (auto rc = guard(e[11], false)) return rc;
        if (auto rc = v_->may_change()) return rc;
        std::vector<std::uint32_t> clusters;
        // Collected while the entry still names its first cluster. The result is not checked: a
        // broken chain frees the part that could be followed, and the file can still be deleted.
        v_->fat.chain(first_cluster(e), clusters);
        if (!v_->delete_entry(*d, *i)) return err::ACCESS_DENIED;
        Loc loc{d->first, static_cast<std::uint32_t>(*i)};
        // The Node leaves the table because the slot can be reused, and a new file there must not
        // inherit the chain of the removed one.
        if (auto n = v_->node_at(loc)) {
            n->removed = true;  // handles still open on it read and write nothing
            v_->nodes.erase(loc);
        }
        return v_->release(clusters) ? 0 : err::ACCESS_DENIED;
    }

    // Within one directory the name is changed in place. Between directories the 32-byte entry is
    // copied to a slot in the target and the old one deleted; the file's clusters stay where they
    // are in both cases. An existing target is refused, never replaced.
    std::uint16_t rename(const Path& from, const Path& to, Guard guard) override {
        Dir* fd = nullptr;
        std::optional<std::size_t> fi;
        if (auto e = v_->locate(from, fd, fi)) return e;
        if (!fi) return err::FILE_NOT_FOUND;
        Dir* td = nullptr;
        std::optional<std::size_t> ti;
        if (auto e = v_->locate(to, td, ti)) return e;
        if (ti) return err::ACCESS_DENIED;
        if (auto e = v_->may_change()) return e;
        fd = &v_->dirs.at(fd->first);  // the target walk may have loaded more
        const bool same_dir = fd->first == td->first;
        if (auto e = guard(fd->entry(*fi)[11], same_dir)) return e;
        std::string fcb = to_fcb_form(to.back());
        Loc old_loc{fd->first, static_cast<std::uint32_t>(*fi)};
        if (same_dir) {
            // a long name no longer fits the entry: it goes
            std::size_t from_i = *fi;
            // Long name entries stand directly before their short entry. With the file at index 5
            // and its long name in 3 and 4, from_i ends at 3 and entries 3 to 5 are stored in one
            // call.
            while (from_i > 0 && fd->entry(from_i - 1)[11] == ATTR_LFN &&
                   fd->entry(from_i - 1)[0] != DELETED)
                fd->entry(--from_i)[0] = DELETED;
            std::memcpy(fd->entry(*fi), fcb.data(), 11);
            // A name may really begin with the byte that marks an entry deleted; FAT stores 0x05
            // in its place, or the file would vanish.
            if (fd->entry(*fi)[0] == DELETED) fd->entry(*fi)[0] = 0x05;
            return v_->write_entries(*fd, from_i, *fi + 1) ? 0 : err::ACCESS_DENIED;
        }
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*td, slot)) return e;
        fd = &v_->dirs.at(old_loc.dir);
        // The whole entry is copied before the name is replaced, which carries over attributes,
        // time, first cluster and size.
        std::memcpy(td->entry(slot), fd->entry(*fi), ENTRY);
        std::memcpy(td->entry(slot), fcb.data(), 11);
        if (td->entry(slot)[0] == DELETED) td->entry(slot)[0] = 0x05;
        // the new entry first: a kill between the two leaves the file under both names, not lost
        if (!v_->write_entries(*td, slot, slot + 1)) return err::ACCESS_DENIED;
        if (!v_->delete_entry(*fd, *fi)) {
            v_->delete_entry(*td, slot);  // back under its old name alone
            return err::ACCESS_DENIED;
        }
        // Open handles hold this Node, so it is moved to its new key and told its new place;
        // otherwise a later update would go to the old slot, and a new open would make a second
        // Node for the same file.
        if (auto n = v_->node_at(old_loc)) {
            Loc new_loc{td->first, static_cast<std::uint32_t>(slot)};
            n->loc = new_loc;
            v_->nodes.erase(old_loc);
            v_->nodes[new_loc] = n;
        }
        return 0;
    }

    std::uint16_t set_attributes(const Path& path, std::uint8_t attr) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        std::uint8_t* e = d->entry(*i);
        // The directory bit comes from the entry and can't be set or cleared by the caller. A
        // directory with 0x10 and attr 0 gives 0x10 again.
        std::uint8_t want =
            static_cast<std::uint8_t>((e[11] & dos_attr::DIRECTORY) | (attr & FILE_ATTRS));
        // Checked before may_change, so asking for the attributes an entry already has succeeds on
        // a write-protected volume too.
        if (want == e[11]) return 0;
        if (auto rc = v_->may_change()) return rc;
        e = d->entry(*i);
        e[11] = want;
        return v_->write_entries(*d, *i, *i + 1) ? 0 : err::ACCESS_DENIED;
    }

    std::optional<std::string> label() override {
        std::string s = v_->label_text();
        if (s.empty()) return std::nullopt;
        return s;
    }

    std::uint16_t set_label(const std::string& stored) override {
        if (v_->unusable) return v_->unusable;
        if (auto e = v_->may_change()) return e;
        Dir* root = v_->load_dir(0);
        if (!root) return err::ACCESS_DENIED;
        std::size_t slot = 0;
        // The first existing label entry is overwritten where it stands; a slot is looked for when
        // there is none.
        const std::vector<std::size_t> labels = v_->label_indices();
        if (!labels.empty())
            slot = labels.front();
        else if (auto e = v_->free_slot(*root, slot))
            return e;
        std::string text = stored.substr(0, 11);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // The entry wants 11 bytes padded with spaces, while the boot sector call gets the trimmed
        // text: "DISK 1  " becomes "DISK 1" there and the same with five spaces here.
        std::string field = text;
        field.resize(11, ' ');
        std::uint8_t* e = root->entry(slot);
        // Taken before the first change to the root, as restore_root needs the state to go back to
        // if the boot sector can't be written.
        const std::vector<std::uint8_t> before = root->disk;
        std::memset(e, 0, ENTRY);
        std::memcpy(e, field.data(), 11);
        e[11] = dos_attr::VOLUME_LABEL;
        stamp(e);
        if (!v_->write_entries(*root, slot, slot + 1)) return err::ACCESS_DENIED;
        // a volume has one label: any other label entry goes, as DOS's delete of labels takes them
        // all
        for (std::size_t k = 1; k < labels.size(); ++k)
            if (!v_->delete_entry(*root, labels[k])) return err::ACCESS_DENIED;
        if (!v_->write_boot_label(text)) {
            restore_root(before);  // the boot sector and the root keep agreeing
            return err::ACCESS_DENIED;
        }
        return 0;
    }

    // Tells an image locked by someone else from one that is missing or unreadable, as both answer
    // NOT_READY.
    bool in_use() const override { return v_->locked_elsewhere; }

    std::uint16_t remove_label() override {
        if (v_->unusable) return v_->unusable;
        const std::vector<std::size_t> labels = v_->label_indices();
        // A volume without a label reports that first, even when it is write-protected.
        if (labels.empty()) return err::FILE_NOT_FOUND;
        if (auto e = v_->may_change()) return e;
        Dir& root = v_->dirs.at(0);
        const std::vector<std::uint8_t> before = root.disk;
        for (std::size_t at : labels)
            if (!v_->delete_entry(root, at)) return err::ACCESS_DENIED;
        // Empty text clears the label in the boot sector, so that it doesn't outlive the root
        // entry.
        if (!v_->write_boot_label({})) {
            restore_root(before);
            return err::ACCESS_DENIED;
        }
        return 0;
    }

  private:
    // Puts back the root entries that differ from `before` (what the image held).
    void restore_root(const std::vector<std::uint8_t>& before) {
        Dir& root = v_->dirs.at(0);
        for (std::size_t i = 0; i < root.count(); ++i) {
            // Compares what the image holds now with what it held then, and rewrites just the
            // entries that differ, one at a time.
            if (std::memcmp(root.disk.data() + i * ENTRY, before.data() + i * ENTRY, ENTRY) == 0)
                continue;
            std::memcpy(root.entry(i), before.data() + i * ENTRY, ENTRY);
            v_->write_entries(root, i, i + 1);
        }
    }

    // Gives the one Node of an entry, making it on first use. The directory has to be in the cache
    // already, as dirs.at throws for a missing key.
    std::shared_ptr<Node> node(const Loc& loc) {
        if (auto n = v_->node_at(loc)) return n;
        auto n = std::make_shared<Node>();
        n->loc = loc;
        const std::uint8_t* e = v_->dirs.at(loc.dir).entry(loc.index);
        const std::uint32_t cs = v_->L.cluster_bytes;
        // Clusters the stated size needs, rounded up: 1025 bytes in 512-byte clusters need 3, and
        // an empty file 0. It is 64-bit because a size near 4 GB would wrap when rounded.
        std::uint64_t need = (std::uint64_t{get32(e + 28)} + cs - 1) / cs;
        // A chain that is broken or too short for the size marks the file damaged but doesn't stop
        // it from being opened; a longer chain is accepted.
        n->damaged = !v_->fat.chain(first_cluster(e), n->chain) || n->chain.size() < need;
        v_->nodes[loc] = n;
        return n;
    }

    std::shared_ptr<Volume> v_;
};

}  // namespace

std::unique_ptr<Medium> make_fat_medium(std::unique_ptr<ImageStore> store, bool removable) {
    auto v = std::make_shared<Volume>();
    v->removable = removable;
    // Asked before the store is moved into the volume on the next line, after which the pointer is
    // empty.
    v->writable = store->writable();
    v->store = std::move(store);
    v->load(!removable);
    return with_dos_rules(std::make_unique<FatBackend>(v));
}

// Returns a medium in every case: when the image can't be opened, isn't a regular file or is
// locked, the volume is marked unusable and the calls report that as a DOS error.
std::unique_ptr<Medium> make_fat_image_medium(const std::string& host_path, bool removable,
                                              const MediumFormat& blank_format) {
    auto v = std::make_shared<Volume>();
    v->path = host_path;
    v->removable = removable;
    auto medium = [&] { return with_dos_rules(std::make_unique<FatBackend>(v)); };
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular file check below then
    // refuses. Reading alone is tried just when permission or a read-only file system stood in the
    // way.
    Fd fd(sys<::open>(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    bool writable = fd.ok();
    if (!fd.ok() && (errno == EACCES || errno == EROFS))
        fd = Fd(sys<::open>(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.ok()) {
        // errno is that of the last open tried. A missing diskette image becomes a blank diskette
        // held in memory, whereas a missing hard disk is not ready.
        if (errno == ENOENT && removable) {
            v->writable = true;
            v->load_blank(blank_format);
            return medium();
        }
        v->unusable = err::NOT_READY;
        return medium();
    }
    struct stat st {};
    if (sys<::fstat>(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        v->unusable = err::NOT_READY;
        return medium();
    }
    // a file without write permission is a write-protected diskette, even for root
    v->writable = writable && (st.st_mode & 0222) != 0;
    // The lock is taken before anything is read, so that the FAT and directories cached by load
    // can't come from an image another holder is changing.
    if (!lock_image(fd.get(), v->writable)) {
        v->unusable = err::NOT_READY;  // another run, or another program, has it
        v->locked_elsewhere = true;
        return medium();
    }
    v->store = std::make_unique<RawFileStore>(std::move(fd), v->writable);
    // A diskette is read as unpartitioned; a hard disk may also have a partition table.
    v->load(!removable);
    return medium();
}

std::unique_ptr<Medium> make_fat_image_medium_on_fd(int fd, bool removable, bool writable) {
    // The descriptor is borrowed, so the store doesn't close it, and writable is taken on the
    // caller's word.
    return make_fat_medium(std::make_unique<RawFileStore>(Fd::borrow(fd), writable), removable);
}

}  // namespace pc::media
