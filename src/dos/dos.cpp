/*
 * Wraps INT 21h services as functions that fill a DosCallBlock and pass it to call_dos, the one
 * place here that moves registers in and out. Buffers and names travel as host pointers beside the
 * segment registers. The file searches share one routine that swaps the disk transfer area around
 * the call.
 */
#include "dos/dos.h"

#include <cstring>

#include "pc/regs.h"

namespace {

// Points the DTA at the record for one call and then puts the previous one back, so each record
// carries its own search and several can be under way in turn.
std::uint16_t search(std::uint16_t function, const char* pattern, std::uint16_t attributes,
                     FindRecord& record) {
    DosCallBlock get_dta;
    get_dta.ax = 0x2F00;
    call_dos(get_dta);

    DosCallBlock set_dta;
    set_dta.ax = 0x1A00;
    set_dta.ds_dx = record.bytes;
    call_dos(set_dta);

    DosCallBlock find;
    find.ax = function;
    find.cx = attributes;
    find.ds_dx = const_cast<char*>(pattern);
    std::uint16_t error = call_dos(find);

    // Done before the error is looked at, so a failed search restores the DTA too. The host
    // pointer goes back together with segment and offset.
    DosCallBlock restore;
    restore.ax = 0x1A00;
    restore.ds = get_dta.es;
    restore.dx = get_dta.bx;
    restore.ds_dx = get_dta.es_bx;
    call_dos(restore);

    if (error != 0) return error;
    // An 8.3 name and its NUL take 13 bytes; never let a full field run on.
    record.bytes[FindRecord::SIZE - 1] = 0;
    to_upper_case(record.name());
    return 0;
}

}  // namespace

std::uint16_t call_dos(DosCallBlock& block) {
    pc::Regs r;
    r.ax = block.ax;
    r.bx = block.bx;
    r.cx = block.cx;
    r.dx = block.dx;
    r.si = block.si;
    r.di = block.di;
    r.ds = block.ds;
    r.es = block.es;
    r.ds_dx = block.ds_dx;
    r.ds_si = block.ds_si;
    r.es_bx = block.es_bx;
    r.es_di = block.es_di;
    // A service that leaves carry alone must not read as failed.
    r.carry = false;
    pc::int21(r);
    block.ax = r.ax;
    block.bx = r.bx;
    block.cx = r.cx;
    block.dx = r.dx;
    block.si = r.si;
    block.di = r.di;
    block.es = r.es;
    block.es_bx = r.es_bx;
    block.es_di = r.es_di;
    return r.carry ? r.ax : 0;
}

std::uint16_t find_first(const char* pattern, std::uint16_t attributes, FindRecord& record) {
    return search(0x4E00, pattern, attributes, record);
}

// Takes no pattern: DOS goes on from the state in the record's first bytes, so pass the record of
// the previous find unchanged.
std::uint16_t find_next(FindRecord& record) {
    return search(0x4F00, nullptr, 0, record);
}

std::uint16_t set_volume_label(std::uint16_t letter, const char* label) {
    // Extended FCB matching any label of the drive.
    std::uint8_t fcb[44] = {};
    // 0xFF marks the extended form, with the attribute at 6, the drive at 7 and the 11 name
    // characters from 8. The mask turns 'C' or 'c' into drive 3.
    fcb[0] = 0xFF;
    fcb[6] = ATTRIBUTE_LABEL;
    fcb[7] = static_cast<std::uint8_t>(letter & 0x1F);
    std::memset(fcb + 8, '?', 11);
    DosCallBlock remove;
    remove.ax = 0x1300;
    remove.ds_dx = fcb;
    call_dos(remove);  // a drive without a label fails here, which is fine

    char path[PATH_SIZE];
    path[0] = static_cast<char>(letter);
    path[1] = ':';
    path[2] = '\\';
    std::size_t n = std::strlen(label);
    // Leaves room for "X:\" and the NUL: 3 + 96 + 1 = 100.
    if (n > PATH_SIZE - 4) n = PATH_SIZE - 4;
    std::memcpy(path + 3, label, n);
    path[3 + n] = '\0';

    DosCallBlock create;
    create.ax = 0x3C00;
    create.cx = ATTRIBUTE_LABEL;
    create.ds_dx = path;
    std::uint16_t error = call_dos(create);
    if (error != 0) return error;

    DosCallBlock close;
    close.ax = 0x3E00;
    // Creating a label also yields a handle in AX, which would stay open without this call.
    close.bx = create.ax;
    return call_dos(close);
}

std::uint16_t get_file_time(int handle, std::uint16_t& date, std::uint16_t& time) {
    DosCallBlock block;
    block.ax = 0x5700;
    block.bx = static_cast<std::uint16_t>(handle);
    std::uint16_t error = call_dos(block);
    date = block.dx;
    time = block.cx;
    return error;
}

std::uint16_t set_file_time(int handle, std::uint16_t date, std::uint16_t time) {
    DosCallBlock block;
    block.ax = 0x5701;
    block.bx = static_cast<std::uint16_t>(handle);
    block.cx = time;
    block.dx = date;
    return call_dos(block);
}

std::uint16_t change_directory(const char* path) {
    DosCallBlock block;
    block.ax = 0x3B00;
    block.ds_dx = const_cast<char*>(path);
    return call_dos(block);
}

std::uint16_t current_directory(std::uint16_t drive, char (&result)[PATH_SIZE]) {
    // DOS gives the directory without drive and leading backslash, so it is fetched apart and put
    // behind "X:\" afterwards.
    char scratch[64] = {};
    DosCallBlock block;
    block.ax = 0x4700;
    block.dx = static_cast<std::uint8_t>(drive);
    block.ds_si = scratch;
    std::uint16_t error = call_dos(block);
    if (error != 0) return error;
    scratch[sizeof scratch - 1] = '\0';

    // Drive numbers start at 1 but letters at 0: drive 3 gives index 2, 'C'.
    std::uint16_t index = drive == 0 ? current_drive() : static_cast<std::uint16_t>(drive - 1);
    result[0] = static_cast<char>('A' + index);
    result[1] = ':';
    result[2] = '\\';
    // 3 + 63 + 1 bytes always fit the path buffer.
    std::strcpy(result + 3, scratch);
    return 0;
}

std::uint16_t current_drive() {
    DosCallBlock block;
    block.ax = 0x1900;
    call_dos(block);
    return static_cast<std::uint16_t>(block.ax & 0xFF);
}

std::uint16_t set_file_attributes(const char* path, std::uint16_t attributes) {
    DosCallBlock block;
    block.ax = 0x4301;
    block.cx = attributes;
    block.ds_dx = const_cast<char*>(path);
    return call_dos(block);
}
