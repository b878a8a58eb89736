// A FAT12/FAT16 disk image as a DOS medium.
//
// The boot sector, the first FAT and every directory that has been looked at
// are kept in memory; file data moves between the image and the caller in
// runs of adjacent clusters, one host call per run. Every change goes to the
// image before the call returns, in the order that keeps the image clean for
// a checker at any moment between calls and loses the least if the run is
// killed inside one: new data first, then both FATs, then the directory
// entry that points at them. Freeing goes the other way round (entry first,
// then the FATs), so a kill leaves lost clusters at worst, never an entry
// pointing at free ones.
//
// An image is outside input: every cluster number is checked against the
// volume before it is used, chain walks stop after as many steps as the
// volume has clusters, and a directory that is its own ancestor is refused.
// Damage shows as DOS errors, never as a crash or a hang.
#include "pc/media/fat_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "pc/media/dos_name.h"
#include "pc/media/dos_time.h"
#include "pc/media/host_calls.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

constexpr std::uint32_t SECTOR = 512;
constexpr std::uint32_t ENTRY = 32;
// The read-only, hidden, system and volume label bits all at once, a mix that marks a piece of a
// long name rather than a file.
constexpr std::uint8_t ATTR_LFN = 0x0F;
// First name byte of a deleted entry. A name that really begins with this byte is stored with 0x05
// in its place; fill_new and name_of do the swap.
constexpr std::uint8_t DELETED = 0xE5;
// The bits a caller may set on a file. Directory and volume label are left out, so masking with
// this keeps create and set_attributes from turning a file into either.
constexpr std::uint8_t FILE_ATTRS =
    dos_attr::READ_ONLY | dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::ARCHIVE;

