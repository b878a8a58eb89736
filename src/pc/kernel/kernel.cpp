// Machine controls of the DOS kernel: drives, media, version, current
// directory, faults; and the path parser every INT 21h function goes through.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "pc/kernel/internal.h"
#include "pc/media/archive_set.h"
#include "pc/media/block_device.h"
#include "pc/media/dos_name.h"
#include "pc/media/fat_medium.h"
#include "pc/media/host_calls.h"

namespace pc {

using namespace kernel_detail;

namespace kernel_detail {

namespace {
void open_standard_handles(State& s);
}

void reset_state(State& s) {
    for (auto& h : s.handles) h = Handle{};  // closes the files
    for (auto& d : s.drives) d = Drive{};
    s.current_drive = 0;
    s.version_major = 5;
    s.version_minor = 0;
    s.default_dta.fill(0);
    s.dta = s.default_dta.data();
    s.searches.clear();
    s.next_search_key = 1;
    s.faults.clear();
    s.calls.fill(0);
    s.all_calls = 0;
    s.any_fault.reset();
    s.fired.reset();
    open_standard_handles(s);
}

State& state() {
    static State s;
    static bool ready = (reset_state(s), true);
    (void)ready;
    return s;
}

int drive_index(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

std::uint16_t check_fault(FaultOp op) {
    auto& s = state();
    std::uint64_t n = ++s.calls[static_cast<std::size_t>(op)];
    const std::uint64_t all = ++s.all_calls;
    if (s.any_fault && (all == s.any_fault->at_call ||
                        (s.any_fault->from_then_on && all > s.any_fault->at_call))) {
        const std::uint16_t e = s.any_fault->error;
        s.fired = op;
        if (!s.any_fault->from_then_on) s.any_fault.reset();
        return e;
    }
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->op == op && it->at_call == n) {
            std::uint16_t e = it->error;
            s.fired = op;
            s.faults.erase(it);
            return e;
        }
    }
    return 0;
}

std::uint16_t medium_of(int drive, media::Medium*& out) {
    out = nullptr;
    if (drive < 0 || drive >= DRIVE_COUNT) return dos_error::INVALID_DRIVE;
    Drive& d = state().drives[static_cast<std::size_t>(drive)];
    if (!d.kind) return dos_error::INVALID_DRIVE;
    if (!d.medium) {
        if (*d.kind == DriveKind::floppy) {
            if (!d.inserted) return dos_error::NOT_READY;
            d.medium = media::make_medium(d.media[*d.inserted], d.format, true);
        } else {
            d.medium = media::make_medium(d.host_dir, d.capacity, false);
        }
    }
    out = d.medium.get();
    return 0;
}

namespace {

// What a handle holds once its medium is gone: the kernel answers such a
// handle with 21 before it gets here. Dropping the real file closes an
// image, and its lock, at once, so the diskette can go in again.
class GoneFile final : public media::File {
  public:
    std::uint16_t read(std::uint64_t, void*, std::uint32_t, std::uint32_t& done) override {
        return gone(done);
    }
    std::uint16_t write(std::uint64_t, const void*, std::uint32_t, std::uint32_t& done) override {
        return gone(done);
    }
    std::uint16_t truncate(std::uint64_t) override { return dos_error::NOT_READY; }
    std::uint16_t size(std::uint64_t&) override { return dos_error::NOT_READY; }
    std::uint16_t get_time(std::uint16_t&, std::uint16_t&) override { return dos_error::NOT_READY; }
    std::uint16_t set_time(std::uint16_t, std::uint16_t) override { return dos_error::NOT_READY; }
    std::uint16_t commit() override { return dos_error::NOT_READY; }
    std::uint16_t close() override { return 0; }

