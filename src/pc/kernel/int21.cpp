// INT 21h: the DOS functions the installer and its C runtime call.
// Errors as DOS gives them: carry set and AX = the error code.
#include <algorithm>
#include <cstring>

#include "pc/kernel/internal.h"
#include "pc/media/dos_name.h"

namespace pc {

using namespace kernel_detail;

namespace {

namespace err = dos_error;

void ok(Regs& r) {
    r.carry = false;
}

// AX is overwritten with the error code here, so whatever a function had already put in AX is lost
// once it reports an error.
void fail(Regs& r, std::uint16_t code) {
    r.carry = true;
    r.ax = code;
}

// Finishes a call that returns only a status.
void finish(Regs& r, std::uint16_t code) {
    // Code 0 means success and leaves AX alone, so a function that returns a value sets r.ax
    // itself before it returns 0, as install() does with the handle number.
    if (code)
        fail(r, code);
    else
        ok(r);
}

// The length of the path joined() gives, without making it.
std::size_t joined_length(const media::Path& p) {
    // One separator fewer than there are components, and none for the root: DOS and BIN give 1 + 3
    // + 3 = 7, the length of DOS\BIN. Must stay in step with joined(), since the directory length
    // limits are checked with this number.
    std::size_t n = p.empty() ? 0 : p.size() - 1;
    for (const auto& c : p) n += c.size();
    return n;
}

// No drive letter and no leading backslash, the form 47h hands out; the root gives an empty
// string.
std::string joined(const media::Path& p) {
    std::string s;
    for (const auto& c : p) {
        if (!s.empty()) s += '\\';
        s += c;
    }
    return s;
}

// The root is its own parent, so an empty path is returned unchanged instead of stepping before
// its beginning.
media::Path parent_of(const media::Path& p) {
    return media::Path(p.begin(), p.end() - (p.empty() ? 0 : 1));
}

// Drops the error code of medium_of() and gives null when the drive has no medium. The callers
// here use the result unchecked, so they call it only after resolve() has accepted a path on that
// drive.
media::Medium* medium(int drive) {
    media::Medium* m = nullptr;
    medium_of(drive, m);
    return m;
}

// The entry a resolved path names, with the root as a directory.
std::uint16_t stat_path(const Resolved& r, media::Entry& e) {
    // The root has no entry in any directory that could be looked up, so one is made up with
    // nothing but the directory attribute set.
    if (r.path.empty()) {
        e = media::Entry{};
        e.attr = dos_attr::DIRECTORY;
        return 0;
    }
    return medium(r.drive)->stat(r.path, e);
}

// Every failure of the lookup, and a plain file in the directory's place, comes out as the one
// error "path not found".
std::uint16_t existing_directory(const Resolved& r) {
    media::Entry e;
    if (stat_path(r, e) != 0 || !(e.attr & dos_attr::DIRECTORY)) return err::PATH_NOT_FOUND;
    return 0;
}

// ---- handles -----------------------------------------------------------------

int free_handle() {
    auto& h = state().handles;
    for (int i = 0; i < HANDLE_COUNT; ++i)
        if (!h[static_cast<std::size_t>(i)].open) return i;
    return -1;
}

// The open handle in BX, or an error: 6 when it is not open, 21 when it
// belongs to a medium that has since been changed.
std::uint16_t handle_of(const Regs& r, Handle*& out) {
    out = nullptr;
    if (r.bx >= HANDLE_COUNT) return err::INVALID_HANDLE;
    Handle& h = state().handles[r.bx];
    if (!h.open) return err::INVALID_HANDLE;
    // The file test must come first: a device handle keeps drive -1, which would index outside the
    // drive table. Label handles hold no file either, so they stay valid after a change of medium.
    if (h.file && state().drives[static_cast<std::size_t>(h.drive)].generation != h.generation)
        return err::NOT_READY;
    out = &h;
    return 0;
}

// Takes over the handle, puts it in the lowest free slot and returns its number in AX. With a full
// table the file is closed here, because the caller has already given it away.
std::uint16_t install(Handle&& h, Regs& r) {
    int i = free_handle();
    if (i < 0) {
        if (h.file) h.file->close();
        return err::TOO_MANY_OPEN_FILES;
    }
    h.open = true;
    state().handles[static_cast<std::size_t>(i)] = std::move(h);
    r.ax = static_cast<std::uint16_t>(i);
    return 0;
}

// NUL is the one device that opens, and it gets a handle without a file; reading, writing and
// seeking recognise it by that missing file.
std::uint16_t open_device(Device d, std::uint8_t access, Regs& r) {
    if (d != Device::nul)
        return err::ACCESS_DENIED;  // no CON, AUX, PRN, COMn, LPTn, CLOCK$ on this machine
    Handle h;
    h.device = d;
    h.access = access;
    return install(std::move(h), r);
}

// ---- volume labels -----------------------------------------------------------

std::string padded_label(const std::string& stored) {
    std::string s = stored;
    // Labels are kept without their trailing blanks, while FCB patterns are 11 bytes long, so the
    // blanks are put back before the two are compared.
    s.resize(11, ' ');
    return s;
}

// 3Ch with the volume label attribute ends up here. It sets the label at once and returns a handle
// that has no file behind it: reads and writes on it transfer 0 bytes, and closing it just frees
// the slot.
std::uint16_t create_label(Regs& r) {
    if (auto e = check_fault(FaultOp::set_label)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::label, res)) return e;
    media::Medium* m = medium(res.drive);
    if (m->label())
        return err::ACCESS_DENIED;  // DOS makes a second label only after the first is deleted
    // The 11-byte form pads with blanks; cutting the trailing ones stores BACKUP as 6 characters,
    // while blanks inside the label stay.
    std::string stored = media::to_fcb_form(res.path.back());
    while (!stored.empty() && stored.back() == ' ') stored.pop_back();
    if (auto e = m->set_label(stored)) return e;
    Handle h;
    h.label = true;
    h.drive = res.drive;
    h.generation = state().drives[static_cast<std::size_t>(res.drive)].generation;
    return install(std::move(h), r);
}

// 13h: delete through a (possibly extended) FCB. With the volume-label
// attribute it removes the label; otherwise the matching plain files of the
// drive's current directory. AL = 0 when something was deleted, else FFh.
void fcb_delete(Regs& r) {
    const auto* b = static_cast<const std::uint8_t*>(r.ds_dx);
    // The outcome is reported in AL alone; unlike the handle functions, this one does not touch
    // the carry flag.
    auto fcb_fail = [&] { r.set_al(0xFF); };
    if (!b) return fcb_fail();
    std::uint8_t attr = 0;
    // An extended FCB starts with FFh and has its attribute byte at offset 6; skipping 7 bytes
    // leaves b at the drive byte of the ordinary FCB, so the code below handles both kinds alike.
    if (b[0] == 0xFF) {
        attr = b[6];
        b += 7;
    }
    // Drive byte 0 means the current drive, 1 is A: (index 0), 3 is C: (index 2).
    int drive = b[0] == 0 ? state().current_drive : b[0] - 1;
    std::string pattern(reinterpret_cast<const char*>(b + 1), 11);
    // Folded one byte at a time, so that the pattern keeps its exact length of 11.
    for (auto& c : pattern) c = media::to_upper(std::string(1, c))[0];
    media::Medium* m = nullptr;
    if (medium_of(drive, m)) return fcb_fail();

    if (attr & dos_attr::VOLUME_LABEL) {
        auto label = m->label();
        if (!label || !media::fcb_match(pattern, padded_label(*label))) return fcb_fail();
        if (m->remove_label()) return fcb_fail();
        r.set_al(0);
        return;
    }
    const media::Path& dir = state().drives[static_cast<std::size_t>(drive)].cwd;
    // The listing is complete before the first file is removed, so the deletions below do not
    // disturb the loop.
    std::vector<media::Entry> entries;
    if (m->list(dir, entries)) return fcb_fail();
    bool any = false;
    for (const auto& e : entries) {
        if (e.attr & (dos_attr::DIRECTORY | dos_attr::READ_ONLY)) continue;
        // Hidden and system files go only when the FCB asks for them: a hidden file (02h) is
        // skipped with attribute 0, but with attribute 02h the test leaves 0 and the file stays a
        // candidate.
        if ((e.attr & (dos_attr::HIDDEN | dos_attr::SYSTEM)) & ~attr) continue;
        if (!media::fcb_match(pattern, media::to_fcb_form(e.name))) continue;
        // Checked once per matching file, so a pattern that matches three files counts as three
        // unlink calls. An injected error skips just that file.
        if (check_fault(FaultOp::unlink)) continue;
        media::Path p = dir;
        p.push_back(e.name);
        if (m->remove_file(p) == 0) any = true;
    }
    // One deleted file is enough for success, even when others that matched could not be removed.
    r.set_al(any ? 0 : 0xFF);
}

// ---- search ------------------------------------------------------------------

void put16(std::uint8_t* p, std::uint16_t v) {
    // Low byte first, as the PC stores words; writing single bytes also works at the odd offsets
    // of the find record.
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The find record at the DTA. Reserved bytes as DOS lays them out: the drive
// (1 = A), the pattern in 11-byte form, the attribute mask; then our key.
void fill_find_record(const Search& s, std::uint32_t key, const std::string& pattern11,
                      std::uint8_t mask, const media::Entry& e) {
    auto* d = static_cast<std::uint8_t*>(state().dta);
    if (!d) return;
    // Clearing the record also ends the name: it starts at byte 30, at most 12 characters are
    // copied, and so byte 42, the last of the 43, stays 0.
    std::memset(d, 0, FIND_RECORD_BYTES);
    d[0] = static_cast<std::uint8_t>(s.drive + 1);
    std::memcpy(d + 1, pattern11.data(), 11);
    d[12] = mask;
    // Offset 13 is where find_next() reads the key back. As the key travels in the DTA, a program
    // can run several searches at once by giving each its own DTA.
    put32(d + 13, key);
    d[21] = e.attr;
    put16(d + 22, e.time);
    put16(d + 24, e.date);
    put32(d + 26, e.size);
    std::memcpy(d + 30, e.name.c_str(), std::min<std::size_t>(e.name.size(), 12));
}

// The dots of these two names are the name itself and not the start of an extension, so their
// 11-byte forms are written out here.
std::string fcb_form_of(const std::string& name) {
    if (name == ".") return ".          ";
    if (name == "..") return "..         ";
    return media::to_fcb_form(name);
}

std::uint16_t next_result(std::uint32_t key) {
    auto& s = state();
    auto it = s.searches.find(key);
    // The key is gone when the search ran to its end, was pushed out by newer ones, or was dropped
    // after a change of medium; the program sees an ordinary end of the list.
    if (it == s.searches.end()) return err::NO_MORE_FILES;
    Search& srch = it->second;
    if (s.drives[static_cast<std::size_t>(srch.drive)].generation != srch.generation ||
        srch.next >= srch.results.size()) {
        s.searches.erase(it);
        return err::NO_MORE_FILES;
    }
    const auto* d = static_cast<const std::uint8_t*>(s.dta);
    // The pattern and mask exist only in the DTA record, not in Search. They are copied out first
    // because fill_find_record() clears that same record before writing it anew.
    std::string pattern11 =
        d ? std::string(reinterpret_cast<const char*>(d + 1), 11) : std::string(11, '?');
    std::uint8_t mask = d ? d[12] : 0;
    fill_find_record(srch, key, pattern11, mask, srch.results[srch.next++]);
    return 0;
}

// Collects all matches at once and files them under a key; 4Fh then steps through that stored
// list. Files created or deleted between the calls therefore do not change what the search
// returns.
std::uint16_t find_first(Regs& r) {
    if (auto e = check_fault(FaultOp::find)) return e;
    Resolved& res = scratch_path(0);
    auto mask = static_cast<std::uint8_t>(r.cx);
    // A search for the label alone takes a label's name, blanks and all.
    const PathUse use = mask == dos_attr::VOLUME_LABEL ? PathUse::label_pattern : PathUse::pattern;
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), use, res)) return e;
    if (res.device != Device::none) return err::FILE_NOT_FOUND;
    media::Medium* m = medium(res.drive);
    std::string pattern11 = media::to_fcb_form(res.path.back());
    media::Path dir = parent_of(res.path);

    Search srch;
    srch.drive = res.drive;
    srch.generation = state().drives[static_cast<std::size_t>(res.drive)].generation;
    if (mask & dos_attr::VOLUME_LABEL) {
        // the label belongs to the drive, whatever directory the pattern names
        if (auto label = m->label(); label && media::fcb_match(pattern11, padded_label(*label))) {
            media::Entry e;
            e.name = media::from_fcb_form(padded_label(*label));
            e.attr = dos_attr::VOLUME_LABEL;
            srch.results.push_back(e);
        }
    }
    // A mask of exactly the label bit returns the label and nothing else. With further bits set,
    // the label comes first and the directory's entries follow.
    if (mask != dos_attr::VOLUME_LABEL) {
        std::vector<media::Entry> entries;
        if (m->list(dir, entries)) return err::PATH_NOT_FOUND;
        // The root directory has no such entries, so they are added only below it.
        if (!dir.empty()) {
            // subdirectories list "." and ".." first, as DOS has them on disk
            media::Entry dot, dotdot;
            // g++ 12 at -O3 takes the fresh string's inline buffer for uninitialized memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
            dot.name = ".";
            dotdot.name = "..";
#pragma GCC diagnostic pop
            dot.attr = dotdot.attr = dos_attr::DIRECTORY;
            m->dir_time(dir, dot.date, dot.time);
            m->dir_time(parent_of(dir), dotdot.date, dotdot.time);
            entries.insert(entries.begin(), {dot, dotdot});
        }
        const std::uint8_t selective = dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::DIRECTORY;
        for (auto& e : entries) {
            // An entry passes when the mask covers its hidden, system and directory bits. With
            // mask 10h, directories and normal files pass, but a hidden file (02h) does not.
            // Read-only and archive are not tested, so such files are returned whatever the mask.
            if ((e.attr & selective) & ~mask) continue;
            if (!media::fcb_match(pattern11, fcb_form_of(e.name))) continue;
            srch.results.push_back(std::move(e));
        }
    }
    // An empty result ends here, before a key is used up or an older search is pushed out.
    if (srch.results.empty()) return err::FILE_NOT_FOUND;

    auto& s = state();
    // Keys run from 1 to FFFFFFFFh and then start again at 1, leaving out 0.
    std::uint32_t key = s.next_search_key++;
    if (s.next_search_key == 0) s.next_search_key = 1;
    // The map is sorted by key, so its first element is the earliest search until the keys wrap
    // around. With 64 kept, the 65th pushes that one out, and its next 4Fh reports no more files.
    if (s.searches.size() >= MAX_SEARCHES) s.searches.erase(s.searches.begin());  // the oldest
    s.searches[key] = std::move(srch);
    // srch has been moved from, so the first result must come from the stored copy. Its next
    // becomes 1 here, which makes 4Fh go on with the second result.
    Search& kept = s.searches[key];
    fill_find_record(kept, key, pattern11, mask, kept.results[kept.next++]);
    return 0;
}