// Puts the number together byte by byte, low byte first, so neither alignment nor the host's byte
// order matters: 0x34 0x12 gives 0x1234.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
// Stores only the low 16 bits of v. put32 counts on that when it passes the whole value first and
// v >> 16 second.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// Host I/O on the image; short transfers are looped over, missing bytes past
// the end of the file read as zeros.
bool read_at(int fd, std::uint64_t off, void* buf, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        note_host_call();
        ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            // A signal came before any byte moved; the same piece is asked for again.
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            std::memset(p + done, 0, n - done);
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// True only once all n bytes are taken. A failure may leave the first part written, and errno
// still tells why, which create_blank_image passes on.
bool write_at(int fd, std::uint64_t off, const void* buf, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    std::size_t done = 0;
    while (done < n) {
        note_host_call();
        ssize_t r = ::pwrite(fd, p + done, n - done, static_cast<off_t>(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

// ---- boot sectors ------------------------------------------------------------------

// A boot sector's BPB, checked; the reason when it is unusable.
std::string parse_bpb(const std::uint8_t* b, std::uint64_t volume, FatLayout& L) {
    // Every check comes before the first assignment to L, so a refused sector leaves the layout as
    // the caller had it.
    if (get16(b + 11) != SECTOR) return "no usable boot sector (512-byte sectors expected)";
    std::uint32_t spc = b[13];
    // A power of two has a single bit set: 8 & 7 is 0, while 6 & 5 is 4 and is refused.
    if (spc == 0 || (spc & (spc - 1)) != 0) return "no usable boot sector (bad cluster size)";
    std::uint32_t reserved = get16(b + 14);
    std::uint32_t fats = b[16];
    std::uint32_t root = get16(b + 17);
    std::uint32_t total = get16(b + 19);
    // The 16-bit sector count is 0 when the volume is too large for it; the 32-bit field then
    // holds the number.
    if (total == 0) total = get32(b + 32);
    std::uint32_t spf = get16(b + 22);
    // FAT32 has no fixed root and keeps its FAT size in a wider field. Asked before the zero
    // checks below, which would refuse it with a vaguer reason.
    if (root == 0 && spf == 0 && get32(b + 36) != 0) return "FAT32 is not supported (FAT12 or FAT16 only)";
    if (reserved == 0 || fats == 0 || fats > 4 || root == 0 || spf == 0 || total == 0)
        return "no usable boot sector";
    // Sectors before the data area, the root rounded up to whole sectors. For a 1.44 MB diskette:
    // 1 + 2 * 9 + 14 = 33, which leaves 2880 - 33 = 2847 clusters of one sector.
    std::uint64_t meta = std::uint64_t{reserved} + std::uint64_t{fats} * spf + (std::uint64_t{root} * ENTRY + SECTOR - 1) / SECTOR;
    if (root % (SECTOR / ENTRY) != 0) return "no usable boot sector (root directory not whole sectors)";
    if (meta >= total) return "no usable boot sector (no room for data)";
    std::uint64_t clusters = (total - meta) / spc;
    if (clusters == 0) return "no usable boot sector (no data clusters)";
    if (clusters >= 65525) return "FAT32 is not supported (FAT12 or FAT16 only)";
    // The cluster count alone decides between FAT12 and FAT16; the type text in the boot sector is
    // not consulted.
    int bits = clusters < 4085 ? 12 : 16;
    // The FAT must reach the entry of the last cluster, because get and set index it without a
    // check of their own. 2847 clusters need 2849 * 12 / 8 + 1 = 4274 bytes, and 9 sectors hold
    // 4608.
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
    // This signature says that the label field at offset 43 exists; write_boot_label leaves the
    // sector alone without it.
    L.label_field = b[38] == 0x29;
    return {};
}

// data_bytes is only the key that geometry_of compares; the other fields go into the boot sector
// that blank_floppy_image builds.
struct FloppyGeometry {
    std::uint64_t data_bytes;
    std::uint16_t total_sectors;
    std::uint8_t sectors_per_cluster;
    std::uint16_t root_entries;
    std::uint8_t media;
    std::uint16_t sectors_per_fat;
    std::uint16_t sectors_per_track;
};

// The first row worked out: 720 sectors, of which 1 + 2 * 2 + 7 = 12 come before the data, leaving
// 708 / 2 = 354 clusters. A row must pass parse_bpb, since load_blank takes its layout from there.
constexpr FloppyGeometry FLOPPIES[] = {
    {FORMAT_360K.data_bytes, 720, 2, 112, 0xFD, 2, 9},
    {FORMAT_720K.data_bytes, 1440, 2, 112, 0xF9, 3, 9},
    {FORMAT_1200K.data_bytes, 2400, 1, 224, 0xF9, 7, 15},
    {FORMAT_1440K.data_bytes, 2880, 1, 224, 0xF0, 9, 18},
};

// A format whose size is not in the table gets the last row, the 1.44 MB diskette, so there is a
// geometry for any input.
const FloppyGeometry& geometry_of(const MediumFormat& f) {
    for (const auto& g : FLOPPIES)
        if (g.data_bytes == f.data_bytes) return g;
    return FLOPPIES[3];
}

// ---- the volume ---------------------------------------------------------------------

struct Dir {
    std::uint32_t first = 0;              // 0: the root
    // Stays empty for the root, whose entries lie in a fixed area ahead of the clusters. Code that
    // turns an entry into an image offset must therefore ask for first == 0 before it uses this.
    std::vector<std::uint32_t> clusters;  // a subdirectory's chain
    std::vector<std::uint8_t> bytes;      // all its entries
    std::size_t count() const { return bytes.size() / ENTRY; }
    // The pointer goes stale when free_slot enlarges bytes, so take it after the slot is found,
    // not before.
    std::uint8_t* entry(std::size_t i) { return bytes.data() + i * ENTRY; }
};

// Where a directory entry lies: the directory (by first cluster) and the index.
struct Loc {
    std::uint32_t dir = 0;
    std::uint32_t index = 0;
    // The order that makes Loc a key of Volume::nodes: by directory, then by index.
    bool operator<(const Loc& o) const { return dir != o.dir ? dir < o.dir : index < o.index; }
};

// What the open handles of one file share.
struct Node {
    // rename changes this when the file gets an entry in another directory, and so open handles
    // follow it there.
    Loc loc;
    // Read from the FAT when the Node is made. Growth and cuts through one handle change it here,
    // so the other handles see the new clusters without another walk.
    std::vector<std::uint32_t> chain;
    bool damaged = false;  // its chain is broken: no reads or writes
    // Set by remove_file. The entry may go to another file afterwards, so FatFile::entry gives
    // null from then on instead of touching it.
    bool removed = false;
};

// What the medium and its open files share, together with the steps that change the image. One of
// load and load_blank must fill it, or unusable be set, before a FatMedium works on it. Links
// change in memory through set, and reach the image with the next flush_fat or, for a blank
// medium, in materialise.
struct Volume {
    int fd = -1;
    // False for a descriptor that came from outside, which is then left open for whoever passed it
    // in.
    bool own_fd = true;
    bool writable = false;
    bool removable = true;
    std::string path;
    std::uint16_t unusable = 0;  // a DOS error every call gives (bad image, locked elsewhere)
    bool pending = false;        // a blank medium not yet written to the host
    std::vector<std::uint8_t> blank;  // its bytes until then
    FatLayout L;
    std::uint8_t boot[SECTOR] = {};
    std::vector<std::uint8_t> fat;  // the first FAT
    // The bytes [dirty_lo, dirty_hi) of fat changed since the last flush. The low end above the
    // high one means that nothing did.
    std::size_t dirty_lo = SIZE_MAX, dirty_hi = 0;
    // The number of zero entries in fat. link and free_chain keep it in step, so pick_free can
    // refuse too large a request without a scan.
    std::uint32_t free_count = 0;
    // Where a search begins when there is no earlier cluster to follow on from; link moves it past
    // the last cluster it used.
    std::uint32_t alloc_next = 2;
    // Keyed by first cluster, the root under 0. A map keeps its elements in place, so a Dir
    // pointer in a caller's hand survives the loading of further directories.
    std::map<std::uint32_t, Dir> dirs;
    // Weak, because the open handles own the Node. What is left after the last one closes is
    // dropped when node_at next comes by that place.
    std::map<Loc, std::weak_ptr<Node>> nodes;

    ~Volume() {
        if (fd >= 0 && own_fd) {
            note_host_call();
            ::close(fd);  // drops the lock
        }
    }

    // -- the FAT --
    std::uint32_t eoc() const { return L.fat_bits == 12 ? 0xFFF : 0xFFFF; }
    bool is_end(std::uint32_t v) const { return v >= (L.fat_bits == 12 ? 0xFF8u : 0xFFF8u); }
    // Clusters are numbered from 2: a volume of 2847 has 2 to 2848. FAT entries 0 and 1 belong to
    // no cluster.
    bool valid(std::uint32_t c) const { return c >= 2 && c < L.clusters + 2; }

    std::uint32_t get(std::uint32_t c) const {
        if (L.fat_bits == 12) {
            // Two FAT12 entries share three bytes, so cluster c begins at byte c + c / 2. Clusters
            // 4 and 5 begin at bytes 6 and 7; the even one is the low 12 bits of the word read
            // there, the odd one the high 12.
            std::size_t off = c + c / 2;
            std::uint32_t v = get16(&fat[off]);
            return (c & 1) ? v >> 4 : v & 0xFFF;
        }
        return get16(&fat[std::size_t{c} * 2]);
    }

    void set(std::uint32_t c, std::uint32_t v) {
        std::size_t off;
        if (L.fat_bits == 12) {
            off = c + c / 2;
            std::uint32_t old = get16(&fat[off]);
            // Four bits of the word belong to the neighbour and must survive. Over an old 0x123A,
            // setting an odd cluster to 0xFFF gives 0xFFFA and setting an even one gives 0x1FFF.
            std::uint32_t nv = (c & 1) ? ((old & 0x000F) | (v << 4)) : ((old & 0xF000) | (v & 0xFFF));
            put16(&fat[off], nv);
        } else {
            off = std::size_t{c} * 2;
            put16(&fat[off], v);
        }
        // One range spans all changes, so a flush is one write per copy, and bytes between two
        // distant changes go out with them.
        dirty_lo = std::min(dirty_lo, off);
        dirty_hi = std::max(dirty_hi, off + 2);
    }

    // The changed bytes of the FAT, to every copy of it.
    bool flush_fat() {
        if (dirty_lo >= dirty_hi) return true;
        std::size_t lo = dirty_lo, hi = std::min(dirty_hi, fat.size());
        dirty_lo = SIZE_MAX;
        dirty_hi = 0;
        // The copies lie one behind the other, fat_bytes apart, and each gets the same range.
        for (std::uint32_t i = 0; i < L.fat_count; ++i)
            if (!write_at(fd, L.fat_offset() + i * L.fat_bytes() + lo, &fat[lo], hi - lo)) return false;
        return true;
    }

    // The clusters of a chain; false when it leaves the volume or loops.
    bool chain(std::uint32_t first, std::vector<std::uint32_t>& out) const {
        out.clear();
        // An empty file has first cluster 0: an empty chain, and no damage.
        if (first == 0) return true;
        std::uint32_t c = first;
        for (;;) {
            // A chain cannot have more links than the volume has clusters, so a longer one loops.
            // On false, out keeps the clusters reached so far; create and remove_file free those.
            if (!valid(c) || out.size() >= L.clusters) return false;
            out.push_back(c);
            std::uint32_t v = get(c);
            if (is_end(v)) return true;
            c = v;
        }
    }

    // Picks `n` free clusters, following on from `after` where it can so that
    // files stay in runs. Marks nothing.
    bool pick_free(std::uint32_t n, std::uint32_t after, std::vector<std::uint32_t>& out) const {
        out.clear();
        if (n > free_count) return false;
        // An `after` of 0 gives 1, which is no valid cluster, so the search then starts at
        // alloc_next. The same happens when `after` is the volume's last cluster.
        std::uint32_t start = valid(after + 1) ? after + 1 : (valid(alloc_next) ? alloc_next : 2);
        std::uint32_t c = start;
        // One turn round the volume at most, going on at 2 behind the last cluster. Since n is not
        // above free_count, a full turn meets enough free entries.
        for (std::uint32_t seen = 0; seen < L.clusters && out.size() < n; ++seen) {
            if (get(c) == 0) out.push_back(c);
            c = valid(c + 1) ? c + 1 : 2;
        }
        return out.size() == n;
    }

    // Links `fresh` on after `last` (0: a new chain) and ends it.
    void link(std::uint32_t last, const std::vector<std::uint32_t>& fresh) {
        if (fresh.empty()) return;
        // The old tail now points at the first new cluster. All this is in memory; the caller's
        // flush_fat brings it to the image.
        if (last) set(last, fresh.front());
        for (std::size_t i = 0; i + 1 < fresh.size(); ++i) set(fresh[i], fresh[i + 1]);
        set(fresh.back(), eoc());
        // Holds because the clusters come from pick_free, so each was counted as free until now.
        free_count -= static_cast<std::uint32_t>(fresh.size());
        alloc_next = valid(fresh.back() + 1) ? fresh.back() + 1 : 2;
    }

    void free_chain(const std::vector<std::uint32_t>& clusters) {
        for (auto c : clusters) {
            // Counts a cluster only while its entry is still in use. A looped chain may list one
            // twice; by the second time its entry is 0 and the count stays right.
            if (get(c) != 0) ++free_count;
            set(c, 0);
        }
    }

    // -- data in runs of adjacent clusters --
    // Moves [pos, pos + n) of a file whose clusters are `chain`.
    bool transfer(const std::vector<std::uint32_t>& chain, std::uint64_t pos, std::uint8_t* buf, std::size_t n,
                  bool writing) {
        const std::uint32_t cs = L.cluster_bytes;
        std::size_t done = 0;
        while (done < n) {
            // Splits the position into a place in the chain and an offset there: with 1024-byte
            // clusters, position 2500 is index 2, byte 452.
            std::size_t ci = static_cast<std::size_t>((pos + done) / cs);
            std::uint32_t within = static_cast<std::uint32_t>((pos + done) % cs);
            // The chain ends before the bytes do. Pieces moved before this stay moved, so callers
            // compare with the size or the room first.
            if (ci >= chain.size()) return false;
            std::size_t run = 1;
            // Lengthens the run while the next cluster of the chain is also the next on the disk
            // and bytes are still left to cover. Chain 10, 11, 12, 20 moves in two calls: 10 to 12
            // together, then 20.
            while (ci + run < chain.size() && chain[ci + run] == chain[ci + run - 1] + 1 &&
                   std::uint64_t{run} * cs - within < n - done)
                ++run;
            // The first run loses the part of its cluster before the position, the last one ends
            // where the request does.
            std::size_t len = std::min<std::uint64_t>(std::uint64_t{run} * cs - within, n - done);
            std::uint64_t off = L.cluster_offset(chain[ci]) + within;
            bool ok = writing ? write_at(fd, off, buf + done, len) : read_at(fd, off, buf + done, len);
            if (!ok) return false;
            done += len;
        }
        return true;
    }

    bool zero_clusters(const std::vector<std::uint32_t>& clusters) {
        if (clusters.empty()) return true;
        // Zeros count as never-used entries, so a cluster cleared this way can join a directory
        // without its old data being taken for names.
        std::vector<std::uint8_t> zeros(std::size_t{L.cluster_bytes} * clusters.size(), 0);
        return transfer(clusters, 0, zeros.data(), zeros.size(), true);
    }

    // -- the image on the host --
    // A blank medium becomes a file on its first change.
    std::uint16_t materialise() {
        if (!pending) return 0;
        if (path.empty()) return err::ACCESS_DENIED;
        // Makes the missing parent directories one after the other. Results are not looked at,
        // because existing ones report an error too; if one is really missing, the open below
        // fails. Starting at 1 skips a leading slash.
        for (std::size_t i = 1; i < path.size(); ++i)
            if (path[i] == '/') {
                note_host_call();
                ::mkdir(path.substr(0, i).c_str(), 0777);
            }
        note_host_call();
        // O_EXCL: a file that has appeared at this path since the blank medium was inserted is
        // kept, and the change is refused.
        int nfd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nfd < 0) return err::ACCESS_DENIED;
        note_host_call();
        ::flock(nfd, LOCK_EX | LOCK_NB);
        // the bytes in memory so far: boot sector, FATs and root as they are now
        std::uint64_t head = L.data_offset();
        // Only the part ahead of the data area is built and written. The data area of a blank
        // medium is zeros, which ftruncate supplies when it stretches the file to full length.
        std::vector<std::uint8_t> img(blank.begin(), blank.begin() + static_cast<std::ptrdiff_t>(head));
        std::memcpy(img.data(), boot, SECTOR);
        for (std::uint32_t i = 0; i < L.fat_count; ++i)
            std::memcpy(img.data() + L.fat_offset() + i * L.fat_bytes(), fat.data(), fat.size());
        const Dir& root = dirs.at(0);
        std::memcpy(img.data() + L.root_offset(), root.bytes.data(), root.bytes.size());
        bool ok = write_at(nfd, 0, img.data(), img.size());
        if (ok) {
            note_host_call();
            ok = ::ftruncate(nfd, static_cast<off_t>(blank.size())) == 0;
        }
        // The partial file goes and pending stays set, so that a later change can start over and
        // create it again.
        if (!ok) {
            note_host_call();
            ::close(nfd);
            note_host_call();
            ::unlink(path.c_str());
            return err::ACCESS_DENIED;
        }
        fd = nfd;
        pending = false;
        blank.clear();
        blank.shrink_to_fit();
        // The FAT has just gone out whole in each copy, so nothing waits for a flush.
        dirty_lo = SIZE_MAX;
        dirty_hi = 0;
        return 0;
    }

    // 0 when the medium may be changed: usable, writable and on the host.
    std::uint16_t may_change() {
        // Has to come before the first write of a change: a blank medium has no descriptor until
        // materialise has run. An unusable volume gives its own error, ahead of write protection.
        if (unusable) return unusable;
        if (!writable) return err::ACCESS_DENIED;  // a write-protected diskette
        return materialise();
    }

    // -- directories --
    Dir* load_dir(std::uint32_t first) {
        // A directory is read once; later lookups and changes work on the copy in dirs until
        // remove_dir drops it.
        auto it = dirs.find(first);
        if (it != dirs.end()) return &it->second;
        Dir d;
        d.first = first;
        if (first == 0) {
            d.bytes.resize(std::size_t{L.root_entries} * ENTRY);
            // A blank medium has no file to read from, and the zeroed bytes already say that its
            // root is empty.
            if (!pending && !read_at(fd, L.root_offset(), d.bytes.data(), d.bytes.size())) return nullptr;
        } else {
            // One bad link refuses the whole directory rather than showing part of it.
            if (!chain(first, d.clusters)) return nullptr;
            // DOS directories hold at most 65,536 entries; a longer chain is damage
            if (d.clusters.size() * L.cluster_bytes > std::size_t{65536} * ENTRY) return nullptr;
            d.bytes.resize(d.clusters.size() * L.cluster_bytes);
            if (!transfer(d.clusters, 0, d.bytes.data(), d.bytes.size(), false)) return nullptr;
        }
        return &dirs.emplace(first, std::move(d)).first->second;
    }

    std::uint64_t entry_offset(const Dir& d, std::size_t i) const {
        std::uint64_t at = std::uint64_t{i} * ENTRY;
        if (d.first == 0) return L.root_offset() + at;
        // With 1024-byte clusters, entry 70 lies at byte 2240 of the directory: in the third
        // cluster of its chain, at byte 192.
        return L.cluster_offset(d.clusters[at / L.cluster_bytes]) + at % L.cluster_bytes;
    }

    bool write_entries(Dir& d, std::size_t from, std::size_t to) {
        // entries [from, to) lie in one run only within one cluster of a subdirectory
        while (from < to) {
            std::size_t end = to;
            if (d.first != 0) {
                std::size_t per = L.cluster_bytes / ENTRY;
                // Stops at the next cluster border, because the following cluster may lie
                // anywhere. With 32 entries to a cluster, [30, 35) goes out as [30, 32) and [32,
                // 35). The root is one piece and needs no cut.
                end = std::min(to, (from / per + 1) * per);
            }
            if (!write_at(fd, entry_offset(d, from), d.entry(from), (end - from) * ENTRY)) return false;
            from = end;
        }
        return true;
    }

    static std::uint32_t first_of(const std::uint8_t* e) { return get16(e + 26); }
    // Volume labels and the dot entries count as live too; callers that want only files and
    // directories filter further.
    static bool is_live(const std::uint8_t* e) { return e[0] != 0 && e[0] != DELETED && e[11] != ATTR_LFN; }
    static bool is_dot(const std::uint8_t* e) { return e[0] == '.'; }

    // The DOS name of a live file or directory entry; nullopt for labels,
    // "." and "..", and names DOS could not have written.
    static std::optional<std::string> name_of(const std::uint8_t* e) {
        if (!is_live(e) || (e[11] & dos_attr::VOLUME_LABEL) || is_dot(e)) return std::nullopt;
        std::string raw(reinterpret_cast<const char*>(e), 11);
        if (static_cast<std::uint8_t>(raw[0]) == 0x05) raw[0] = static_cast<char>(DELETED);
        auto canon = canonical_name(from_fcb_form(raw));
        // The name has to survive the way to its canonical form and back, apart from case. One
        // that comes back different could not be found under the name shown for it, so it stays
        // hidden, as do device names.
        if (!canon || to_fcb_form(*canon) != to_upper(raw) || is_device_name(*canon)) return std::nullopt;
        return canon;
    }

    // Compares the stored 11 bytes first; only a match pays for the full check.
    std::optional<std::size_t> find(const Dir& d, const std::string& name) const {
        // The wanted name is brought to its stored form once, before the loop. With a leading 0xE5
        // turned into 0x05 it cannot match a deleted entry.
        std::string want = to_fcb_form(name);
        if (static_cast<std::uint8_t>(want[0]) == DELETED) want[0] = 0x05;
        for (std::size_t i = 0; i < d.count(); ++i) {
            const std::uint8_t* e = d.bytes.data() + i * ENTRY;
            // A zero first byte marks the first entry never used; nothing behind it counts.
            if (e[0] == 0) break;
            bool same = true;
            for (std::size_t k = 0; k < 11 && same; ++k) {
                std::uint8_t c = e[k];
                if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - 'a' + 'A');
                same = c == static_cast<std::uint8_t>(want[k]);
            }
            if (!same) continue;
            // A volume label can hold the same 11 bytes, so equal bytes are not enough.
            if (auto n = name_of(e); n && *n == name) return i;
        }
        return std::nullopt;
    }

    // The directory `path` names: PATH_NOT_FOUND when a component is missing,
    // not a directory, damaged, or one of its own ancestors.
    std::uint16_t walk(const Path& path, Dir*& out) {
        Dir* d = load_dir(0);
        if (!d) return err::PATH_NOT_FOUND;
        // Begins with 0, the root. An empty path skips the loop and gives the root itself.
        std::vector<std::uint32_t> seen{0};
        for (const auto& comp : path) {
            auto i = find(*d, comp);
            if (!i) return err::PATH_NOT_FOUND;
            const std::uint8_t* e = d->entry(*i);
            std::uint32_t c = first_of(e);
            // valid also refuses cluster 0, so an entry that points back at the root does not pass
            // as a subdirectory.
            if (!(e[11] & dos_attr::DIRECTORY) || !valid(c)) return err::PATH_NOT_FOUND;
            // An entry that leads back to a directory already passed would allow paths without
            // end.
            if (std::find(seen.begin(), seen.end(), c) != seen.end()) return err::PATH_NOT_FOUND;
            seen.push_back(c);
            d = load_dir(c);
            if (!d) return err::PATH_NOT_FOUND;
        }
        out = d;
        return 0;
    }

    // The parent of `path` and the index of its last component there.
    std::uint16_t locate(const Path& path, Dir*& dir, std::optional<std::size_t>& index) {
        if (unusable) return unusable;
        // The root has no entry of its own, so there is nothing to locate.
        if (path.empty()) return err::PATH_NOT_FOUND;
        Path parent(path.begin(), path.end() - 1);
        if (auto e = walk(parent, dir)) return e;
        // Success with an empty index means that the parent exists and the name does not. The
        // caller decides: stat reports FILE_NOT_FOUND, create makes the entry.
        index = find(*dir, path.back());
        return 0;
    }

    // A free entry of `d`, growing a subdirectory by a cluster when it is full.
    std::uint16_t free_slot(Dir& d, std::size_t& out) {
        // The first deleted or never-used entry is only found, not marked, so the caller must fill
        // it before asking for another slot.
        for (std::size_t i = 0; i < d.count(); ++i) {
            std::uint8_t b = d.bytes[i * ENTRY];
            if (b == 0 || b == DELETED) {
                out = i;
                return 0;
            }
        }
        if (d.first == 0) return err::ACCESS_DENIED;  // the root holds a fixed number of entries
        // The limit load_dir sets: a directory grown past it could not be loaded again.
        if (d.count() + L.cluster_bytes / ENTRY > 65536) return err::ACCESS_DENIED;
        std::vector<std::uint32_t> fresh;
        if (!pick_free(1, d.clusters.back(), fresh)) return err::ACCESS_DENIED;
        // Cleared before it is linked, so that the directory never reaches over a cluster with old
        // data in it.
        if (!zero_clusters(fresh)) return err::ACCESS_DENIED;
        link(d.clusters.back(), fresh);
        if (!flush_fat()) return err::ACCESS_DENIED;
        // The first entry of the new cluster is the count before the growth: a directory of 32
        // entries gives slot 32.
        out = d.count();
        d.clusters.push_back(fresh.front());
        // May move the bytes, which ends the life of pointers that entry() gave out earlier.
        d.bytes.resize(d.bytes.size() + L.cluster_bytes, 0);
        return 0;
    }

    // Marks an entry deleted together with the long-name entries just before it.
    bool delete_entry(Dir& d, std::size_t i) {
        // Long-name pieces lie directly ahead of the entry they belong to. If 4 and 5 hold the
        // long name of entry 6, the entries [4, 7) are marked and written together.
        std::size_t from = i;
        while (from > 0 && d.entry(from - 1)[11] == ATTR_LFN && d.entry(from - 1)[0] != DELETED) --from;
        for (std::size_t k = from; k <= i; ++k) d.entry(k)[0] = DELETED;
        return write_entries(d, from, i + 1);
    }

    static Entry entry_of(const std::uint8_t* e, const std::string& name) {
        Entry out;
        out.name = name;
        // Bits outside the DOS set, the volume label among them, are not passed on.
        out.attr = e[11] & (FILE_ATTRS | dos_attr::DIRECTORY);
        // The size field means nothing for a directory, so 0 is reported whatever it holds.
        out.size = (e[11] & dos_attr::DIRECTORY) ? 0 : get32(e + 28);
        out.time = get16(e + 22);
        out.date = get16(e + 24);
        return out;
    }

    static void stamp(std::uint8_t* e) {
        std::uint16_t date = 0, time = 0;
        to_dos_time(std::time(nullptr), date, time);
        put16(e + 22, time);
        put16(e + 24, date);
    }

    static void fill_new(std::uint8_t* e, const std::string& fcb11, std::uint8_t attr) {
        // First cluster and size start as 0, an empty file; make_dir puts in the cluster
        // afterwards.
        std::memset(e, 0, ENTRY);
        std::memcpy(e, fcb11.data(), 11);
        if (e[0] == DELETED) e[0] = 0x05;
        e[11] = attr;
        stamp(e);
        std::memcpy(e + 14, e + 22, 4);  // created when last written
        std::memcpy(e + 18, e + 24, 2);
    }

    std::shared_ptr<Node> node_at(const Loc& loc) {
        auto it = nodes.find(loc);
        if (it != nodes.end()) {
            // A Node counts only while a handle still holds it. An expired one is erased, and the
            // caller gets null as if there had been none.
            if (auto n = it->second.lock()) return n;
            nodes.erase(it);
        }
        return nullptr;
    }

    // Frees the clusters of an entry already cleared or deleted on the host.
    bool release(const std::vector<std::uint32_t>& clusters) {
        free_chain(clusters);
        return flush_fat();
    }

    std::string label_text() {
        // An unusable volume may have no layout, so its root is not looked for.
        Dir* root = unusable ? nullptr : load_dir(0);
        if (!root) return {};
        for (std::size_t i = 0; i < root->count(); ++i) {
            const std::uint8_t* e = root->entry(i);
            if (e[0] == 0) break;
            if (is_live(e) && (e[11] & dos_attr::VOLUME_LABEL) && !(e[11] & dos_attr::DIRECTORY)) {
                std::string s(reinterpret_cast<const char*>(e), 11);
                while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
                return s;
            }
        }
        return {};
    }

    std::optional<std::size_t> label_index() {
        // The same search as label_text, but for the entry's place, which set_label and
        // remove_label need. It also loads the root as a side effect.
        Dir* root = load_dir(0);
        if (!root) return std::nullopt;
        for (std::size_t i = 0; i < root->count(); ++i) {
            const std::uint8_t* e = root->entry(i);
            if (e[0] == 0) break;
            if (is_live(e) && (e[11] & dos_attr::VOLUME_LABEL) && !(e[11] & dos_attr::DIRECTORY)) return i;
        }
        return std::nullopt;
    }

    // The boot sector's label field follows the root's label entry.
    bool write_boot_label(const std::string& stored) {
        if (!L.label_field) return true;
        // An empty label is written as NO NAME, padded with spaces to the 11 bytes of the field,
        // just as a blank medium starts out.
        std::string field = stored.empty() ? "NO NAME" : stored;
        field.resize(11, ' ');
        // The copy in memory changes too, so it stays equal to the sector on the image.
        std::memcpy(boot + 43, field.data(), 11);
        return write_at(fd, L.volume + 43, boot + 43, 11);
    }

    // Reads the boot sector and FAT; sets `unusable` when they are not.
    void load(bool partitions) {
        // The probe fills L, and every offset used below comes from it, so it has to succeed
        // first.
        std::string why = probe_fat_image(fd, partitions, L);
        if (!why.empty() || !read_at(fd, L.volume, boot, SECTOR)) {
            unusable = err::NOT_READY;
            return;
        }
        // Only the first FAT is read; the other copies are written to but not looked at.
        fat.resize(L.fat_bytes());
        if (!read_at(fd, L.fat_offset(), fat.data(), fat.size())) {
            unusable = err::NOT_READY;
            return;
        }
        count_free();
    }

    void count_free() {
        free_count = 0;
        // A full pass, made once when the volume is loaded. From then on the count is adjusted,
        // not taken again.
        for (std::uint32_t c = 2; c < L.clusters + 2; ++c)
            if (get(c) == 0) ++free_count;
    }

    void load_blank(const MediumFormat& f) {
        // The layout comes from the blank image's own boot sector, by the same parser a real image
        // goes through. No directory is loaded here: load_dir makes the empty root when it is
        // first asked for.
        blank = blank_floppy_image(f);
        parse_bpb(blank.data(), 0, L);
        std::memcpy(boot, blank.data(), SECTOR);
        fat.assign(blank.begin() + static_cast<std::ptrdiff_t>(L.fat_offset()),
                   blank.begin() + static_cast<std::ptrdiff_t>(L.fat_offset() + L.fat_bytes()));
        count_free();
        pending = true;
    }
};

// ---- files --------------------------------------------------------------------------

class FatFile final : public File {
public:
    FatFile(std::shared_ptr<Volume> v, std::shared_ptr<Node> n) : v_(std::move(v)), n_(std::move(n)) {}

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count, std::uint32_t& done) override {
        done = 0;
        std::uint8_t* e = entry();
        if (!e) return err::ACCESS_DENIED;
        if (n_->damaged) return err::ACCESS_DENIED;
        std::uint64_t size = get32(e + 28);
        if (offset >= size || count == 0) return 0;
        // Cuts the read at the end of the file: with size 3000, 512 bytes asked at 2900 give 100.
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - offset));
        if (!v_->transfer(n_->chain, offset, static_cast<std::uint8_t*>(buffer), n, false)) return err::ACCESS_DENIED;
        done = n;
        return 0;
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done) override {
        done = 0;
        if (auto e = v_->may_change()) return e;
        std::uint8_t* e = entry();
        if (!e || n_->damaged) return err::ACCESS_DENIED;
        // The entry's size field has 32 bits, so a write may end at 4,294,967,295 at most. One
        // that starts there has nothing left to write and succeeds with done 0.
        std::uint64_t end = std::min<std::uint64_t>(offset + count, 0xFFFFFFFFu);
        count = end > offset ? static_cast<std::uint32_t>(end - offset) : 0;
        if (count == 0) return 0;
        std::vector<std::uint32_t> fresh;
        std::uint64_t size = get32(e + 28);
        if (!grow_to(std::max(size, end), fresh)) return err::ACCESS_DENIED;
        // what fits when the medium filled up
        std::uint64_t room = std::uint64_t{v_->L.cluster_bytes} * (n_->chain.size() + fresh.size());
        // A full disk shortens the write. Two old clusters and one fresh of 1024 bytes give room
        // for 3072, so 2000 bytes at offset 2000 become 1072, and done says so.
        if (end > room) end = room;
        // Not even the first byte fits. The fresh clusters were only picked, not marked, so there
        // is nothing to give back.
        if (end <= offset) return 0;
        count = static_cast<std::uint32_t>(end - offset);
        // Data goes through a joined copy of old and new clusters; the Node learns of the new ones
        // in commit, after the data has been written.
        std::vector<std::uint32_t> all = n_->chain;
        all.insert(all.end(), fresh.begin(), fresh.end());
        // The bytes between the old end and the start of the write were never written by this
        // file; without zeros the old contents of the clusters would show there.
        if (offset > size && !zero_range(all, size, offset)) return err::ACCESS_DENIED;
        if (!v_->transfer(all, offset, const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(buffer)), count,
                          true))
            return err::ACCESS_DENIED;
        // A write inside the file must not shorten it, hence the larger of old size and end.
        if (auto rc = commit(fresh, std::max(size, end))) return rc;
        done = count;
        return 0;
    }

    std::uint16_t truncate(std::uint64_t new_size) override {
        if (auto e = v_->may_change()) return e;
        std::uint8_t* e = entry();
        if (!e || n_->damaged) return err::ACCESS_DENIED;
        new_size = std::min<std::uint64_t>(new_size, 0xFFFFFFFFu);
        std::uint64_t size = get32(e + 28);
        const std::uint32_t cs = v_->L.cluster_bytes;
        if (new_size > size) {
            std::vector<std::uint32_t> fresh;
            if (!grow_to(new_size, fresh)) return err::ACCESS_DENIED;
            std::uint64_t room = std::uint64_t{cs} * (n_->chain.size() + fresh.size());
            if (room < new_size) return 0;  // does not fit: left as it was
            std::vector<std::uint32_t> all = n_->chain;
            all.insert(all.end(), fresh.begin(), fresh.end());
            if (!zero_range(all, size, new_size)) return err::ACCESS_DENIED;
            return commit(fresh, new_size);
        }
        // Whole clusters the new size needs, rounded up: 2049 bytes at 2048 per cluster keep 2,
        // and 0 bytes keep none.
        std::size_t keep = static_cast<std::size_t>((new_size + cs - 1) / cs);
        std::vector<std::uint32_t> cut(n_->chain.begin() + static_cast<std::ptrdiff_t>(std::min(keep, n_->chain.size())),
                                       n_->chain.end());
        n_->chain.resize(std::min(keep, n_->chain.size()));
        // the entry first, so that it never points at freed clusters
        put32(e + 28, static_cast<std::uint32_t>(new_size));
        if (n_->chain.empty()) put16(e + 26, 0);
        if (!time_set_) Volume::stamp(e);
        if (!write_entry()) return err::ACCESS_DENIED;
        // Ends the kept part before the rest is freed, since its last cluster still points at the
        // first one cut.
        if (!n_->chain.empty()) v_->set(n_->chain.back(), v_->eoc());
        v_->free_chain(cut);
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
        if (get16(e + 22) == time && get16(e + 24) == date) {
            // The entry already holds this time, yet the request counts: later writes through this
            // handle must not stamp over it. Nothing is written, so this works on a protected
            // diskette as well.
            time_set_ = true;
            return 0;
        }
        if (auto rc = v_->may_change()) return rc;
        e = entry();
        put16(e + 22, time);
        put16(e + 24, date);
        time_set_ = true;
        return write_entry() ? 0 : err::ACCESS_DENIED;
    }

    // Nothing is held back until now, as each change went out within its own call.
    std::uint16_t close() override { return 0; }

