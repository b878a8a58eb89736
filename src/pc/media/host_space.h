// Host-directory media: free space counted as a FAT volume of the medium's
// format would count it (sizes round up to clusters, a subdirectory takes a
// cluster, the root holds a fixed number of entries). The count is made once
// by walking the medium, on the first change that needs it, and then kept up
// to date by every change, so no DOS call costs more as a medium fills.
// Without a format the medium never fills.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "pc/dos_types.h"
#include "pc/media/host_names.h"

namespace pc::media {

class HostSpace {
  public:
    HostSpace(HostRoot& root, HostNames& names, std::optional<MediumFormat> format)
        : root_(root), names_(names), format_(format) {}

    const std::optional<MediumFormat>& format() const { return format_; }
    std::uint64_t free_clusters();
    // Room for one more entry in `dir` and `extra_clusters` more.
    bool room_for_entry(const std::string& dir, std::uint64_t extra_clusters);
    // An entry came into or went out of `dir`.
    void count_entry(const std::string& dir, int by);
    // A file went from `before` to `after` bytes.
    void count_size(std::uint64_t before, std::uint64_t after);
    // A directory came (by 1) or went (by -1).
    void count_dir_itself(const std::string& key, int by);
    // A directory was renamed: its counts and those below it move along.
    void rekey(const std::string& old_key, const std::string& new_key);

  private:
    void count_dir(int dirfd, const std::string& key, int depth);
    void ensure_counted();
    std::uint64_t entry_growth(const std::string& dir, int by);

    HostRoot& root_;
    HostNames& names_;
    std::optional<MediumFormat> format_;
    bool counted_ = false;
    std::uint64_t used_clusters_ = 0;
    std::uint32_t root_entries_ = 0;                          // the label included, as on FAT
    std::unordered_map<std::string, std::uint32_t> entries_;  // visible entries by directory
};

std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster);

}  // namespace pc::media
