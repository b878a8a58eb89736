/*
 * Reads host files whole into strings and gathers a directory tree into a map from relative path
 * to bytes, so that two trees can be compared as values.
 */
#include "host_files.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace testing_support {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Tree read_tree(const fs::path& root, bool with_labels) {
    Tree tree;
    // The iterator below throws on a missing directory, so a missing root returns early.
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        if (!with_labels && e.path().filename() == ".dos-label") continue;
        tree[fs::relative(e.path(), root).generic_string()] = slurp(e.path());
    }
    return tree;
}

}  // namespace testing_support