std::uint16_t find_next() {
    if (auto e = check_fault(FaultOp::find)) return e;
    const auto* d = static_cast<const std::uint8_t*>(state().dta);
    if (!d) return err::NO_MORE_FILES;
    return next_result(get32(d + 13));
}

// ---- the functions -------------------------------------------------------------

std::uint16_t make_directory(Regs& r) {
    if (auto e = check_fault(FaultOp::mkdir)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, res)) return e;
    if (res.device != Device::none) return err::ACCESS_DENIED;
    // the new directory must still fit the 64-byte current directory buffer
    if (joined_length(res.path) >= CWD_BUFFER) return err::PATH_NOT_FOUND;
    return medium(res.drive)->make_dir(res.path);
}

std::uint16_t remove_directory(Regs& r) {
    if (auto e = check_fault(FaultOp::rmdir)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::directory, res)) return e;
    if (res.device != Device::none) return err::ACCESS_DENIED;
    if (res.path.empty()) return err::ACCESS_DENIED;
    const media::Path& cwd = state().drives[static_cast<std::size_t>(res.drive)].cwd;
    // Compares the path with the start of the drive's current directory: with A\B current, A and
    // A\B are refused and A\C is not. The size test comes first so that std::equal does not run
    // past the end of a shorter current directory.
    if (cwd.size() >= res.path.size() && std::equal(res.path.begin(), res.path.end(), cwd.begin()))
        return err::ACCESS_DENIED;  // the current directory or one above it
    return medium(res.drive)->remove_dir(res.path);
}