private:
    std::uint8_t* entry() {
        if (n_->removed) return nullptr;
        // Looks the entry up at every call, because rename may have changed the Node's place and
        // growth may have moved the directory's bytes.
        auto it = v_->dirs.find(n_->loc.dir);
        if (it == v_->dirs.end() || n_->loc.index >= it->second.count()) return nullptr;
        return it->second.entry(n_->loc.index);
    }

    bool write_entry() {
        // Throws when the directory is not loaded, so callers go through entry() first.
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
        // Asks for no more than is free, so pick_free is not refused for want of space; write and
        // truncate work out afterwards how far the clusters reach.
        auto extra = static_cast<std::uint32_t>(std::min<std::uint64_t>(need - n_->chain.size(), v_->free_count));
        std::uint32_t after = n_->chain.empty() ? 0 : n_->chain.back();
        return v_->pick_free(extra, after, fresh);
    }

    // In pieces: a gap may be as large as the disk.
    bool zero_range(const std::vector<std::uint32_t>& all, std::uint64_t from, std::uint64_t to) {
        // At most 64 KiB at a time, the same zeros for each piece; the last piece is cut to what
        // is left.
        std::vector<std::uint8_t> zeros(std::min<std::uint64_t>(to - from, 1 << 16), 0);
        for (std::uint64_t at = from; at < to; at += zeros.size()) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
            if (!v_->transfer(all, at, zeros.data(), n, true)) return false;
        }
        return true;
    }

    // The data is on the image: link the new clusters, then the entry.
    std::uint16_t commit(const std::vector<std::uint32_t>& fresh, std::uint64_t new_size) {
        if (!fresh.empty()) {
            // The new clusters join the chain in both FATs before the entry counts on them. A 0
            // starts a new chain for a file that had none.
            v_->link(n_->chain.empty() ? 0 : n_->chain.back(), fresh);
            if (!v_->flush_fat()) return err::ACCESS_DENIED;
        }
        std::uint8_t* e = entry();
        // Must come before the insert below, which makes the chain non-empty. Only a file without
        // clusters needs its start filled in.
        if (n_->chain.empty() && !fresh.empty()) put16(e + 26, fresh.front());
        n_->chain.insert(n_->chain.end(), fresh.begin(), fresh.end());
        put32(e + 28, static_cast<std::uint32_t>(new_size));
        if (!time_set_) Volume::stamp(e);
        return write_entry() ? 0 : err::ACCESS_DENIED;
    }

    std::shared_ptr<Volume> v_;
    std::shared_ptr<Node> n_;
    // Kept per handle, not in the Node, so a write through another handle on the same file still
    // sets the time.
    bool time_set_ = false;  // a time set through 5701h stays over later writes
};

