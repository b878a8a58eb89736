// The C runtime the installer calls: what a DOS C compiler's library gave the
// original program, on DOS paths and built on INT 21h only.
//
// Names that the host's C headers define as macros (errno, EOF, SEEK_END,
// O_RDONLY, ENOSPC, ...) are spelled differently here so the two never meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "pc/exit.h"

namespace crt {

// ---- errno ---------------------------------------------------------------
// Set by every failing call below, from the DOS error code.
extern int error_number;
constexpr int E_NOENT = 2;       // file or path not found
constexpr int E_MFILE = 4;       // too many open files
constexpr int E_ACCES = 13;      // access denied (also: directory already there)
constexpr int E_BADF = 9;        // invalid handle
constexpr int E_EXIST = 17;      // target exists
constexpr int E_NOSPC = 28;      // no space left on the device
constexpr int E_INVAL = 22;      // anything else
constexpr int END_OF_FILE = -1;  // EOF

// ---- handles ---------------------------------------------------------------
constexpr int OPEN_READ = 0x0000;
constexpr int OPEN_WRITE = 0x0001;
constexpr int OPEN_RDWR = 0x0002;
constexpr int OPEN_APPEND = 0x0008;
constexpr int OPEN_CREATE = 0x0100;
constexpr int OPEN_TRUNC = 0x0200;
constexpr int OPEN_EXCL = 0x0400;
constexpr int OPEN_TEXT = 0x4000;
constexpr int OPEN_BINARY = 0x8000;  // untranslated; the default
constexpr int PERM_READ = 0x0100;
constexpr int PERM_WRITE = 0x0080;
constexpr int FROM_START = 0, FROM_CURRENT = 1, FROM_END = 2;

int open(const char* path, int flags, int perm = PERM_READ | PERM_WRITE);  // handle or -1
int creat(const char* path, int perm = PERM_READ | PERM_WRITE);
int read(int handle, void* buffer, unsigned count);         // bytes read, 0 at end, -1
int write(int handle, const void* buffer, unsigned count);  // bytes written (short when full), -1
long lseek(int handle, long offset, int whence);            // new position or -1
int close(int handle);                                      // 0 or -1
// What was written through the handle reaches the disk (INT 21h 68h, the
// commit call of DOS 3.3): 0 or -1.
int commit(int handle);

// ---- files and directories -------------------------------------------------
int unlink(const char* path);                  // 0 or -1
int rename(const char* from, const char* to);  // fails when `to` exists
int mkdir(const char* path);                   // E_ACCES when it is there
int rmdir(const char* path);
constexpr int ACCESS_EXISTS = 0, ACCESS_WRITE = 2, ACCESS_READ = 4;
int access(const char* path, int mode);  // 0 or -1

// ---- formatting ------------------------------------------------------------
// One argument of a formatted text. A format comes from the data file, so a
// conversion without an argument formats as an empty string or 0, never reads
// memory, and a mismatched kind is converted, never reinterpreted.
struct FormatArg {
    enum class Kind { integer, text } kind;
    long long number = 0;
    std::string_view string;

