// Host-directory media: the DOS attributes of host entries. Read-only is the
// owner write bit (the rules above the media enforce it, because a process
// running as root could write anyway); hidden, system and archive live in the
// user.DOSATTRIB extended attribute ("0x22"), or in memory for as long as the
// medium is inserted when the file system has no user attributes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <utility>

#include "pc/dos_types.h"

namespace pc::media {

constexpr std::uint8_t STORED_ATTRS = dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::ARCHIVE;

class HostAttrs {
  public:
    // The stored bits of the entry `host` in dirfd, whose stat is `st`.
    std::uint8_t stored_at(int dirfd, const std::string& host, const struct stat& st);
    // The stored bits through an open descriptor of the entry.
    std::uint8_t stored(int fd, const struct stat& st);
    // False when the host refused (not when it has no user attributes at all).
    bool store(int fd, const struct stat& st, std::uint8_t a);
    // The entry went from the host.
    void forget(const struct stat& st);
    // Sets them on an open entry: read-only as the write bit, the others stored.
    std::uint16_t apply(int fd, const struct stat& st, std::uint8_t attr, bool is_dir);

  private:
    struct Memo {
        std::uint8_t attrs = 0;
        timespec ctime{};  // the attribute changes the inode's change time
    };
    // What an attribute read of `n` bytes into `buf` says, remembered until
    // the entry changes; a file system without user attributes is noted once.
    std::uint8_t remember(const std::pair<dev_t, ino_t>& key, const struct stat& st, ssize_t n,
                          const char* buf);

    bool xattrs_ = true;
    // With xattrs: what the attribute held at the inode's change time. Without:
    // the attributes themselves, for as long as the medium is inserted.
    std::map<std::pair<dev_t, ino_t>, Memo> memo_;
};

}  // namespace pc::media