std::uint16_t create_file(Regs& r) {
    // Handled before the fault check, so making a label counts as a set_label call and not as a
    // create.
    if (r.cx & dos_attr::VOLUME_LABEL) return create_label(r);
    if (auto e = check_fault(FaultOp::create)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, res)) return e;
    if (res.device != Device::none) return open_device(res.device, 2, r);
    // Checked before the medium is asked to create anything, so that a full handle table leaves
    // the disk as it was.
    if (free_handle() < 0) return err::TOO_MANY_OPEN_FILES;
    if (r.cx & dos_attr::DIRECTORY) return err::ACCESS_DENIED;
    Handle h;
    auto attr = static_cast<std::uint8_t>(
        r.cx & (dos_attr::READ_ONLY | dos_attr::HIDDEN | dos_attr::SYSTEM | dos_attr::ARCHIVE));
    if (auto e = medium(res.drive)->create(res.path, attr, h.file)) return e;
    h.drive = res.drive;
    h.generation = state().drives[static_cast<std::size_t>(res.drive)].generation;
    h.access = 2;
    return install(std::move(h), r);
}

std::uint16_t open_file(Regs& r) {
    if (auto e = check_fault(FaultOp::open)) return e;
    // Only the low three bits give the access; the sharing bits above them are ignored, so 42h
    // opens for reading and writing like 02h.
    std::uint8_t access = r.al() & 0x07;
    if (access > 2) return err::INVALID_ACCESS;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, res)) return e;
    if (res.device != Device::none) return open_device(res.device, access, r);
    if (free_handle() < 0) return err::TOO_MANY_OPEN_FILES;
    Handle h;
    // The medium is told only whether writing is wanted. That a write-only handle (1) may not read
    // is enforced later by read_handle(), from the access stored below.
    if (auto e = medium(res.drive)->open(res.path, access != 0, h.file)) return e;
    h.drive = res.drive;
    h.generation = state().drives[static_cast<std::size_t>(res.drive)].generation;
    h.access = access;
    return install(std::move(h), r);
}