// ---- the medium ---------------------------------------------------------------------

class FatMedium final : public Medium {
public:
    explicit FatMedium(std::shared_ptr<Volume> v) : v_(std::move(v)) {}

    std::uint16_t stat(const Path& path, Entry& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        out = Volume::entry_of(d->entry(*i), path.back());
        return 0;
    }

    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        out.clear();
        if (v_->unusable) return v_->unusable;
        Dir* d = nullptr;
        if (auto e = v_->walk(dir, d)) return e;
        for (std::size_t i = 0; i < d->count(); ++i) {
            const std::uint8_t* e = d->entry(i);
            if (e[0] == 0) break;
            // Labels, the dot entries and names DOS could not have written give no name and are
            // left out.
            if (auto n = Volume::name_of(e)) out.push_back(Volume::entry_of(e, *n));
        }
        std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        // a damaged directory may name an entry twice; DOS sees the first
        out.erase(std::unique(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name == b.name; }),
                  out.end());
        return 0;
    }

    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        date = time = 0;
        // The root has no entry and so no time: zeros, and success.
        if (dir.empty()) return 0;
        Entry e;
        if (auto rc = stat(dir, e)) return rc;
        date = e.date;
        time = e.time;
        return 0;
    }

    std::uint16_t open(const Path& path, bool writable, std::unique_ptr<File>& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        const std::uint8_t* e = d->entry(*i);
        if (e[11] & dos_attr::DIRECTORY) return err::ACCESS_DENIED;
        // Read-only files and protected media refuse only an open for writing. may_change is not
        // asked here, so opening alone creates nothing on the host.
        if (writable && ((e[11] & dos_attr::READ_ONLY) || !v_->writable)) return err::ACCESS_DENIED;
        // Goes through node(), so that a second handle on the same entry shares the first one's
        // chain.
        out = std::make_unique<FatFile>(v_, node({d->first, static_cast<std::uint32_t>(*i)}));
        return 0;
    }

    std::uint16_t create(const Path& path, std::uint8_t attr, std::unique_ptr<File>& out) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        // Asked after locate, so a path with a missing parent does not turn a blank medium into a
        // host file.
        if (auto e = v_->may_change()) return e;
        attr &= FILE_ATTRS;
        if (i) {
            std::uint8_t* e = d->entry(*i);
            if (e[11] & (dos_attr::DIRECTORY | dos_attr::READ_ONLY)) return err::ACCESS_DENIED;
            Loc loc{d->first, static_cast<std::uint32_t>(*i)};
            // Collected while the entry still names the first cluster, which is cleared just
            // below.
            std::vector<std::uint32_t> old;
            v_->chain(Volume::first_of(e), old);  // a broken chain frees what it can reach
            put16(e + 26, 0);
            put32(e + 28, 0);
            e[11] = attr;
            Volume::stamp(e);
            // The emptied entry goes out before its old clusters are freed.
            if (!v_->write_entries(*d, *i, *i + 1) || !v_->release(old)) return err::ACCESS_DENIED;
            auto n = node(loc);
            // node() may have found the Node of handles that were already open, still with the old
            // chain. It is reset, so they too see an empty file and not freed clusters.
            n->chain.clear();
            n->damaged = false;
            out = std::make_unique<FatFile>(v_, n);
            return 0;
        }
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*d, slot)) return e;
        Volume::fill_new(d->entry(slot), to_fcb_form(path.back()), attr);
        if (!v_->write_entries(*d, slot, slot + 1)) return err::ACCESS_DENIED;
        out = std::make_unique<FatFile>(v_, node({d->first, static_cast<std::uint32_t>(slot)}));
        return 0;
    }

    std::uint16_t make_dir(const Path& path) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (auto e = v_->may_change()) return e;
        if (i) return err::ACCESS_DENIED;
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*d, slot)) return e;  // may grow the parent first
        std::vector<std::uint32_t> fresh;
        // Only picked so far, and the slot is not marked either, so giving up here leaves both
        // free.
        if (!v_->pick_free(1, 0, fresh)) return err::ACCESS_DENIED;
        const std::uint32_t c = fresh.front();
        // the new directory's cluster: "." and "..", the rest empty
        std::vector<std::uint8_t> block(v_->L.cluster_bytes, 0);
        Volume::fill_new(block.data(), ".          ", dos_attr::DIRECTORY);
        put16(block.data() + 26, c);
        Volume::fill_new(block.data() + ENTRY, "..         ", dos_attr::DIRECTORY);
        // The entry ".." names the parent's first cluster, which is 0 when the parent is the root.
        put16(block.data() + ENTRY + 26, d->first);
        // The filled cluster goes out first, its FAT entry next and the parent's entry last, so
        // the name never leads to a cluster without its dot entries.
        if (!v_->transfer(fresh, 0, block.data(), block.size(), true)) return err::ACCESS_DENIED;
        v_->link(0, fresh);
        if (!v_->flush_fat()) return err::ACCESS_DENIED;
        std::uint8_t* e = d->entry(slot);
        Volume::fill_new(e, to_fcb_form(path.back()), dos_attr::DIRECTORY);
        put16(e + 26, c);
        if (!v_->write_entries(*d, slot, slot + 1)) return err::ACCESS_DENIED;
        // The block just written becomes the loaded copy, which saves reading it back.
        Dir nd;
        nd.first = c;
        nd.clusters = fresh;
        nd.bytes = std::move(block);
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
        // Loads the directory so that its entries can be looked at. One too damaged to load is not
        // removed.
        if (v_->walk(path, sub) != 0) return err::ACCESS_DENIED;
        for (std::size_t k = 0; k < sub->count(); ++k) {
            const std::uint8_t* e = sub->entry(k);
            if (e[0] == 0) break;
            // Deleted entries and leftover long-name pieces do not keep a directory alive;
            // anything live besides the dot entries does.
            if (Volume::is_live(e) && !Volume::is_dot(e)) return err::ACCESS_DENIED;
        }
        // Copied out, because the erase below destroys the Dir that sub points to.
        std::vector<std::uint32_t> clusters = sub->clusters;
        std::uint32_t first = sub->first;
        if (!v_->delete_entry(*d, *i)) return err::ACCESS_DENIED;
        // The cluster may later start another directory, which must not find this old copy under
        // its number.
        v_->dirs.erase(first);
        return v_->release(clusters) ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t remove_file(const Path& path) override {
        Dir* d = nullptr;
        std::optional<std::size_t> i;
        if (auto e = v_->locate(path, d, i)) return e;
        if (!i) return err::FILE_NOT_FOUND;
        std::uint8_t* e = d->entry(*i);
        if (e[11] & (dos_attr::DIRECTORY | dos_attr::READ_ONLY)) return err::ACCESS_DENIED;
        if (auto rc = v_->may_change()) return rc;
        // Read before the entry is deleted. The result is not checked: a broken chain gives back
        // the part that can be reached.
        std::vector<std::uint32_t> clusters;
        v_->chain(Volume::first_of(e), clusters);
        if (!v_->delete_entry(*d, *i)) return err::ACCESS_DENIED;
        Loc loc{d->first, static_cast<std::uint32_t>(*i)};
        if (auto n = v_->node_at(loc)) {
            n->removed = true;  // handles still open on it read and write nothing
            // The entry may be used again, so the next file there must get a Node of its own.
            v_->nodes.erase(loc);
        }
        return v_->release(clusters) ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t rename(const Path& from, const Path& to) override {
        Dir* fd = nullptr;
        std::optional<std::size_t> fi;
        if (auto e = v_->locate(from, fd, fi)) return e;
        if (!fi) return err::FILE_NOT_FOUND;
        Dir* td = nullptr;
        std::optional<std::size_t> ti;
        if (auto e = v_->locate(to, td, ti)) return e;
        // An existing target is refused, even when it is the source under the same name.
        if (ti) return err::ACCESS_DENIED;
        if (auto e = v_->may_change()) return e;
        fd = &v_->dirs.at(fd->first);  // the target walk may have loaded more
        const bool is_dir = fd->entry(*fi)[11] & dos_attr::DIRECTORY;
        const bool same_dir = fd->first == td->first;
        if (is_dir && !same_dir) return err::ACCESS_DENIED;  // DOS renames directories in place only
        std::string fcb = to_fcb_form(to.back());
        Loc old_loc{fd->first, static_cast<std::uint32_t>(*fi)};
        if (same_dir) {
            // a long name no longer fits the entry: it goes
            std::size_t from_i = *fi;
            while (from_i > 0 && fd->entry(from_i - 1)[11] == ATTR_LFN && fd->entry(from_i - 1)[0] != DELETED)
                fd->entry(--from_i)[0] = DELETED;
            // Only the 11 name bytes change. The entry keeps its place, so open handles go on
            // without a new Loc.
            std::memcpy(fd->entry(*fi), fcb.data(), 11);
            if (fd->entry(*fi)[0] == DELETED) fd->entry(*fi)[0] = 0x05;
            return v_->write_entries(*fd, from_i, *fi + 1) ? 0 : err::ACCESS_DENIED;
        }
        std::size_t slot = 0;
        if (auto e = v_->free_slot(*td, slot)) return e;
        fd = &v_->dirs.at(old_loc.dir);
        // The whole entry moves first, with attributes, times, first cluster and size; the next
        // line replaces just the name.
        std::memcpy(td->entry(slot), fd->entry(*fi), ENTRY);
        std::memcpy(td->entry(slot), fcb.data(), 11);
        if (td->entry(slot)[0] == DELETED) td->entry(slot)[0] = 0x05;
        // the new entry first: a kill between the two leaves the file under both names, not lost
        if (!v_->write_entries(*td, slot, slot + 1)) return err::ACCESS_DENIED;
        // Only the old entry goes. Its clusters are not released, as the new entry now points at
        // them.
        if (!v_->delete_entry(*fd, *fi)) return err::ACCESS_DENIED;
        // Handles open on the file share this Node; moving its Loc and its key in nodes takes them
        // to the new entry.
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
        // The directory bit stays as the entry has it, whatever the caller passes; the other bits
        // come from attr, limited to FILE_ATTRS.
        std::uint8_t want = static_cast<std::uint8_t>((e[11] & dos_attr::DIRECTORY) | (attr & FILE_ATTRS));
        // Nothing to change is success, on a protected diskette too.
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
        // A label that is there is overwritten in place, so there is no second one. A new one
        // takes a slot in the root, which cannot grow, so a full root refuses it.
        if (auto at = v_->label_index())
            slot = *at;
        else if (auto e = v_->free_slot(*root, slot))
            return e;
        // Cut to 11 characters and freed of trailing spaces. The entry gets it padded again, while
        // the boot sector gets the short form, in which an empty label shows as empty.
        std::string text = stored.substr(0, 11);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::string field = text;
        field.resize(11, ' ');
        std::uint8_t* e = root->entry(slot);
        std::memset(e, 0, ENTRY);
        std::memcpy(e, field.data(), 11);
        e[11] = dos_attr::VOLUME_LABEL;
        Volume::stamp(e);
        if (!v_->write_entries(*root, slot, slot + 1)) return err::ACCESS_DENIED;
        return v_->write_boot_label(text) ? 0 : err::ACCESS_DENIED;
    }

    std::uint16_t remove_label() override {
        if (v_->unusable) return v_->unusable;
        auto at = v_->label_index();
        if (!at) return err::FILE_NOT_FOUND;
        if (auto e = v_->may_change()) return e;
        // Finding the label has loaded the root, so at(0) has something to find.
        Dir& root = v_->dirs.at(0);
        if (!v_->delete_entry(root, *at)) return err::ACCESS_DENIED;
        // An empty label puts NO NAME back into the boot sector.
        return v_->write_boot_label({}) ? 0 : err::ACCESS_DENIED;
    }

private:
    // The one place that makes Nodes: handles on the same entry get the same one as long as any of
    // them is open. The directory in loc must be loaded.
    std::shared_ptr<Node> node(const Loc& loc) {
        if (auto n = v_->node_at(loc)) return n;
        auto n = std::make_shared<Node>();
        n->loc = loc;
        const std::uint8_t* e = v_->dirs.at(loc.dir).entry(loc.index);
        const std::uint32_t cs = v_->L.cluster_bytes;
        std::uint64_t need = (std::uint64_t{get32(e + 28)} + cs - 1) / cs;
        // Damaged when the chain is broken or too short for the size: 1025 bytes at 1024 per
        // cluster need 2. A chain longer than that passes.
        n->damaged = !v_->chain(Volume::first_of(e), n->chain) || n->chain.size() < need;
        v_->nodes[loc] = n;
        return n;
    }

    std::shared_ptr<Volume> v_;
};

}  // namespace

