// A FAT12/FAT16 volume on an image store: its layout, boot sector, FAT and
// the directories that have been looked at, and the moves of file data in
// runs of adjacent clusters (one store call per run). Every change goes to
// the image before the DOS call returns, in the order that keeps the image
// clean for a checker at any moment between calls and loses the least if
// the run is killed inside one: new data first, then both FATs, then the
// directory entry that points at them. Freeing goes the other way round
// (entry first, then the FATs), so a kill leaves lost clusters at worst,
// never an entry pointing at free ones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/media/fat_dir.h"
#include "pc/media/fat_layout.h"
#include "pc/media/fat_table.h"
#include "pc/media/image_store.h"

namespace pc::media {

// What the open handles of one file share.
struct Node {
    Loc loc;
    std::vector<std::uint32_t> chain;
    bool damaged = false;  // its chain is broken: no reads or writes
    bool removed = false;
};

struct Volume {
    // The medium leaves its drive, or the run ends: what is still to be
    // written goes, and what was written reaches where the image lives (the
    // host disk; an archived diskette is written back then).
    ~Volume();
    std::unique_ptr<ImageStore> store;
    bool writable = false;
    bool removable = true;
    std::string path;                 // the host file, for a blank medium made on its first change
    std::uint16_t unusable = 0;       // a DOS error every call gives (bad image, locked elsewhere)
    bool locked_elsewhere = false;    // another program holds the image's lock
    bool pending = false;             // a blank medium not yet written to the host
    std::vector<std::uint8_t> blank;  // its bytes until then
    FatLayout L;
    std::uint8_t boot[SECTOR] = {};
    FatTable fat;
    std::map<std::uint32_t, Dir> dirs;
    std::map<Loc, std::weak_ptr<Node>> nodes;
    bool copies_differ = false;
    bool changed = false;  // some call was let change the image: it is flushed when it leaves  //
                           // the FAT's copies on the image disagree: the first is written over them

    // -- setting up --
    // Reads the boot sector and FAT of the store; sets `unusable` when they are not.
    void load(bool partitions);
    // A blank diskette of a format, in memory until its first change.
    void load_blank(const MediumFormat& f);

    // -- data --
    // Moves [pos, pos + n) of a file whose clusters are `chain`.
    bool transfer(const std::vector<std::uint32_t>& chain, std::uint64_t pos, std::uint8_t* buf,
                  std::size_t n, bool writing);
    bool zero_clusters(const std::vector<std::uint32_t>& clusters);
    // The FAT's changes to every copy. When a write fails the call fails, but
    // the range is written again at once, so that the copies agree whenever
    // the image lets them.
    bool flush_fat();
    // Takes back a link of `fresh` after `last` (0: a new chain) whose FAT
    // write failed, so that memory holds what the image is to hold.
    void unlink_fresh(std::uint32_t last, const std::vector<std::uint32_t>& fresh);
    // Frees the clusters of an entry already cleared or deleted on the image.
    bool release(const std::vector<std::uint32_t>& clusters);

    // -- the image on the host --
    // A blank medium becomes a file on its first change.
    std::uint16_t materialise();
    // 0 when the medium may be changed: usable, writable and on the host.
    std::uint16_t may_change();

    // -- directories (fat_dir.cpp) --
    Dir* load_dir(std::uint32_t first);
    std::uint64_t entry_offset(const Dir& d, std::size_t i) const;
    bool write_entries(Dir& d, std::size_t from, std::size_t to);
    // The directory `path` names: PATH_NOT_FOUND when a component is missing,
    // not a directory, damaged, or one of its own ancestors.
    std::uint16_t walk(const Path& path, Dir*& out);
    // The parent of `path` and the index of its last component there.
    std::uint16_t locate(const Path& path, Dir*& dir, std::optional<std::size_t>& index);
    // A free entry of `d`, growing a subdirectory by a cluster when it is full.
    std::uint16_t free_slot(Dir& d, std::size_t& out);
    // Marks an entry deleted together with the long-name entries just before it.
    bool delete_entry(Dir& d, std::size_t i);
    std::string label_text();
    // Every label entry of the root, in order (a damaged or hand-made root may hold several).
    std::vector<std::size_t> label_indices();
    // The boot sector's label field follows the root's label entry.
    bool write_boot_label(const std::string& stored);

    std::shared_ptr<Node> node_at(const Loc& loc);
};

}  // namespace pc::media
