// The DOS rules every medium follows, whatever holds it: a read-only file is
// not opened for writing, emptied or deleted, and neither is a directory; a
// directory is renamed in place only; a file stops at 4 GiB - 1; a write
// that does not fit writes what fits (the short count DOS gives when a disk
// fills up); a time set through 5701h stays over later writes until the
// handle closes.
#include "pc/media/backend.h"

namespace pc::media {

namespace {

namespace err = pc::dos_error;

constexpr std::uint64_t MAX_FILE = 0xFFFFFFFFu;

std::uint16_t refuse_directory(std::uint8_t attr, bool) {
    return (attr & dos_attr::DIRECTORY) ? err::ACCESS_DENIED : 0;
}

std::uint16_t refuse_unwritable(std::uint8_t attr, bool) {
    return (attr & (dos_attr::DIRECTORY | dos_attr::READ_ONLY)) ? err::ACCESS_DENIED : 0;
}

std::uint16_t refuse_directory_move(std::uint8_t attr, bool same_dir) {
    return (attr & dos_attr::DIRECTORY) && !same_dir ? err::ACCESS_DENIED : 0;
}

class RuledFile final : public File {
  public:
    explicit RuledFile(std::unique_ptr<BackendFile> f) : f_(std::move(f)) {}

    std::uint16_t read(std::uint64_t offset, void* buffer, std::uint32_t count,
                       std::uint32_t& done) override {
        return f_->read(offset, buffer, count, done);
    }

    std::uint16_t write(std::uint64_t offset, const void* buffer, std::uint32_t count,
                        std::uint32_t& done) override {
        done = 0;
        std::uint64_t end = std::min<std::uint64_t>(offset + count, MAX_FILE);
        if (end <= offset) return 0;
        std::uint64_t now = 0, room = 0;
        if (auto e = f_->room(now, room)) return e;
        if (end > now && end > room) end = std::max(room, now);
        if (end <= offset) return 0;
        return f_->write(offset, buffer, static_cast<std::uint32_t>(end - offset), done, keep_);
    }

    std::uint16_t truncate(std::uint64_t size) override {
        size = std::min(size, MAX_FILE);
        std::uint64_t now = 0, room = 0;
        if (auto e = f_->room(now, room)) return e;
        if (size > now && size > room) return 0;  // does not fit: left as it was
        return f_->truncate(size, keep_);
    }

    std::uint16_t size(std::uint64_t& out) override { return f_->size(out); }

    std::uint16_t get_time(std::uint16_t& date, std::uint16_t& time) override {
        return f_->get_time(date, time);
    }

    std::uint16_t set_time(std::uint16_t date, std::uint16_t time) override {
        if (auto e = f_->set_time(date, time)) return e;
        keep_ = KeptTime{true, date, time};
        return 0;
    }

    std::uint16_t commit() override { return f_->commit(); }
    std::uint16_t close() override { return f_->close(keep_); }

  private:
    std::unique_ptr<BackendFile> f_;
    KeptTime keep_;
};

class RuledMedium final : public Medium {
  public:
    explicit RuledMedium(std::unique_ptr<Backend> b) : b_(std::move(b)) {}

    std::uint16_t stat(const Path& path, Entry& out) override { return b_->stat(path, out); }
    std::uint16_t list(const Path& dir, std::vector<Entry>& out) override {
        return b_->list(dir, out);
    }
    std::uint16_t dir_time(const Path& dir, std::uint16_t& date, std::uint16_t& time) override {
        return b_->dir_time(dir, date, time);
    }
    std::uint16_t open(const Path& path, bool writable, std::unique_ptr<File>& out) override {
        std::unique_ptr<BackendFile> f;
        if (auto e = b_->open(path, writable, writable ? refuse_unwritable : refuse_directory, f))
            return e;
        out = std::make_unique<RuledFile>(std::move(f));
        return 0;
    }
    std::uint16_t create(const Path& path, std::uint8_t attr, std::unique_ptr<File>& out) override {
        std::unique_ptr<BackendFile> f;
        // DOS marks every file it creates as one to back up, whatever CX says.
        const auto archived = static_cast<std::uint8_t>(attr | dos_attr::ARCHIVE);
        if (auto e = b_->create(path, archived, refuse_unwritable, f)) return e;
        out = std::make_unique<RuledFile>(std::move(f));
        return 0;
    }
    std::uint16_t make_dir(const Path& path) override { return b_->make_dir(path); }
    std::uint16_t remove_dir(const Path& path) override { return b_->remove_dir(path); }
    std::uint16_t remove_file(const Path& path) override {
        return b_->remove_file(path, refuse_unwritable);
    }
    std::uint16_t rename(const Path& from, const Path& to) override {
        return b_->rename(from, to, refuse_directory_move);
    }
    std::uint16_t set_attributes(const Path& path, std::uint8_t attr) override {
        return b_->set_attributes(path, attr);
    }
    std::optional<std::string> label() override { return b_->label(); }
    std::uint16_t set_label(const std::string& stored) override { return b_->set_label(stored); }
    std::uint16_t remove_label() override { return b_->remove_label(); }
    bool in_use() const override { return b_->in_use(); }

  private:
    std::unique_ptr<Backend> b_;
};

}  // namespace

std::unique_ptr<Medium> with_dos_rules(std::unique_ptr<Backend> backend) {
    return std::make_unique<RuledMedium>(std::move(backend));
}

}  // namespace pc::media
