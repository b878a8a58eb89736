// The message table: texts of the data file's STR lines, by key.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// The installer's version, which the keys of the title and the fatal line
// ("TITLE%d%02d", "FATAL%d%02d") carry.
constexpr std::int16_t VERSION_MAJOR = 5;
constexpr std::int16_t VERSION_MINOR = 11;

struct MessageEntry {
    std::string key;
    std::string text;  // possibly empty, at most 199 characters
};

// Every STR line in file order; a lookup takes the latest (last) entry with
// the key. A deque keeps entries in place, so the texts handed out stay valid.
extern std::deque<MessageEntry> message_table;

// Adds the message of one STR line: its key word and the rest of the line.
void read_message(std::string key, const char* text);

// The text of the latest STR line for the key. A key that is not defined ends
// the program with "NO_STR_'%s'", or, while a fatal error is being reported,
// yields the key itself.
const char* message_text(const char* key);

// Called when message_table is emptied (the lookup index follows it).
void reset_message_index();