std::uint16_t close_handle(Regs& r) {
    if (auto e = check_fault(FaultOp::close)) return e;
    // Does not use handle_of(), which refuses a handle whose medium was changed: such a handle
    // must still be closable, or its slot would stay taken.
    if (r.bx >= HANDLE_COUNT || !state().handles[r.bx].open) return err::INVALID_HANDLE;
    Handle& h = state().handles[r.bx];
    std::uint16_t rc = 0;
    bool stale =
        h.file && state().drives[static_cast<std::size_t>(h.drive)].generation != h.generation;
    if (h.file && !stale) rc = h.file->close();
    // The slot is freed even when closing the file failed; the error is still returned, but the
    // number can be used again.
    h = Handle{};
    return rc;
}

std::uint16_t read_handle(Regs& r) {
    if (auto e = check_fault(FaultOp::read)) return e;
    Handle* h = nullptr;
    if (auto e = handle_of(r, h)) return e;
    if (h->access == 1) return err::ACCESS_DENIED;
    if (!h->file) {
        r.ax = 0;  // devices and labels give end of input at once
        return 0;
    }
    // A null buffer is refused only when bytes are wanted; a read of 0 bytes gets by without one.
    if (r.cx && !r.ds_dx) return err::ACCESS_DENIED;
    std::uint32_t done = 0;
    if (auto e = h->file->read(h->position, r.ds_dx, r.cx, done)) return e;
    // The position moves by what was really read, so after a short read the next one goes on at
    // the right place.
    h->position += done;
    r.ax = static_cast<std::uint16_t>(done);
    return 0;
}

