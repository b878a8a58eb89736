// Host-directory media: which host entries DOS sees under which DOS names.
//
// A DOS name is looked up directly under its upper-case spelling, which wins
// over other spellings that fold to the same name. Only when that misses is
// the host directory listed, and what the listing taught (the other
// spellings) is kept for as long as the medium is inserted: an inserted
// medium belongs to the run, as a diskette in a drive does, and a new medium
// object (every change of media) starts with nothing remembered. Symbolic
// links, devices, fifos and host names that are not valid 8.3 names are
// invisible to DOS.
//
// One file per DOS name: once DOS has deleted, removed or renamed away the
// entry it saw under a name, no other spelling of that name takes its place
// while the medium is inserted. A deleted file that has other spellings
// stays on the host under its own name until the medium leaves the drive or
// a new entry takes the name (a rename onto it replaces it in one step), so
// that a run killed between the delete and the rename of a replacement
// leaves the old file, not another spelling, for the next run to find.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pc/media/host_sys.h"
#include "pc/media/medium.h"

namespace pc::media {

// A visible host entry.
struct Found {
    std::string host;  // the name on the host
    struct stat st {};
    bool is_dir() const { return S_ISDIR(st.st_mode); }
};

bool visible(const struct stat& st);
// The DOS name of a host name, or none when DOS cannot see it.
std::optional<std::string> dos_name_of(std::string_view host);

// Keys of directories and files: DOS components joined by '\'.
std::string dir_key(const Path& dir, std::size_t count);
std::string dir_key(const Path& dir);
std::string child_key(const std::string& dir, const std::string& name);
// The upper-case host path of DOS components, joined by '/'.
std::string host_path(const Path& p);
Path parent(const Path& p);

// The medium's host directory. When it is missing the medium reads as empty
// and the directory is made on the first write.
struct HostRoot {
    std::string path;
    Fd fd;
    // The root descriptor; with `create`, the host directory is made when missing.
    int get(bool create);
};

// What one host directory taught: the DOS names whose visible entry is spelled
// otherwise on the host (lower or mixed case), from its last listing.
struct DirMemo {
    bool listed = false;      // folded holds what the last listing showed
    bool upper_path = false;  // the directory opens under the upper-case spelling of its path
    std::unordered_map<std::string, std::string> folded;
    // Every DOS name with a spelling other than its upper-case one, visible
    // or not, from the first listing.
    std::unordered_set<std::string> spelled_otherwise;
};

// A file DOS deleted whose host entry is kept for now (see above).
struct KeptDeletion {
    Path dir;          // its directory
    std::string host;  // its name on the host
};

class HostNames {
  public:
    explicit HostNames(HostRoot& root) : root_(root) {}

    // Visible entries of a directory in DOS name order. When the host holds
    // two names that fold to the same DOS name, the one spelled in upper case
    // wins, else the least in byte order. What the listing shows of other
    // spellings is remembered for the directory.
    bool list(int dirfd, const std::string& key, std::map<std::string, Found>& out);
    // The visible entry DOS calls `name` in the directory `key` (descriptor dirfd).
    std::uint16_t lookup(int dirfd, const std::string& key, const std::string& name, Found& out);
    // A descriptor of the directory `dir`. A missing root reads as an empty
    // directory (the descriptor stays closed) unless `create` asks to make it.
    std::uint16_t open_dir(const Path& dir, Fd& out, bool create);
    // Whether a miss of the upper-case path of `name` in the directory `key`
    // means the file is not there: the directory opens under its upper-case
    // path and its listing shows no other spelling of the name.
    bool miss_is_final(const std::string& key, const std::string& name);
    // Whether the directory's other spellings are known and none of them is `name`.
    bool known_absent(const std::string& key, const std::string& name);
    // A directory's own spellings changed (renamed, removed): what was
    // remembered of it and of everything below it no longer holds.
    void forget_dir(const std::string& key);
    // An entry spelled otherwise on the host has gone under that spelling.
    void forget_spelling(const std::string& dir, const std::string& name, const Found& f);

    // Whether the host directory holds a spelling of `name` other than its
    // upper-case one (listing it once).
    bool spelled_otherwise(int dirfd, const std::string& key, const std::string& name);
    // DOS has deleted, removed or renamed away the entry it saw as `name`.
    void vacate(const std::string& key, const std::string& name);
    // The file `path` (seen on the host as `host`) is deleted for DOS; its
    // host entry stays until finish_deletion.
    void keep_deleted(const Path& path, const std::string& host);
    // Whether `file_key` (dir_key of the file's path) is such a deleted file.
    bool deleted(const std::string& file_key) const {
        return !kept_.empty() && kept_.contains(file_key);
    }
    // The kept host entry of a deleted file, taken over by the caller (a
    // rename onto it), or none.
    std::optional<KeptDeletion> take_deleted(const std::string& file_key);
    // Removes the kept host entry of `file_key`, or of every deleted file.
    void finish_deletion(const std::string& file_key);
    void finish_deletions();

    // Where this run has seen a regular file, and which: such a path opens
    // directly, the file checked after the open.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> regular;

  private:
    // The other spellings of a directory, listing it once.
    DirMemo& memo(int dirfd, const std::string& key);

    bool vacated(const std::string& key, const std::string& name) const;
    void unlink_kept(const KeptDeletion& k);

    HostRoot& root_;
    std::unordered_map<std::string, DirMemo> dirs_;  // by DOS directory path
    // Vacated names by DOS directory path; kept deletions by file path.
    std::unordered_map<std::string, std::unordered_set<std::string>> vacated_;
    std::unordered_map<std::string, KeptDeletion> kept_;
};

}  // namespace pc::media
