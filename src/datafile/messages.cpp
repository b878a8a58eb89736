/*
 * Keeps the data file's texts by key and answers lookups through an index over message_table, so
 * the two have to be reset together.
 */
#include "datafile/messages.h"

#include <utility>

#include "datafile/fatal.h"
#include "datafile/latest_index.h"

std::deque<MessageEntry> message_table;

namespace {

const std::string& key_of(const MessageEntry& e) {
    return e.key;
}
LatestIndex<std::deque<MessageEntry>, key_of> message_index;

}  // namespace

void read_message(std::string key, const char* text) {
    message_table.push_back(MessageEntry{std::move(key), text});
}

const char* message_text(const char* key) {
    if (const MessageEntry* e = message_index.find(message_table, key)) return e->text.c_str();
    // Tested before fatal_error, so a key looked up for the report itself cannot start another.
    if (in_fatal_error) return key;
    fatal_error("NO_STR_'%s'", key);
}

void reset_message_index() {
    message_index.reset();
}