std::uint16_t write_handle(Regs& r) {
    if (auto e = check_fault(FaultOp::write)) return e;
    Handle* h = nullptr;
    if (auto e = handle_of(r, h)) return e;
    if (h->access == 0) return err::ACCESS_DENIED;
    if (!h->file) {
        // A label handle reports 0 bytes written and no error, while NUL reports the full count.
        r.ax = h->label ? 0 : r.cx;  // devices take everything; NUL discards it
        return 0;
    }
    if (r.cx == 0) {
        // DOS: a write of 0 bytes cuts or extends the file to the position
        if (auto e = h->file->truncate(h->position)) return e;
        r.ax = 0;
        return 0;
    }
    if (!r.ds_dx) return err::ACCESS_DENIED;
    std::uint32_t done = 0;
    if (auto e = h->file->write(h->position, r.ds_dx, r.cx, done)) return e;
    h->position += done;
    r.ax = static_cast<std::uint16_t>(done);  // short when the medium filled up; no carry, as DOS
    return 0;
}

// 68h (DOS 3.3): what was written through the handle reaches the disk
// before the call returns.
std::uint16_t commit_handle(Regs& r) {
    if (auto e = check_fault(FaultOp::commit)) return e;
    Handle* h = nullptr;
    if (auto e = handle_of(r, h)) return e;
    if (!h->file) return 0;  // devices and labels hold nothing back
    return h->file->commit();
}

