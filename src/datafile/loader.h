// The reader of the installer data file, the product tag list and the shared
// allocation helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/crt/crt.h"

// Physical lines are read into 200-byte buffers; a logical line holds at most
// 199 characters.
constexpr int DATA_LINE_SIZE = 200;

// Reads the whole data file into the message, menu, option-set and rule
// tables. Every error ends the program.
void load_data_file(const char* path);

// The next logical line of the data file (braces removed, comment cut, tabs
// made blanks, trimmed, references expanded) in a buffer shared by all calls,
// or nullptr at the end of the file.
char* read_data_line(crt::Stream* file);

// The word at `position` as a new string; `position` moves to the start of the
// following word or to the end of the line. No word there: "BAD_DAT_FILE".
std::string next_token(const char*& position);

// Numbers as the data file writes them: an optional sign and leading digits
// (none reads as 0); hexadecimal takes an optional 0x too.
std::int16_t read_decimal(const std::string& word);
std::uint16_t read_hex(const std::string& word);

// The words of the message "PTAGLIST", at most MAX_PRODUCT_TAGS of them.
constexpr int MAX_PRODUCT_TAGS = 25;
extern std::vector<std::string> product_tags;
extern std::int16_t product_tag_count;
void build_product_tags();

// A block of `size` bytes from the C heap (release it with std::free);
// exhausted memory ends the program with "OUT_OF_RAM", so it never returns null.
void* checked_alloc(std::size_t size);
// A copy of `text` in a block from checked_alloc.
char* dup_string(const char* text);

// Empties every table the loader fills (tests start from a fresh program).
void reset_data_tables();