    FormatArg(const char* s) : kind(Kind::text), string(s ? s : "") {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(const std::string& s) : kind(Kind::text), string(s) {}
    FormatArg(std::string_view s) : kind(Kind::text), string(s) {}
    template <typename T>
    requires std::is_integral_v<T> FormatArg(T v)
        : kind(Kind::integer), number(static_cast<long long>(v)) {}
};
using FormatArgs = std::initializer_list<FormatArg>;

// printf conversions %s %c %d %i %u %x %X %%, flags - 0 + blank, widths,
// * widths, precision.
std::string vformat(std::string_view format, FormatArgs args);
// Into a fixed buffer of `size` bytes: at most size-1 characters and a NUL.
// Returns the length of the full formatted text.
int vsnformat(char* buffer, std::size_t size, std::string_view format, FormatArgs args);

template <typename... A>
std::string format(std::string_view fmt, const A&... args) {
    return vformat(fmt, {FormatArg(args)...});
}
template <typename... A>
int snprintf(char* buffer, std::size_t size, std::string_view fmt, const A&... args) {
    return vsnformat(buffer, size, fmt, {FormatArg(args)...});
}

// ---- text streams ----------------------------------------------------------
// fopen modes "r", "w", "a", with "b" for untranslated and "+" for update.
// Text mode turns CR LF into LF on reading and LF into CR LF on writing; a
// Ctrl-Z ends input.
struct Stream;
Stream* fopen(const char* path, const char* mode);  // nullptr and error_number on failure
int fclose(Stream* s);                              // 0 or END_OF_FILE
char* fgets(char* buffer, int n, Stream* s);  // at most n-1 characters; nullptr at end or error
int fgetc(Stream* s);                         // 0-255 or END_OF_FILE
int fputc(int c, Stream* s);
int fputs(const char* text, Stream* s);  // >= 0 or END_OF_FILE
// Every byte, a NUL too; the number of whole items written.
std::size_t fwrite(const void* data, std::size_t size, std::size_t count, Stream* s);
int fflush(Stream* s);
int fileno(Stream* s);  // the stream's handle, or -1
int ferror(Stream* s);
int feof(Stream* s);
void clearerr(Stream* s);
int vfprintf(Stream* s, std::string_view format, FormatArgs args);  // characters or -1

template <typename... A>
int fprintf(Stream* s, std::string_view fmt, const A&... args) {
    return vfprintf(s, fmt, {FormatArg(args)...});
}

// ---- scanning --------------------------------------------------------------
// One target of a scan: %s and %[...]-free patterns such as "%99s %x",
// "%4s:%99s", "%d". A char buffer whose size is known is never overrun.
struct ScanArg {
    enum class Kind { text, int16, uint16, int32, uint32, int64 } kind;
    void* target;
    std::size_t capacity = 0;  // for text: bytes available, 0 when unknown

    template <std::size_t N>
    ScanArg(char (&buffer)[N]) : kind(Kind::text), target(buffer), capacity(N) {}
    // A bare pointer: its size is not known. Constrained so that an array,
    // whose size is, never decays into this one.
    template <typename P>
    requires std::is_same_v < std::remove_cvref_t<P>,
    char* > ScanArg(P&& buffer) : kind(Kind::text), target(buffer) {}
    ScanArg(std::int16_t* p) : kind(Kind::int16), target(p) {}
    ScanArg(std::uint16_t* p) : kind(Kind::uint16), target(p) {}
    ScanArg(int* p) : kind(Kind::int32), target(p) {}
    ScanArg(unsigned* p) : kind(Kind::uint32), target(p) {}
    ScanArg(long* p) : kind(Kind::int64), target(p) {}
};
using ScanArgs = std::initializer_list<ScanArg>;

// Conversions %s %c %d %u %x %X with widths, %% and literal characters;
// white space in the format skips any white space. Returns the number of
// targets assigned, or END_OF_FILE when input ended before the first one.
int vfscanf(Stream* s, std::string_view format, ScanArgs args);
int vsscanf(const char* text, std::string_view format, ScanArgs args);

template <typename... A>
int fscanf(Stream* s, std::string_view fmt, A&&... args) {
    return vfscanf(s, fmt, {ScanArg(args)...});
}
template <typename... A>
int sscanf(const char* text, std::string_view fmt, A&&... args) {
    return vsscanf(text, fmt, {ScanArg(args)...});
}

// ---- standard output and exit -------------------------------------------------
// What the program prints goes to a buffer; the launcher writes it to the
// host's standard output when the run ends.
int vprintf(std::string_view format, FormatArgs args);
template <typename... A>
int printf(std::string_view fmt, const A&... args) {
    return vprintf(fmt, {FormatArg(args)...});
}
int puts_stdout(std::string_view text);  // no line end added
const std::string& standard_output();

// Flushes and closes every open stream and handle, then unwinds to the
// launcher with the status.
[[noreturn]] void exit(int status);
void close_all();  // what exit does before it unwinds; the launcher calls it too

// Called when an allocation fails (operator new's new-handler); the installer
// sets it to its fatal-error exit for "OUT_OF_RAM".
using OutOfMemoryHandler = void (*)();
void set_out_of_memory_handler(OutOfMemoryHandler handler);

// Fresh runtime for tests: closes everything, clears errno and standard output.
void reset();

}  // namespace crt