  private:
    static std::uint16_t gone(std::uint32_t& done) {
        done = 0;
        return dos_error::NOT_READY;
    }
};

}  // namespace

void medium_changed(int drive) {
    auto& s = state();
    Drive& d = s.drives[static_cast<std::size_t>(drive)];
    for (auto& h : s.handles)
        if (h.open && h.file && h.drive == drive) h.file = std::make_unique<GoneFile>();
    d.medium.reset();
    d.cwd.clear();
    ++d.generation;
    std::erase_if(s.searches, [&](const auto& kv) { return kv.second.drive == drive; });
}

namespace {

// A volume label in 8.3 form: the characters of a file name and blanks, a
// part that is all blanks too, upper case.
std::optional<std::string> label_name(std::string_view name, bool wildcards) {
    auto dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    if (base.find_first_not_of(' ') == std::string_view::npos) return std::nullopt;
    for (std::string_view part : {base, ext}) {
        for (unsigned char c : part) {
            if (!media::is_name_char(c) && c != ' ' && !(wildcards && (c == '*' || c == '?')))
                return std::nullopt;
        }
    }
    std::string out = media::to_upper(base);
    if (!ext.empty()) {
        out += '.';
        out += media::to_upper(ext);
    }
    return out;
}

}  // namespace

std::uint16_t resolve(const char* dos_path, PathUse use, Resolved& out) {
    auto& s = state();
    // Cleared, not replaced: the path keeps its room from the last call, so a
    // resolution allocates nothing once the scratch records have grown.
    out.drive = 0;
    out.path.clear();
    out.device = Device::none;
    if (!dos_path) return dos_error::PATH_NOT_FOUND;
    const void* end = std::memchr(dos_path, '\0', MAX_PATH_CHARS + 1);
    if (!end) return dos_error::PATH_NOT_FOUND;  // longer than DOS takes
    std::string_view rest(dos_path,
                          static_cast<std::size_t>(static_cast<const char*>(end) - dos_path));
    if (rest.empty()) return dos_error::PATH_NOT_FOUND;
    for (unsigned char c : rest)
        if (c < 0x20 || c == '/' || c == 0x7F) return dos_error::PATH_NOT_FOUND;

    int drive = s.current_drive;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = drive_index(rest[0]);
        if (drive < 0) return dos_error::INVALID_DRIVE;
        rest.remove_prefix(2);
    }
    media::Medium* m = nullptr;
    if (auto e = medium_of(drive, m)) return e;
    out.drive = drive;

    if (!rest.empty() && rest.front() == '\\') {
        rest.remove_prefix(1);
    } else {
        const media::Path& cwd = s.drives[static_cast<std::size_t>(drive)].cwd;
        out.path.assign(cwd.begin(), cwd.end());
    }
    if (rest.empty()) {
        // "C:" or "C:\": the directory itself
        return use == PathUse::directory ? 0 : dos_error::PATH_NOT_FOUND;
    }
    // one trailing backslash names the directory ("C:\SUB\"); a file's path ends in its name
    bool trailing = rest.back() == '\\';
    if (trailing && use == PathUse::file) return dos_error::PATH_NOT_FOUND;
    if (trailing) rest.remove_suffix(1);

    for (std::size_t start = 0;;) {
        const std::size_t bs = rest.find('\\', start);
        const bool last = bs == std::string_view::npos;
        const std::string_view c = rest.substr(start, last ? std::string_view::npos : bs - start);
        const bool last_name = last && !trailing;
        if (c.empty()) return dos_error::PATH_NOT_FOUND;
        if (c == "." || c == "..") {
            if (last_name && use == PathUse::file) return dos_error::PATH_NOT_FOUND;
            if (c == "..") {
                if (out.path.empty()) return dos_error::PATH_NOT_FOUND;  // above the root, as DOS
                out.path.pop_back();
            }
        } else {
            const bool label =
                last_name && (use == PathUse::label || use == PathUse::label_pattern);
            auto canon = label ? label_name(c, use == PathUse::label_pattern)
                               : media::canonical_name(c, last_name && use == PathUse::pattern);
            if (!canon) return dos_error::PATH_NOT_FOUND;
            if (!label && media::is_device_name(*canon)) {
                if (!last_name) return dos_error::PATH_NOT_FOUND;
                out.device = media::is_nul_device(*canon) ? Device::nul : Device::con;
            }
            out.path.push_back(std::move(*canon));
        }
        if (last) break;
        start = bs + 1;
    }
    if (use != PathUse::directory && out.path.empty()) return dos_error::PATH_NOT_FOUND;
    return 0;
}

Resolved& scratch_path(int which) {
    static Resolved slots[2];
    return slots[which];
}