std::uint16_t delete_file(Regs& r) {
    if (auto e = check_fault(FaultOp::unlink)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, res)) return e;
    if (res.device != Device::none) return err::ACCESS_DENIED;
    return medium(res.drive)->remove_file(res.path);
}

std::uint16_t seek_handle(Regs& r) {
    if (auto e = check_fault(FaultOp::lseek)) return e;
    Handle* h = nullptr;
    if (auto e = handle_of(r, h)) return e;
    if (r.al() > 2) return err::INVALID_FUNCTION;
    // CX:DX is one signed 32-bit number: FFFFh:FFF0h means 16 bytes back.
    auto offset = static_cast<std::int32_t>((static_cast<std::uint32_t>(r.cx) << 16) | r.dx);
    std::int64_t base = 0;
    if (r.al() == 1) base = static_cast<std::int64_t>(h->position);
    if (r.al() == 2 && h->file) {
        std::uint64_t size = 0;
        if (auto e = h->file->size(size)) return e;
        base = static_cast<std::int64_t>(size);
    }
    // A handle without a file stays at position 0 whatever offset is asked for.
    std::int64_t pos = h->file ? base + offset : 0;
    // Checked before the position is stored, so a refused seek leaves it unchanged: 200 bytes back
    // from the end of a 100-byte file gives -100 and fails. Positions beyond the end of the file
    // are allowed.
    if (pos < 0 || pos > 0xFFFFFFFFLL) return err::INVALID_FUNCTION;
    h->position = static_cast<std::uint64_t>(pos);
    // The new position goes back in DX:AX: 12345h gives DX = 1 and AX = 2345h.
    r.dx = static_cast<std::uint16_t>(pos >> 16);
    r.ax = static_cast<std::uint16_t>(pos);
    return 0;
}