std::string probe_fat_image(int fd, bool partitions, FatLayout& out) {
    std::uint8_t s[SECTOR];
    note_host_call();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "cannot be read";
    if (static_cast<std::uint64_t>(st.st_size) < SECTOR || !read_at(fd, 0, s, SECTOR)) return "no usable boot sector";
    // First taken as a volume that starts at byte 0, the way a diskette image does.
    std::string why = parse_bpb(s, 0, out);
    // A boot jump and 512-byte sectors show that this is meant to be a volume. Its own fault is
    // then the answer, instead of a search for partitions in it.
    bool bpb_like = (s[0] == 0xEB || s[0] == 0xE9) && get16(s + 11) == SECTOR;
    if (why.empty() || bpb_like || !partitions) {
        // All of the FATs and the root must be in the file. It may end within the data area;
        // read_at gives zeros for what is missing.
        if (why.empty() && out.data_offset() > static_cast<std::uint64_t>(st.st_size))
            return "no usable boot sector (the file is shorter than its volume)";
        return why;
    }
    if (s[510] != 0x55 || s[511] != 0xAA) return "no usable boot sector or partition table";
    int chosen = -1;
    bool fat32 = false;
    for (int i = 0; i < 4; ++i) {
        // The table begins at byte 446 with 16 bytes to an entry: the active flag at 0, the type
        // at 4, the first sector at 8.
        const std::uint8_t* p = s + 446 + 16 * i;
        std::uint8_t type = p[4];
        // Remembered only to give a clearer reason when no usable partition turns up.
        if (type == 0x0B || type == 0x0C) fat32 = true;
        if (type != 0x01 && type != 0x04 && type != 0x06 && type != 0x0E) continue;
        // The first usable partition wins, unless a later one is active and the chosen one is not.
        // With entry 1 inactive and entry 3 active, 3 is taken; of two active ones, the first.
        if (chosen < 0 || (p[0] == 0x80 && s[446 + 16 * chosen] != 0x80)) chosen = i;
    }
    if (chosen < 0)
        return fat32 ? "FAT32 is not supported (FAT12 or FAT16 only)" : "no FAT12 or FAT16 primary partition";
    // From sectors to bytes, in 64 bits because the product may pass 4 GB: a start at sector 63 is
    // byte 32,256.
    std::uint64_t start = std::uint64_t{get32(s + 446 + 16 * chosen + 8)} * SECTOR;
    std::uint8_t b[SECTOR];
    if (start == 0 || start + SECTOR > static_cast<std::uint64_t>(st.st_size) || !read_at(fd, start, b, SECTOR))
        return "the partition lies outside the file";
    why = parse_bpb(b, start, out);
    if (why.empty() && out.data_offset() > static_cast<std::uint64_t>(st.st_size))
        return "no usable boot sector (the file is shorter than its volume)";
    // Partitions are counted from 1 in the message.
    return why.empty() ? std::string{} : "partition " + std::to_string(chosen + 1) + ": " + why;
}

