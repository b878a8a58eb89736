// Sets of diskette images kept in an archive (a .zip, .7z, .tar.gz and the
// other archives libarchive reads): a drive's source that is such a file
// stands for the disk images it holds. A member is named ARCHIVE/MEMBER
// ("set.zip/disk1.img"), which no host path can be, as ARCHIVE is a file.
// Members are read whole into memory and are write-protected: the archive
// itself is never written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/media/image_store.h"

namespace pc::media {

// Members larger than this hold no diskette (the largest, 2.88M, with room
// for a container's headers); they are passed over unread.
constexpr std::uint64_t ARCHIVE_MEMBER_LIMIT = 8u << 20;

// Whether the file is an archive libarchive reads, by its content: zip, 7z,
// tar (plain or compressed), rar, lha, cab; one that holds no entry at all
// is none.
bool is_archive(const std::string& host_path);

// The regular-file members of at most ARCHIVE_MEMBER_LIMIT bytes for which
// `is_image(name, bytes)` holds, in name order. False with `why` when the
// archive cannot be read through.
bool archive_image_members(
    const std::string& host_path,
    const std::function<bool(const std::string&, const std::vector<std::uint8_t>&)>& is_image,
    std::vector<std::string>& out, std::string& why);

// The bytes of one member. False with `why` when it is not there or cannot be read.
bool read_archive_member(const std::string& host_path, const std::string& member,
                         std::vector<std::uint8_t>& out, std::string& why);

// Splits "ARCHIVE/MEMBER": true when a leading part of `host_path` names a
// regular file (there can be only one) that is an archive, and a member name
// follows it.
bool split_member_path(const std::string& host_path, std::string& archive, std::string& member);
std::string member_path(const std::string& archive, const std::string& member);

// A write-protected store over bytes in memory.
std::unique_ptr<ImageStore> make_read_only_store(std::vector<std::uint8_t> bytes);

}  // namespace pc::media