std::uint16_t file_attributes(Regs& r) {
    if (r.al() > 1) return err::INVALID_FUNCTION;
    if (auto e = check_fault(FaultOp::attributes)) return e;
    Resolved& res = scratch_path(0);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, res)) return e;
    if (res.device != Device::none) return err::ACCESS_DENIED;
    media::Medium* m = medium(res.drive);
    if (r.al() == 0) {
        media::Entry e;
        if (auto rc = m->stat(res.path, e)) return rc;
        r.cx = e.attr;
        r.ax = e.attr;
        return 0;
    }
    // A label or directory bit cannot be given to an existing entry, and the top two bits of the
    // byte are refused as well.
    if (r.cx & (dos_attr::VOLUME_LABEL | dos_attr::DIRECTORY | 0xC0)) return err::ACCESS_DENIED;
    return m->set_attributes(res.path, static_cast<std::uint8_t>(r.cx));
}

// Subfunction 08h tells whether a drive's medium is removable: AX = 0 for yes, 1 for no. The
// drive's kind alone decides, so an empty floppy drive answers too.
void ioctl(Regs& r) {
    if (r.al() != 0x08) return fail(r, err::INVALID_FUNCTION);
    if (auto e = check_fault(FaultOp::ioctl)) return fail(r, e);
    int drive = r.bl() == 0 ? state().current_drive : r.bl() - 1;
    if (drive < 0 || drive >= DRIVE_COUNT) return fail(r, err::INVALID_DRIVE);
    const Drive& d = state().drives[static_cast<std::size_t>(drive)];
    if (!d.kind) return fail(r, err::INVALID_DRIVE);
    switch (*d.kind) {
        case DriveKind::floppy:
            r.ax = 0;
            return ok(r);
        case DriveKind::hdd:
            r.ax = 1;
            return ok(r);
        case DriveKind::net:
            return fail(r, err::INVALID_FUNCTION);  // redirected drives refuse it
    }
}

void current_directory(Regs& r) {
    if (auto e = check_fault(FaultOp::getcwd)) return fail(r, e);
    int drive = r.dl() == 0 ? state().current_drive : r.dl() - 1;
    if (drive < 0 || drive >= DRIVE_COUNT || !state().drives[static_cast<std::size_t>(drive)].kind)
        return fail(r, err::INVALID_DRIVE);
    auto* out = static_cast<char*>(r.ds_si);
    if (!out) return fail(r, err::INVALID_FUNCTION);
    std::string p = joined(state().drives[static_cast<std::size_t>(drive)].cwd);
    // At most 63 characters are kept, so the copy with its NUL stays within the caller's 64 bytes.
    // The root gives just the NUL.
    p.resize(std::min(p.size(), CWD_BUFFER - 1));
    std::memcpy(out, p.c_str(), p.size() + 1);
    r.ax = 0x0100;
    ok(r);
}

std::uint16_t rename_entry(Regs& r) {
    if (auto e = check_fault(FaultOp::rename)) return e;
    // Both paths are needed at the same time, so each has its own record; sharing one would
    // overwrite the old name with the new.
    Resolved& from = scratch_path(0);
    Resolved& to = scratch_path(1);
    if (auto e = resolve(static_cast<const char*>(r.ds_dx), PathUse::file, from)) return e;
    if (auto e = resolve(static_cast<const char*>(r.es_di), PathUse::file, to)) return e;
    if (from.device != Device::none || to.device != Device::none) return err::ACCESS_DENIED;
    // A rename stays within one medium and copies no data, so two different drives are refused.
    if (from.drive != to.drive) return err::NOT_SAME_DEVICE;
    return medium(from.drive)->rename(from.path, to.path);
}

