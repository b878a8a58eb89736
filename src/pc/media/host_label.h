// Host-directory media: the volume label is the file .dos-label in the root,
// the label as DOS stores it (up to 11 characters, trailing blanks dropped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pc::media {

constexpr const char* LABEL_FILE = ".dos-label";

// The label under the root descriptor; nullopt when there is none (or no root).
std::optional<std::string> read_host_label(int root_fd);
// Writes the label file; false when the host refused.
bool write_host_label(int root_fd, const std::string& stored);
bool remove_host_label(int root_fd);

}  // namespace pc::media
