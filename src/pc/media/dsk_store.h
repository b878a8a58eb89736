// Archived diskettes (ImageDisk, TeleDisk, CopyQM and the other formats
// libdsk knows by their first bytes) as an ImageStore: the whole diskette is
// decoded into memory in logical sector order, the order of a raw image, so
// the FAT backend sees it as it sees a raw image. A changed diskette is
// encoded again in its own format, to a temporary file renamed over the old
// one, only when it is flushed: a run killed before that leaves the old file
// whole.
//
// libdsk's decoders are not safe on damaged files (some crash, a loop may
// never end), and an image is outside input, so decoding runs in a child
// process with a time limit; a child that dies or overruns is a broken file.
// Encoding runs in one too: libdsk's writers leak, and one of them crashes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/media/image_store.h"

namespace pc::media {

struct DskFormat {
    const char* driver;  // libdsk's driver name
    const char* name;    // what the user is told ("ImageDisk")
    const char* suffix;  // of a new diskette in this format, "" when none is made so
    bool writable;       // libdsk can write it back
};

// The container format that a file starting with these bytes is in, or
// nullptr (a raw image, or anything else). 64 bytes are enough to tell.
const DskFormat* dsk_format_of(const std::uint8_t* head, std::size_t n);
// The same for the file open on `fd` (read with pread, the offset untouched).
const DskFormat* dsk_format_of_fd(int fd);
// The format a new diskette named `host_path` is made in: .imd, .td0, .cqm
// in any case; nullptr for any other name.
const DskFormat* dsk_format_for_name(const std::string& host_path);

// Decodes the container open on `fd` (the caller opened and locked it; the
// store takes the descriptor over and closes it). `host_path` is where a
// changed diskette is written back; `writable` says whether the file may be
// changed at all. nullptr with `why` set when the file cannot be decoded.
std::unique_ptr<ImageStore> open_dsk_store(int fd, const std::string& host_path, bool writable,
                                           std::string& why);

// A diskette that is not on the host yet: `image` (a blank FAT volume),
// written to `host_path` in the format its name gives on the first flush
// after a change. nullptr when the name gives no format or the image is no
// diskette libdsk can lay out (`why` says which).
std::unique_ptr<ImageStore> new_dsk_store(const std::string& host_path,
                                          std::vector<std::uint8_t> image, std::string& why);

// Writes `image` to a new file `host_path` in the format its name gives, now
// (a new diskette in the machine menu). 0, or the errno: EEXIST when a file
// of that name is there, which is never replaced.
int create_dsk_file(const std::string& host_path, std::vector<std::uint8_t> image);

// Seconds libdsk may take over one diskette, decoding or encoding, before
// the file counts as broken (tests shorten it).
void set_dsk_decode_limit(double seconds);

}  // namespace pc::media