std::uint16_t file_time(Regs& r) {
    bool set = r.al() == 1;
    if (r.al() > 1) return err::INVALID_FUNCTION;
    if (auto e = check_fault(set ? FaultOp::set_time : FaultOp::get_time)) return e;
    Handle* h = nullptr;
    if (auto e = handle_of(r, h)) return e;
    if (!h->file) return err::INVALID_FUNCTION;
    // DX holds the date and CX the time, both when setting here and when returning them below.
    if (set) return h->file->set_time(r.dx, r.cx);
    std::uint16_t date = 0, time = 0;
    if (auto e = h->file->get_time(date, time)) return e;
    r.cx = time;
    r.dx = date;
    return 0;
}

}  // namespace

namespace kernel_detail {

// Both checks come before the assignment, so a failed change keeps the old directory. The length
// limit makes sure that 47h can return the path whole. The current drive stays as it is, even when
// the path names another one.
std::uint16_t change_directory_to(const Resolved& dir) {
    if (auto e = existing_directory(dir)) return e;
    if (joined_length(dir.path) >= CWD_BUFFER) return err::PATH_NOT_FOUND;
    state().drives[static_cast<std::size_t>(dir.drive)].cwd = dir.path;
    return 0;
}

}  // namespace kernel_detail

// Dispatches on AH. Functions that return an error code go through finish(), which turns it into
// carry and AX; fcb_delete(), ioctl() and current_directory() set the registers themselves.
void int21(Regs& r) {
    auto& s = state();
    switch (r.ah()) {
        case 0x13:
            return fcb_delete(r);
        case 0x19:
            r.set_al(static_cast<std::uint8_t>(s.current_drive));
            return ok(r);
        case 0x1A:
            // Only the pointer is kept, so later searches write straight into the program's own
            // memory at this address.
            s.dta = r.ds_dx;
            return ok(r);
        case 0x2F:
            r.es_bx = s.dta;
            return ok(r);
        case 0x30:
            r.set_al(s.version_major);
            r.set_ah(s.version_minor);
            r.bx = 0;
            r.cx = 0;
            return ok(r);
        case 0x39:
            return finish(r, make_directory(r));
        case 0x3A:
            return finish(r, remove_directory(r));
        case 0x3B: {
            if (auto e = check_fault(FaultOp::chdir)) return finish(r, e);
            Resolved& res = scratch_path(0);
            std::uint16_t e = resolve(static_cast<const char*>(r.ds_dx), PathUse::directory, res);
            if (!e && res.device != Device::none) e = err::PATH_NOT_FOUND;
            // Each step runs only if those before it succeeded, so the first error is the one
            // reported.
            if (!e) e = change_directory_to(res);
            return finish(r, e);
        }
        case 0x3C:
            return finish(r, create_file(r));
        case 0x3D:
            return finish(r, open_file(r));
        case 0x3E:
            return finish(r, close_handle(r));
        case 0x3F:
            return finish(r, read_handle(r));
        case 0x40:
            return finish(r, write_handle(r));
        case 0x41:
            return finish(r, delete_file(r));
        case 0x42:
            return finish(r, seek_handle(r));
        case 0x43:
            return finish(r, file_attributes(r));
        case 0x44:
            return ioctl(r);
        case 0x47:
            return current_directory(r);
        case 0x4E:
            return finish(r, find_first(r));
        case 0x4F:
            return finish(r, find_next());
        case 0x56:
            return finish(r, rename_entry(r));
        case 0x57:
            return finish(r, file_time(r));
        case 0x68:
            return finish(r, commit_handle(r));
        default:
            // A function number not listed above fails with carry set, so the program can tell
            // that the call did nothing.
            return fail(r, err::INVALID_FUNCTION);
    }
}

}  // namespace pc
