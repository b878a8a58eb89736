// Host files and trees read whole, for tests that compare what a run left.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testing_support {

using Tree = std::map<std::string, std::string>;  // relative path -> bytes

// The file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

// Every regular file below root by its path relative to root (none when root
// is missing); the diskettes' volume label files (.dos-label) unless
// with_labels is false.
Tree read_tree(const std::filesystem::path& root, bool with_labels = true);

}  // namespace testing_support
