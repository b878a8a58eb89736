// A host directory that lives as long as the test that made it.
#pragma once

#include <string>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // A subdirectory, made on demand; returns its host path.
    std::string sub(const std::string& name) const;
    // Writes a host file below the directory (parents made), binary.
    void write(const std::string& relative, const std::string& bytes) const;
    // Reads a host file below the directory; empty when it is missing.
    std::string read(const std::string& relative) const;
    bool exists(const std::string& relative) const;

  private:
    std::string path_;
};

}  // namespace testing_support
