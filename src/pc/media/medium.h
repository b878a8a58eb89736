// What a drive holds, seen the way the DOS kernel needs it: directories of
// 8.3 entries, files with an offset-based read and write, attributes, times,
// a volume label and FAT-like free space. The kernel parses and checks every
// DOS path before it gets here; a medium receives only resolved paths of
// canonical 8.3 components, so a backend never meets ".", "..", separators,
// wildcards or device names. Results are DOS error codes, 0 for success.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos_types.h"

namespace pc::media {

// Canonical components from the root: {"SUB", "FILE.TXT"}; empty = the root.
using Path = std::vector<std::string>;

struct Entry {
    std::string name;        // canonical 8.3, upper case
    std::uint8_t attr = 0;   // dos_attr bits
    std::uint32_t size = 0;  // 0 for directories
    std::uint16_t time = 0;  // DOS packed local time of the last write
    std::uint16_t date = 0;
};

// An open file of a medium. Positions are the caller's; a write reports how
// many bytes went onto the medium (fewer than asked when it filled up).
class File {
  public:
    virtual ~File() = default;
    virtual std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count,
                               std::uint32_t& done) = 0;
    virtual std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                                std::uint32_t& done) = 0;
    // Cuts or extends the file to `size` bytes (a DOS write of 0 bytes does this).
    virtual std::uint16_t truncate(std::uint64_t size) = 0;
    virtual std::uint16_t size(std::uint64_t& out) = 0;
    virtual std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) = 0;
    virtual std::uint16_t set_time(std::uint16_t date, std::uint16_t time) = 0;
    // What was written through the file is on the host's disk before this
    // returns (DOS's commit, 68h).
    virtual std::uint16_t commit() = 0;
    // Called when the DOS handle closes; a time set earlier survives later writes.
    virtual std::uint16_t close() = 0;
};

class Medium {
  public:
    virtual ~Medium() = default;

    // The entry at `path` (not the root). 2 when the last component is missing,
    // 3 when a directory on the way is.
    virtual std::uint16_t stat(const Path& path, Entry& out) = 0;
    // Every visible entry of a directory, in name order, without "." and "..".
    virtual std::uint16_t list(const Path& dir, std::vector<Entry>& out) = 0;
    // The time of a directory itself (the root has none: 0, 0).
    virtual std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) = 0;

    virtual std::uint16_t open(const Path& path, bool writable, std::unique_ptr<File>& out) = 0;
    // Creates the file, or truncates it when it is there (a read-only file or a
    // directory gives 5). `attr` holds the read-only, hidden, system, archive bits.
    virtual std::uint16_t create(const Path& path, std::uint8_t attr,
                                 std::unique_ptr<File>& out) = 0;
    virtual std::uint16_t make_dir(const Path& path) = 0;
    virtual std::uint16_t remove_dir(const Path& path) = 0;
    virtual std::uint16_t remove_file(const Path& path) = 0;
    // Within the medium; fails with 5 when the target exists.
    virtual std::uint16_t rename(const Path& from, const Path& to) = 0;
    virtual std::uint16_t set_attributes(const Path& path, std::uint8_t attr) = 0;

    // The label in its 11-byte stored form without trailing blanks; nullopt when none.
    virtual std::optional<std::string> label() = 0;
    virtual std::uint16_t set_label(const std::string& stored) = 0;
    virtual std::uint16_t remove_label() = 0;

    // An image that another program holds locked: every call gives 21 (not ready).
    virtual bool in_use() const { return false; }
};

// A host directory as a medium. With a format, free space is counted as a
// FAT volume of that format would count it (root_entries 0: no root limit);
// without one the medium never fills. When the host directory is missing the
// medium reads as empty and the directory is made on the first write.
std::unique_ptr<Medium> make_host_dir_medium(const std::string& host_dir,
                                             std::optional<pc::MediumFormat> format);

// The one place that picks a backend for a drive's medium. A host path that
// names a regular file or a block device is a FAT disk image; so is a missing
// floppy source whose name ends in .img, .ima or .vfd (a blank diskette until
// it is first written); anything else is a host directory. A hard-disk image
// in an emulator's format (VHD, qcow2, VMDK, VDI) is served through qemu-nbd. `removable`: a floppy
// drive, whose media count free space by `format` (a blank image is formatted with it); a fixed
// disk counts by `format` when it is given, an image by itself.
bool is_image_source(const std::string& host_path, bool removable);
std::unique_ptr<Medium> make_medium(const std::string& host_path,
                                    std::optional<pc::MediumFormat> format, bool removable);

// The label of a medium of a drive's list whether or not it is inserted (the
// machine menu names every listed medium): read without the lock an inserted
// image holds, and without writing anything. For the inserted medium the
// drive's own Medium::label() says the same. nullopt when there is none.
std::optional<std::string> peek_label(const std::string& host_path, bool removable);

// Why the launcher cannot map `sources` as a drive of `kind`, or nullopt when
// it can: an hdd or net directory that is missing, an image that is not a
// usable FAT12/FAT16 volume (FAT32, a bad boot sector, a missing hard-disk
// image), a device that is in use or of no diskette's size, or a byte count
// given as the capacity of an image drive. `new_hdd_image`: a missing
// hard-disk image is made at launch (the drive has a capacity). The message
// names the file, and the format of an emulator's disk.
std::optional<std::string> source_problem(pc::DriveKind kind,
                                          const std::vector<std::string>& sources,
                                          bool byte_capacity, bool new_hdd_image = false);

}  // namespace pc::media
