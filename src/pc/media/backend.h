// What a backend of the media (host directories, FAT images) provides. The
// DOS rules that hold on every medium are decided once, above the backends,
// in dos_rules.cpp; a backend reports what it finds and does what it is let.
// Paths and results as in medium.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pc/media/medium.h"

namespace pc::media {

// The rules' verdict on an existing entry a call would open for writing,
// truncate, delete or move: 0 to go ahead, else the DOS error. `attr` holds
// at least the directory and read-only bits of the entry.
using Guard = std::uint16_t (*)(std::uint8_t attr, bool same_dir);

// The time a file keeps through later writes once it was set (5701h).
struct KeptTime {
    bool set = false;
    std::uint16_t date = 0, time = 0;
};

class BackendFile {
  public:
    virtual ~BackendFile() = default;
    virtual std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count,
                               std::uint32_t& done) = 0;
    // Writes all `count` bytes (the rules clipped them to what fits) or fails;
    // a full host disk may still leave `done` short. With a kept time the file
    // gets that time instead of the time of the write.
    virtual std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                                std::uint32_t& done, const KeptTime& keep) = 0;
    virtual std::uint16_t truncate(std::uint64_t size, const KeptTime& keep) = 0;
    virtual std::uint16_t size(std::uint64_t& out) = 0;
    // The size the file can reach: its own clusters and every free one;
    // UINT64_MAX on a medium that never fills. `now`: its size.
    virtual std::uint16_t room(std::uint64_t& now, std::uint64_t& end) = 0;
    virtual std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) = 0;
    virtual std::uint16_t set_time(std::uint16_t date, std::uint16_t time) = 0;
    // What was written is durable where the medium lives.
    virtual std::uint16_t commit() = 0;
    virtual std::uint16_t close(const KeptTime& keep) = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    virtual std::uint16_t stat(const Path& path, Entry& out) = 0;
    virtual std::uint16_t list(const Path& dir, std::vector<Entry>& out) = 0;
    virtual std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) = 0;
    virtual std::uint16_t open(const Path& path, bool writable, Guard guard,
                               std::unique_ptr<BackendFile>& out) = 0;
    // `guard` judges an entry already there, before it is emptied.
    virtual std::uint16_t create(const Path& path, std::uint8_t attr, Guard guard,
                                 std::unique_ptr<BackendFile>& out) = 0;
    virtual std::uint16_t make_dir(const Path& path) = 0;
    virtual std::uint16_t remove_dir(const Path& path) = 0;
    virtual std::uint16_t remove_file(const Path& path, Guard guard) = 0;
    virtual std::uint16_t rename(const Path& from, const Path& to, Guard guard) = 0;
    virtual std::uint16_t set_attributes(const Path& path, std::uint8_t attr) = 0;
    virtual std::optional<std::string> label() = 0;
    virtual std::uint16_t set_label(const std::string& stored) = 0;
    virtual std::uint16_t remove_label() = 0;
    virtual bool in_use() const { return false; }
};

// A backend as a DOS medium, under the rules every medium follows.
std::unique_ptr<Medium> with_dos_rules(std::unique_ptr<Backend> backend);

std::unique_ptr<Backend> make_host_dir_backend(const std::string& host_dir,
                                               std::optional<MediumFormat> format);

}  // namespace pc::media
