// Handles and file calls on INT 21h. Handles are untranslated unless opened
// with OPEN_TEXT; a text handle turns CR LF into LF on reading (a lone CR
// stays), stops at a Ctrl-Z, and writes LF as CR LF.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "pc/crt/crt.h"
#include "pc/crt/internal.h"
#include "pc/media/dos_name.h"
#include "pc/regs.h"

namespace crt {

namespace {

constexpr std::uint16_t DOS_FILE_NOT_FOUND = 2;
constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
// One DOS call moves at most this much; CX is 16 bits.
constexpr unsigned CHUNK = 0x8000;
using detail::HandleInfo;
using detail::NO_BYTE;
using detail::state;

HandleInfo* info_of(int handle) {
    if (handle < 0 || handle >= static_cast<int>(std::size(state.handles))) return nullptr;
    return &state.handles[handle];
}

int fail_with(std::uint16_t dos_code) {
    error_number = detail::errno_from_dos(dos_code);
    return -1;
}

bool dos(pc::Regs& r) {
    pc::int21(r);
    return !r.carry;
}

// 3Dh: AX = handle, or the DOS error.
bool dos_open(const char* path, int access, std::uint16_t& result) {
    pc::Regs r;
    r.ax = static_cast<std::uint16_t>(0x3D00 | (access & 3));
    r.ds_dx = const_cast<char*>(path);
    bool ok = dos(r);
    result = r.ax;
    return ok;
}

// 3Ch: creates, or truncates an existing file; the handle is read/write.
bool dos_create(const char* path, int perm, std::uint16_t& result) {
    pc::Regs r;
    r.ax = 0x3C00;
    r.cx = (perm & PERM_WRITE) ? 0 : ATTR_READ_ONLY;
    r.ds_dx = const_cast<char*>(path);
    bool ok = dos(r);
    result = r.ax;
    return ok;
}

// 4300h: the attributes, or the DOS error.
bool dos_attributes(const char* path, std::uint16_t& result) {
    pc::Regs r;
    r.ax = 0x4300;
    r.ds_dx = const_cast<char*>(path);
    bool ok = dos(r);
    result = ok ? r.cx : r.ax;
    return ok;
}

// 3Fh / 40h for one chunk: bytes moved, or -1 with error_number set.
int dos_transfer(std::uint8_t function, int handle, void* buffer, unsigned count) {
    pc::Regs r;
    r.set_ah(function);
    r.bx = static_cast<std::uint16_t>(handle);
    r.cx = static_cast<std::uint16_t>(count);
    r.ds_dx = buffer;
    if (!dos(r)) return fail_with(r.ax);
    return std::min<int>(r.ax, static_cast<int>(count));
}

long dos_seek(int handle, long offset, int whence) {
    pc::Regs r;
    r.ax = static_cast<std::uint16_t>(0x4200 | (whence & 3));
    r.bx = static_cast<std::uint16_t>(handle);
    auto u = static_cast<std::uint32_t>(offset);
    r.cx = static_cast<std::uint16_t>(u >> 16);
    r.dx = static_cast<std::uint16_t>(u & 0xFFFF);
    if (!dos(r)) return fail_with(r.ax);
    return static_cast<long>((static_cast<std::uint32_t>(r.dx) << 16) | r.ax);
}

int dos_path_call(std::uint16_t ax, const char* path) {
    if (!path) return fail_with(DOS_FILE_NOT_FOUND);
    pc::Regs r;
    r.ax = ax;
    r.ds_dx = const_cast<char*>(path);
    if (!dos(r)) return fail_with(r.ax);
    return 0;
}

int register_handle(std::uint16_t handle, int flags) {
    HandleInfo* h = info_of(handle);
    if (!h) {  // a kernel handle beyond our table cannot be tracked: give it back
        pc::Regs r;
        r.ax = 0x3E00;
        r.bx = handle;
        pc::int21(r);
        return fail_with(4);
    }
    *h = HandleInfo{};
    h->open = true;
    h->text = (flags & OPEN_TEXT) != 0 && (flags & OPEN_BINARY) == 0;
    h->append = (flags & OPEN_APPEND) != 0;
    return handle;
}

// Raw bytes of a text handle: the held byte first.
int raw_read(int handle, HandleInfo& h, char* out, unsigned count) {
    int got = 0;
    if (h.held != NO_BYTE && count > 0) {
        out[got++] = static_cast<char>(h.held);
        h.held = NO_BYTE;
        --count;
    }
    if (count == 0) return got;
    int n = dos_transfer(0x3F, handle, out + got, count);
    if (n < 0) return got > 0 ? got : -1;
    return got + n;
}

int text_read(int handle, HandleInfo& h, char* out, unsigned count) {
    if (h.at_ctrl_z) return 0;
    while (true) {
        int n = raw_read(handle, h, out, count);
        if (n <= 0) return n;
        int kept = 0;
        for (int i = 0; i < n; ++i) {
            char c = out[i];
            if (c == '\x1A') {
                h.at_ctrl_z = true;
                return kept;
            }
            if (c == '\r') {
                if (i + 1 < n) {
                    if (out[i + 1] == '\n') continue;  // the LF that follows is kept
                } else {
                    // A CR ends this read: look at the next byte to know what it is.
                    char next;
                    int m = dos_transfer(0x3F, handle, &next, 1);
                    if (m == 1 && next == '\n') {
                        out[kept++] = '\n';
                        return kept;
                    }
                    if (m == 1) h.held = static_cast<unsigned char>(next);
                }
            }
            out[kept++] = c;
        }
        // Only a CR LF pair that was split in two can leave nothing; read on.
        if (kept > 0) return kept;
    }
}

// Writes every byte unless the medium fills (short count) or DOS fails.
// Returns the bytes written; -1 (error_number set) only when none were.
int raw_write(int handle, const char* data, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        unsigned ask = std::min(count - done, CHUNK);
        int n = dos_transfer(0x40, handle, const_cast<char*>(data + done), ask);
        if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
        if (n == 0) {  // DOS's way of saying the disk is full
            if (done == 0) {
                error_number = E_NOSPC;
                return -1;
            }
            break;
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int text_write(int handle, const char* data, unsigned count) {
    char out[2 * 512];
    unsigned done = 0;  // source bytes on the disk
    while (done < count) {
        unsigned take = std::min(count - done, 512u);
        unsigned n = 0;
        for (unsigned i = 0; i < take; ++i) {
            if (data[done + i] == '\n') out[n++] = '\r';
            out[n++] = data[done + i];
        }
        int w = raw_write(handle, out, n);
        if (w < 0) return done > 0 ? static_cast<int>(done) : -1;
        if (static_cast<unsigned>(w) == n) {
            done += take;
            continue;
        }
        // A short write: count the source bytes that reached the disk whole.
        // A line end whose CR went out without its LF counts as not written.
        const char* chunk = data + done;
        unsigned disk = 0;
        for (unsigned i = 0; i < take; ++i) {
            unsigned len = chunk[i] == '\n' ? 2 : 1;
            if (disk + len > static_cast<unsigned>(w)) break;
            disk += len;
            ++done;
        }
        break;
    }
    return static_cast<int>(done);
}

}  // namespace

int detail::errno_from_dos(std::uint16_t code) {
    switch (code) {
        case 2:
        case 3:
            return E_NOENT;
        case 4:
            return E_MFILE;
        case 5:
            return E_ACCES;
        case 6:
            return E_BADF;
        case 80:
            return E_EXIST;
        default:
            return E_INVAL;
    }
}

namespace {

// Whether the last component of a DOS path is a device name (NUL, CON, ...),
// which 4300h refuses where 3Ch opens the device.
bool names_device(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == ':') name = p + 1;
    return pc::media::is_device_name(name);
}

}  // namespace

int open(const char* path, int flags, int perm) {
    if (!path) return fail_with(DOS_FILE_NOT_FOUND);
    int access = flags & 3;
    if (access == 3) {
        error_number = E_INVAL;
        return -1;
    }
    std::uint16_t result = 0;
    bool create = (flags & OPEN_CREATE) != 0;
    if (create && (flags & OPEN_EXCL)) {
        if (dos_attributes(path, result)) {
            error_number = E_EXIST;
            return -1;
        }
        if (result != DOS_FILE_NOT_FOUND) return fail_with(result);
        if (!dos_create(path, perm, result)) return fail_with(result);
        return register_handle(result, flags);
    }
    if (flags & OPEN_TRUNC) {
        if (create && (perm & PERM_WRITE) && !names_device(path)) {
            // 3Ch gets the same attribute whether the file is there or not,
            // and answers every error the probe below would: no probe.
            if (!dos_create(path, perm, result)) return fail_with(result);
            return register_handle(result, flags);
        }
        // 3Ch truncates. Without OPEN_CREATE the file has to be there already;
        // the permission is for a new file only, as 3Ch would also set it on an old one.
        bool exists = dos_attributes(path, result);
        if (!exists && (!create || result != DOS_FILE_NOT_FOUND)) return fail_with(result);
        if (!dos_create(path, exists ? PERM_READ | PERM_WRITE : perm, result))
            return fail_with(result);
        return register_handle(result, flags);
    }
    if (dos_open(path, access, result)) return register_handle(result, flags);
    if (!create || result != DOS_FILE_NOT_FOUND) return fail_with(result);
    if (!dos_create(path, perm, result)) return fail_with(result);
    return register_handle(result, flags);
}

int creat(const char* path, int perm) {
    return open(path, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNC, perm);
}

int read(int handle, void* buffer, unsigned count) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) {
        error_number = E_BADF;
        return -1;
    }
    if (!buffer) {
        error_number = E_INVAL;
        return -1;
    }
    count = std::min(count, static_cast<unsigned>(INT_MAX));
    char* out = static_cast<char*>(buffer);
    if (h->text) return text_read(handle, *h, out, std::min(count, CHUNK));
    unsigned done = 0;
    while (done < count) {
        unsigned ask = std::min(count - done, CHUNK);
        int n = dos_transfer(0x3F, handle, out + done, ask);
        if (n < 0) return done > 0 ? static_cast<int>(done) : -1;
        done += static_cast<unsigned>(n);
        if (static_cast<unsigned>(n) < ask) break;  // the end of the file
    }
    return static_cast<int>(done);
}

