// The media of a diskette drive that are not plain files or directories:
// archived diskettes (dsk_store.h) and the members of zipped sets
// (archive_set.h), each a FAT volume over its store. medium.cpp asks here
// first; a `handled` of false sends a path on to the raw images and host
// directories.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos_types.h"
#include "pc/media/medium.h"

namespace pc::media {

// A missing diskette named so is a blank archived diskette: .imd, .td0, .cqm.
bool is_container_name(const std::string& host_path);

// Whether `host_path` names a member of an archive (ARCHIVE/MEMBER).
bool is_archive_member(const std::string& host_path);

// The medium of a diskette source that is an archived diskette (existing,
// or missing with a container name: a blank of `format`) or an archive's
// member. Not ready when it cannot be read or decoded now, or is locked.
std::unique_ptr<Medium> make_container_medium(const std::string& host_path,
                                              const pc::MediumFormat& format, bool& handled);

// Its label, read aside without a lock; kept while the file stays as it
// was, so the machine menu does not decode every diskette on every redraw.
std::optional<std::string> container_label(const std::string& host_path, bool& handled);

// Why the launcher cannot take `src` (a drive's source; `removable`: of a
// diskette drive): an archived diskette that cannot be decoded or holds no
// usable FAT volume, one given to a hard disk, an archive without disk
// images or with one that is unusable. The message names the file.
std::optional<std::string> container_problem(const std::string& src, bool removable, bool& handled);

// A diskette drive's sources with every archive among them replaced by its
// disk images, in name order.
std::vector<std::string> expand_media(const std::vector<std::string>& sources);

// The check and the medium over an archived diskette open on `fd`, which
// stays the caller's (fuzzing, tests): nullptr with `why` when the file is no
// container or cannot be used. No lock is taken, nothing is written back.
std::unique_ptr<Medium> make_container_medium_on_fd(int fd, std::string& why);

}  // namespace pc::media