std::vector<std::uint8_t> blank_floppy_image(const MediumFormat& format) {
    const FloppyGeometry& g = geometry_of(format);
    // Starts as zeros, which already make a free FAT and an empty root; only the boot sector and
    // the head of each FAT are filled in.
    std::vector<std::uint8_t> img(std::size_t{g.total_sectors} * SECTOR, 0);
    std::uint8_t* b = img.data();
    // A short jump over 0x3C bytes from byte 2 lands at byte 62, where the boot code is placed
    // below.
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
    // The clock serves as serial number.
    put32(b + 39, static_cast<std::uint32_t>(std::time(nullptr)));
    std::memcpy(b + 43, "NO NAME    ", 11);
    std::memcpy(b + 54, "FAT12   ", 8);
    // not a system disk: the boot code asks the BIOS to try the next device
    const std::uint8_t code[] = {0xCD, 0x18, 0xEB, 0xFE};
    std::memcpy(b + 62, code, sizeof code);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (int f = 0; f < 2; ++f) {
        // The FATs follow the single reserved sector: at 9 sectors each they begin at sectors 1
        // and 10.
        std::uint8_t* fat = b + SECTOR * (1 + f * g.sectors_per_fat);
        // These three bytes are FAT entries 0 and 1, which belong to no cluster: the media byte
        // filled up with ones, then an end mark. With 0xF0 they read as 0xFF0 and 0xFFF.
        fat[0] = g.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    return img;
}

int create_blank_image(const std::string& host_path, const MediumFormat& format) {
    std::vector<std::uint8_t> img = blank_floppy_image(format);
    note_host_call();
    // An existing file is not overwritten; the caller gets EEXIST.
    int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    bool ok = write_at(fd, 0, img.data(), img.size());
    // Saved at once, as close and unlink may change errno.
    int e = ok ? 0 : errno;
    note_host_call();
    ::close(fd);
    if (!ok) {
        // A partly written image is not left behind.
        note_host_call();
        ::unlink(host_path.c_str());
    }
    return e;
}

std::unique_ptr<Medium> make_fat_image_medium(const std::string& host_path, bool removable,
                                              const MediumFormat& blank_format) {
    auto v = std::make_shared<Volume>();
    v->path = host_path;
    v->removable = removable;
    note_host_call();
    // O_NONBLOCK keeps the open from waiting when the path names something like a pipe; the check
    // for a regular file below refuses that.
    int fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    bool writable = fd >= 0;
    // No right to write still allows reading, as a protected medium. errno is still that of the
    // first open here.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        note_host_call();
        fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) {
        // A missing file in a removable drive is a blank diskette, kept in memory until its first
        // change. For a fixed disk it is an error.
        if (errno == ENOENT && removable) {
            v->writable = true;
            v->load_blank(blank_format);
            return std::make_unique<FatMedium>(v);
        }
        v->unusable = err::NOT_READY;
        // Failures still give a medium, not null; its calls then report the stored error.
        return std::make_unique<FatMedium>(v);
    }
    // Handed to the volume before the checks, so that its destructor closes the file on each early
    // return.
    v->fd = fd;
    struct stat st {};
    note_host_call();
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        v->unusable = err::NOT_READY;
        return std::make_unique<FatMedium>(v);
    }
    // a file without write permission is a write-protected diskette, even for root
    v->writable = writable && (st.st_mode & 0222) != 0;
    note_host_call();
    // Protected media take a shared lock and can be used by several runs at once, a writable one
    // excludes the others. LOCK_NB answers at once instead of waiting.
    if (::flock(fd, (v->writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        v->unusable = err::NOT_READY;  // another run has it inserted
        return std::make_unique<FatMedium>(v);
    }
    // Only a fixed disk is searched for a partition table.
    v->load(!removable);
    return std::make_unique<FatMedium>(v);
}

std::unique_ptr<Medium> make_fat_image_medium_on_fd(int fd, bool removable, bool writable) {
    auto v = std::make_shared<Volume>();
    v->fd = fd;
    // The descriptor stays the caller's: no lock is taken here, the destructor leaves it open, and
    // whether it may be written to is the caller's word.
    v->own_fd = false;
    v->removable = removable;
    v->writable = writable;
    v->load(!removable);
    return std::make_unique<FatMedium>(v);
}

}  // namespace pc::media