int write(int handle, const void* buffer, unsigned count) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) {
        error_number = E_BADF;
        return -1;
    }
    // A zero count must not reach DOS: 40h with CX = 0 truncates the file.
    if (count == 0) return 0;
    if (!buffer) {
        error_number = E_INVAL;
        return -1;
    }
    count = std::min(count, static_cast<unsigned>(INT_MAX));
    if (h->append && dos_seek(handle, 0, FROM_END) < 0) return -1;
    const char* data = static_cast<const char*>(buffer);
    return h->text ? text_write(handle, data, count) : raw_write(handle, data, count);
}

long lseek(int handle, long offset, int whence) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) {
        error_number = E_BADF;
        return -1;
    }
    if (whence < FROM_START || whence > FROM_END) {
        error_number = E_INVAL;
        return -1;
    }
    // A held byte was read from the file but not yet given out.
    if (whence == FROM_CURRENT && h->held != NO_BYTE) offset -= 1;
    if (offset < INT32_MIN || offset > INT32_MAX) {
        error_number = E_INVAL;
        return -1;
    }
    long pos = dos_seek(handle, offset, whence);
    if (pos >= 0) {
        h->held = NO_BYTE;
        h->at_ctrl_z = false;
    }
    return pos;
}

int close(int handle) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) {
        error_number = E_BADF;
        return -1;
    }
    *h = HandleInfo{};  // gone from our table whatever DOS says
    pc::Regs r;
    r.ax = 0x3E00;
    r.bx = static_cast<std::uint16_t>(handle);
    if (!dos(r)) return fail_with(r.ax);
    return 0;
}

