// The DOS services the ordinary file operations do not offer: a general
// INT 21h call, file search, volume labels, file times, directories,
// attributes. Every wrapper returns 0 or the DOS error code and shows nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/drives.h"
#include "dos/paths.h"

// AX BX CX DX SI DI DS ES, in that order. A segment cannot hold a host
// address, so the far pointers of a call travel beside them.
struct DosCallBlock {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
    void* ds_dx = nullptr;
    void* ds_si = nullptr;
    void* es_bx = nullptr;  // written back, as ES is (2Fh returns the DTA here)
    void* es_di = nullptr;  // written back, as ES is
};

// Loads the registers from the block, clears carry, issues INT 21h and writes
// everything but DS (and DS:DX, DS:SI) back. 0 when carry came back clear,
// else AX.
std::uint16_t call_dos(DosCallBlock& block);

// The disk transfer area of find first / find next, byte for byte as DOS
// lays it out; DOS keeps its search state in the first 21 bytes.
struct FindRecord {
    static constexpr std::size_t SIZE = 43;
    static constexpr std::size_t ATTRIBUTE = 21, TIME = 22, DATE = 24, FILE_SIZE = 26, NAME = 30;
    static constexpr std::size_t NAME_SIZE = 13;

    std::uint8_t bytes[SIZE] = {};

    std::uint8_t attribute() const { return bytes[ATTRIBUTE]; }
    std::uint16_t time() const { return word(TIME); }
    std::uint16_t date() const { return word(DATE); }
    std::uint32_t size() const {
        return static_cast<std::uint32_t>(word(FILE_SIZE)) |
               (static_cast<std::uint32_t>(word(FILE_SIZE + 2)) << 16);
    }
    // NUL-terminated 8.3 name ("NAME.EXT").
    const char* name() const { return reinterpret_cast<const char*>(bytes + NAME); }
    char* name() { return reinterpret_cast<char*>(bytes + NAME); }

  private:
    std::uint16_t word(std::size_t at) const {
        return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
};
static_assert(sizeof(FindRecord) == FindRecord::SIZE);

// Attribute bits of a directory entry, which a search (4Eh) also takes: hidden,
// system and directory entries are found only when asked for, the label
// only alone.
constexpr std::uint8_t ATTRIBUTE_HIDDEN = 0x02;
constexpr std::uint8_t ATTRIBUTE_SYSTEM = 0x04;
constexpr std::uint8_t ATTRIBUTE_LABEL = 0x08;
constexpr std::uint8_t ATTRIBUTE_DIRECTORY = 0x10;

// The search borrows the DTA for the record and gives the old one back,
// whatever DOS answered; a found name is upper-cased.
std::uint16_t find_first(const char* pattern, std::uint16_t attributes, FindRecord& record);
std::uint16_t find_next(FindRecord& record);

// Removes any label of the drive, then creates "X:\label" as the new one.
std::uint16_t set_volume_label(std::uint16_t letter, const char* label);

// DOS packed date and time of an open handle (5700h / 5701h). get_file_time
// writes both outputs whatever the outcome.
std::uint16_t get_file_time(int handle, std::uint16_t& date, std::uint16_t& time);
std::uint16_t set_file_time(int handle, std::uint16_t date, std::uint16_t time);

std::uint16_t change_directory(const char* path);
// Drive 0 = current, 1 = A, ...; on success result is "X:\" and the
// directory below the root, else result is untouched.
std::uint16_t current_directory(std::uint16_t drive, char (&result)[PATH_SIZE]);
// 0 = A.
std::uint16_t current_drive();
std::uint16_t set_file_attributes(const char* path, std::uint16_t attributes);
