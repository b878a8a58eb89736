// Archives read through libarchive, streaming from the first entry on each
// time: sets are a few diskettes, and nothing is kept open between reads.
#include "pc/media/archive_set.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "pc/media/host_calls.h"

namespace pc::media {

namespace {

// Lists and reads diskette images held in archives, with libarchive doing the unpacking. A path is
// split by testing its leading parts on the host until one is a regular file that opens as an
// archive. Listing and reading then each run their own Reader forward over the entries, so no
// position or handle outlives a call. A member's bytes land in the caller's vector, which a
// write-protected store can take over and serve as an image. Listing and reading report failure as
// false, with the reason in `why`.
constexpr std::uint16_t WRITE_PROTECTED = 19;
constexpr std::uint16_t READ_FAULT = 30;

// Owns one libarchive handle for one forward pass: open, then next, then read_data for the entry
// next stopped at. There is no way back to an earlier entry, so a second look needs a new Reader.
struct Reader {
    archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
    bool open(const std::string& path) {
        // only archives of files: no raw streams, no text formats a stray file could pass for
        archive_read_support_filter_gzip(a);
        archive_read_support_filter_bzip2(a);
        archive_read_support_filter_xz(a);
        archive_read_support_filter_lzma(a);
        archive_read_support_filter_zstd(a);
        archive_read_support_filter_compress(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        archive_read_support_format_lha(a);
        archive_read_support_format_cab(a);
        note_host_call();
        return archive_read_open_filename(a, path.c_str(), 64 * 1024) == ARCHIVE_OK;
    }
    // ARCHIVE_OK with `e` at the next entry, ARCHIVE_EOF at the end, else an error
    int next(archive_entry*& e) {
        note_host_call();
        int r = archive_read_next_header(a, &e);
        // A warning still delivers a usable entry, so it counts as success; callers need to tell
        // apart just OK, EOF and failure.
        return r == ARCHIVE_WARN ? ARCHIVE_OK : r;
    }
    // 1 when `out` holds the entry's data, 0 when it is larger than `limit`, -1 on an error
    int read_data(std::vector<std::uint8_t>& out, std::uint64_t limit) {
        out.clear();
        std::uint8_t buf[64 * 1024];
        for (;;) {
            note_host_call();
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n < 0) return -1;
            if (n == 0) return 1;
            // Tested before the append, so `out` never outgrows `limit`: with 8 MiB, 128 full
            // buffers of 64 KiB fit exactly and one byte more gives 0. After 0 or -1 `out` holds a
            // partial member.
            if (out.size() + static_cast<std::size_t>(n) > limit) return 0;
            out.insert(out.end(), buf, buf + n);
        }
    }
    std::string error() const {
        const char* e = archive_error_string(a);
        // libarchive has no message when it recorded no error, and building a string from null
        // would be undefined.
        return e ? e : "unreadable";
    }
};

class ReadOnlyStore final : public ImageStore {
  public:
    explicit ReadOnlyStore(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint16_t read(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Written as a subtraction because offset + count could wrap. The first test keeps the
        // subtraction from going below zero: of 512 bytes, offset 500 with count 12 passes, count
        // 13 gives 30.
        if (offset > bytes_.size() || count > bytes_.size() - offset) return READ_FAULT;
        std::memcpy(buffer, bytes_.data() + offset, count);
        return 0;
    }
    std::uint16_t write(std::uint64_t, const void*, std::size_t) override {
        return WRITE_PROTECTED;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    bool writable() const override { return false; }
    std::uint16_t extend(std::uint64_t bytes) override {
        // A size already covered needs no growth and succeeds; growing would be a write.
        return bytes <= bytes_.size() ? 0 : WRITE_PROTECTED;
    }
    std::uint16_t flush() override { return 0; }

  private:
    std::vector<std::uint8_t> bytes_;
};

bool is_regular(archive_entry* e) {
    return archive_entry_filetype(e) == AE_IFREG;
}

// An entry that records no size passes here, and read_data's limit then stops it while unpacking.
bool too_large(archive_entry* e) {
    return archive_entry_size_is_set(e) &&
           static_cast<std::uint64_t>(archive_entry_size(e)) > ARCHIVE_MEMBER_LIMIT;
}

}  // namespace

bool is_archive(const std::string& host_path) {
    Reader r;
    archive_entry* e = nullptr;
    return r.open(host_path) && r.next(e) == ARCHIVE_OK;
}

bool archive_image_members(
    const std::string& host_path,
    const std::function<bool(const std::string&, const std::vector<std::uint8_t>&)>& is_image,
    std::vector<std::string>& out, std::string& why) {
    out.clear();
    Reader r;
    if (!r.open(host_path)) {
        why = "cannot be read as an archive (" + r.error() + ")";
        return false;
    }
    archive_entry* e = nullptr;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        int s = r.next(e);
        if (s == ARCHIVE_EOF) break;
        if (s != ARCHIVE_OK) {
            why = "broken archive (" + r.error() + ")";
            return false;
        }
        // Skipping needs no read: the next header call moves past whatever data was left.
        if (!is_regular(e) || too_large(e)) continue;
        const char* name = archive_entry_pathname(e);
        if (!name || !*name) continue;
        // one larger than it said holds no diskette either
        int got = r.read_data(bytes, ARCHIVE_MEMBER_LIMIT);
        if (got < 0) {
            why = std::string("member ") + name + " cannot be read (" + r.error() + ")";
            return false;
        }
        if (got == 0) continue;
        // The name belongs to the entry and lasts until the next header is read, so the list takes
        // a copy.
        if (is_image(name, bytes)) out.emplace_back(name);
    }
    std::sort(out.begin(), out.end());
    // An archive may hold the same name twice; unique drops just neighbours, hence the sort first.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

bool read_archive_member(const std::string& host_path, const std::string& member,
                         std::vector<std::uint8_t>& out, std::string& why) {
    Reader r;
    if (!r.open(host_path)) {
        why = "cannot be read as an archive (" + r.error() + ")";
        return false;
    }
    archive_entry* e = nullptr;
    for (;;) {
        int s = r.next(e);
        if (s != ARCHIVE_OK) {
            // Reaching the end is a failure here, unlike in the listing: the name was not found.
            why = s == ARCHIVE_EOF ? "no member " + member : "broken archive (" + r.error() + ")";
            return false;
        }
        const char* name = archive_entry_pathname(e);
        // Names must match exactly, case and directories included, as the listing returned them.
        // Of several regular entries with one name, the first is taken.
        if (!name || member != name || !is_regular(e)) continue;
        if (too_large(e) || r.read_data(out, ARCHIVE_MEMBER_LIMIT) != 1) {
            why = "member " + member + " cannot be read (" + r.error() + ")";
            return false;
        }
        return true;
    }
}

bool split_member_path(const std::string& host_path, std::string& archive, std::string& member) {
    // Starts at 1 so that a leading slash does not yield an empty head. "/d/set.zip/a/disk1.img"
    // tries "/d", a directory, then "/d/set.zip", and leaves "a/disk1.img" as the member.
    for (std::size_t slash = host_path.find('/', 1); slash != std::string::npos;
         slash = host_path.find('/', slash + 1)) {
        std::string head = host_path.substr(0, slash);
        struct stat st {};
        note_host_call();
        if (::stat(head.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode) || slash + 1 >= host_path.size() || !is_archive(head))
            return false;
        // Both outputs stay untouched unless the split succeeds. `host_path` is read again below,
        // so it must not be the same string as `archive`.
        archive = std::move(head);
        member = host_path.substr(slash + 1);
        return true;
    }
    return false;
}

std::string member_path(const std::string& archive, const std::string& member) {
    return archive + "/" + member;
}

std::unique_ptr<ImageStore> make_read_only_store(std::vector<std::uint8_t> bytes) {
    return std::make_unique<ReadOnlyStore>(std::move(bytes));
}

}  // namespace pc::media