int commit(int handle) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) {
        error_number = E_BADF;
        return -1;
    }
    pc::Regs r;
    r.ax = 0x6800;
    r.bx = static_cast<std::uint16_t>(handle);
    if (!dos(r)) return fail_with(r.ax);
    return 0;
}

int unlink(const char* path) {
    return dos_path_call(0x4100, path);
}
int mkdir(const char* path) {
    return dos_path_call(0x3900, path);
}
int rmdir(const char* path) {
    return dos_path_call(0x3A00, path);
}

int rename(const char* from, const char* to) {
    if (!from || !to) return fail_with(DOS_FILE_NOT_FOUND);
    pc::Regs r;
    r.ax = 0x5600;
    r.ds_dx = const_cast<char*>(from);
    r.es_di = const_cast<char*>(to);
    if (!dos(r)) return fail_with(r.ax);
    return 0;
}

int access(const char* path, int mode) {
    if (!path) return fail_with(DOS_FILE_NOT_FOUND);
    std::uint16_t attributes = 0;
    if (!dos_attributes(path, attributes)) return fail_with(attributes);
    if ((mode & ACCESS_WRITE) && (attributes & ATTR_READ_ONLY)) {
        error_number = E_ACCES;
        return -1;
    }
    return 0;
}

void detail::drop_trailing_ctrl_z(int handle) {
    HandleInfo* h = info_of(handle);
    if (!h || !h->open) return;
    long size = dos_seek(handle, 0, FROM_END);
    if (size <= 0 || dos_seek(handle, size - 1, FROM_START) < 0) return;
    char last = 0;
    if (dos_transfer(0x3F, handle, &last, 1) == 1 && last == '\x1A' &&
        dos_seek(handle, size - 1, FROM_START) >= 0) {
        dos_transfer(0x40, handle, &last, 0);  // CX = 0: the file ends here
    }
    h->held = NO_BYTE;
    h->at_ctrl_z = false;
}

void detail::close_all_handles() {
    for (int handle = 0; handle < static_cast<int>(std::size(state.handles)); ++handle) {
        if (state.handles[handle].open) close(handle);
    }
}

}  // namespace crt