namespace {

Drive& drive_at(char letter) {
    int i = drive_index(letter);
    if (i < 0) throw std::invalid_argument(std::string("invalid drive letter: ") + letter);
    return state().drives[static_cast<std::size_t>(i)];
}

void require_source(DriveKind kind, const std::string& host_dir) {
    if (auto problem = media::source_problem(kind, {host_dir}, false))
        throw std::invalid_argument(*problem);
}

void open_standard_handles(State& s) {
    auto& h = s.handles;
    const Device devs[5] = {Device::con, Device::con, Device::con, Device::aux, Device::prn};
    for (int i = 0; i < 5; ++i) {
        h[static_cast<std::size_t>(i)] = Handle{};
        h[static_cast<std::size_t>(i)].open = true;
        h[static_cast<std::size_t>(i)].device = devs[i];
    }
}

bool host_exists(const std::string& path) {
    struct stat st {};
    media::note_host_call();
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

}  // namespace kernel_detail

void machine_reset() {
    reset_state(state());
}

namespace {

// A fresh record of the kind for the letter; its generation goes on counting,
// so handles and searches on what the letter held before see the change.
Drive& remap_drive(char letter, DriveKind kind) {
    Drive& d = drive_at(letter);
    const unsigned gen = d.generation;
    d = Drive{};
    d.kind = kind;
    d.generation = gen;
    return d;
}

// The medium goes in at once, so that an image is opened and locked while it
// is inserted, not from its first use on.
void insert_now(int drive) {
    medium_changed(drive);
    media::Medium* m = nullptr;
    medium_of(drive, m);
}

// A decimal number one up, however long: "9" -> "10", "0099" -> "0100".
std::string next_decimal(std::string n) {
    for (std::size_t k = n.size(); k-- > 0;) {
        if (n[k] != '9') {
            ++n[k];
            return n;
        }
        n[k] = '0';
    }
    return "1" + n;
}

// A new medium is named after the first: "disk1" counts on from 1 ("disk2"),
// "disk" gets "disk-2", "disk-3", ...; an image keeps its extension
// ("disk1.img" gives "disk2.img"). The number is text, so no length overflows.
struct NewMediumName {
    std::string stem, first_number, suffix;
    bool image = false;
};

NewMediumName new_medium_name(std::string first) {
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    // after a member of a zipped set, a new image beside the archive, which is never written
    if (std::string archive, member; media::split_member_path(first, archive, member))
        first = archive.substr(0, archive.rfind('/') + 1) + member.substr(member.rfind('/') + 1);
    const std::size_t slash = first.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    NewMediumName out;
    out.image = media::is_image_source(first, true);
    if (out.image) {
        std::size_t dot = first.rfind('.');
        if (dot != std::string::npos && dot > base) {
            out.suffix = first.substr(dot);
            first.resize(dot);
        }
    }
    std::size_t digits = first.size();
    while (digits > base && std::isdigit(static_cast<unsigned char>(first[digits - 1]))) --digits;
    if (digits < first.size()) {
        out.stem = first.substr(0, digits);
        out.first_number = next_decimal(first.substr(digits));
    } else {
        out.stem = std::move(first);
        out.stem.push_back('-');
        out.first_number.assign(1, '2');
    }
    return out;
}

}  // namespace

void map_floppy(char letter, const std::vector<std::string>& media, MediumFormat format) {
    if (media.empty()) throw std::invalid_argument(std::string("no media for drive ") + letter);
    Drive& d = remap_drive(letter, DriveKind::floppy);
    d.media = media;
    d.listed = std::set<std::string>(media.begin(), media.end());
    d.inserted = 0;
    d.format = format;
    insert_now(drive_index(letter));
}

void map_hdd(char letter, const std::string& host_dir, std::optional<std::uint64_t> capacity) {
    require_source(DriveKind::hdd, host_dir);
    Drive& d = remap_drive(letter, DriveKind::hdd);
    d.host_dir = host_dir;
    if (capacity) d.capacity = MediumFormat{*capacity, HDD_CLUSTER_BYTES, 0};
    // opened now, so that an image is locked from the launch on, not from its first use
    insert_now(drive_index(letter));
}

void map_net(char letter, const std::string& host_dir) {
    require_source(DriveKind::net, host_dir);
    Drive& d = remap_drive(letter, DriveKind::net);
    d.host_dir = host_dir;
    medium_changed(drive_index(letter));
}

void set_drive_capacity(char letter, MediumFormat format) {
    Drive& d = drive_at(letter);
    if (!d.kind) throw std::invalid_argument(std::string("drive not mapped: ") + letter);
    if (*d.kind == DriveKind::floppy)
        d.format = format;
    else
        d.capacity = format;
    d.medium.reset();  // counts with the new size from the next access on
}

std::optional<DriveKind> drive_kind(char letter) {
    int i = drive_index(letter);
    if (i < 0) return std::nullopt;
    return state().drives[static_cast<std::size_t>(i)].kind;
}

std::vector<char> floppy_drives() {
    std::vector<char> out;
    for (int i = 0; i < DRIVE_COUNT; ++i)
        if (state().drives[static_cast<std::size_t>(i)].kind == DriveKind::floppy)
            out.push_back(static_cast<char>('A' + i));
    return out;
}

std::string drive_host_dir(char letter) {
    int i = drive_index(letter);
    if (i < 0) return {};
    const Drive& d = state().drives[static_cast<std::size_t>(i)];
    if (!d.kind) return {};
    if (*d.kind != DriveKind::floppy) return d.host_dir;
    return d.inserted ? d.media[*d.inserted] : std::string{};
}

const std::vector<std::string>& media_list(char letter) {
    static const std::vector<std::string> none;
    int i = drive_index(letter);
    if (i < 0) return none;
    return state().drives[static_cast<std::size_t>(i)].media;
}

std::optional<std::size_t> inserted_medium(char letter) {
    int i = drive_index(letter);
    if (i < 0) return std::nullopt;
    return state().drives[static_cast<std::size_t>(i)].inserted;
}

bool insert_medium(char letter, std::size_t index) {
    int i = drive_index(letter);
    if (i < 0) return false;
    Drive& d = state().drives[static_cast<std::size_t>(i)];
    if (d.kind != DriveKind::floppy || index >= d.media.size()) return false;
    d.inserted = index;
    insert_now(i);
    return true;
}

std::optional<std::string> medium_label(char letter, std::size_t index) {
    const int i = drive_index(letter);
    if (i < 0) return std::nullopt;
    const Drive& d = state().drives[static_cast<std::size_t>(i)];
    if (d.kind != DriveKind::floppy || index >= d.media.size()) return std::nullopt;
    // The inserted one through its own medium (an image is locked by it), the others read aside.
    if (d.inserted == index && d.medium) return d.medium->label();
    return media::peek_label(d.media[index], true);
}

std::string insert_new_medium(char letter) {
    int i = drive_index(letter);
    if (i < 0) return {};
    Drive& d = state().drives[static_cast<std::size_t>(i)];
    if (d.kind != DriveKind::floppy || d.media.empty()) return {};
    // A real drive holds whatever diskette is put in it: nothing is made
    // beside a device (a name beside /dev/sdb would be a file among devices).
    if (media::is_block_device(d.media.front())) return {};

    const NewMediumName name = new_medium_name(d.media.front());
    // The search goes on from the last name handed out, so thousands of new
    // media cost one look each, not one per medium made before.
    std::string number = d.next_number.empty() ? name.first_number : d.next_number;
    for (;; number = next_decimal(number)) {
        std::string candidate = name.stem + number + name.suffix;
        if (d.listed.count(candidate) || host_exists(candidate)) continue;
        // made now, so that nothing else takes the name
        if (name.image) {
            int e = media::create_blank_image(candidate, d.format);
            if (e == EEXIST) continue;
            // a missing or read-only parent: a blank medium, written when first changed
        } else if (media::note_host_call(), ::mkdir(candidate.c_str(), 0777) != 0) {
            if (errno == EEXIST) continue;
            // parent missing or not writable: leave it to be made on the first write
        }
        d.next_number = next_decimal(number);
        d.media.push_back(candidate);
        d.listed.insert(candidate);
        d.inserted = d.media.size() - 1;
        insert_now(i);
        return candidate;
    }
}

void eject_medium(char letter) {
    int i = drive_index(letter);
    if (i < 0) return;
    Drive& d = state().drives[static_cast<std::size_t>(i)];
    if (d.kind != DriveKind::floppy) return;
    d.inserted.reset();
    medium_changed(i);  // closes an image, which drops its lock
}

bool medium_in_use(char letter) {
    const int i = drive_index(letter);
    if (i < 0) return false;
    const Drive& d = state().drives[static_cast<std::size_t>(i)];
    return d.medium && d.medium->in_use();
}

void set_dos_version(std::uint8_t major, std::uint8_t minor) {
    state().version_major = major;
    state().version_minor = minor;
}

std::uint16_t set_current_directory(const std::string& dos_path) {
    Resolved r;
    if (auto e = resolve(dos_path.c_str(), PathUse::directory, r)) return e;
    if (r.device != Device::none) return dos_error::PATH_NOT_FOUND;
    if (auto e = change_directory_to(r)) return e;
    state().current_drive = r.drive;
    return 0;
}

void inject_fault(FaultOp op, int nth, std::uint16_t dos_error) {
    if (nth < 1) return;
    auto& s = state();
    s.faults.push_back(
        {op, s.calls[static_cast<std::size_t>(op)] + static_cast<std::uint64_t>(nth), dos_error});
}

void inject_fault_any(std::uint64_t nth, std::uint16_t dos_error, bool from_then_on) {
    if (nth < 1) return;
    auto& s = state();
    s.any_fault = State::AnyFault{s.all_calls + nth, dos_error, from_then_on};
    s.fired.reset();
}

std::optional<FaultOp> last_fault() {
    return state().fired;
}

std::uint64_t fault_op_calls() {
    return state().all_calls;
}

void clear_faults() {
    state().faults.clear();
    state().any_fault.reset();
}

}  // namespace pc
