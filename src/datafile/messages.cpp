#include "datafile/messages.h"

#include <utility>

#include "startup/fatal.h"

std::deque<MessageEntry> message_table;

void read_message(std::string key, const char* text) {
    message_table.push_back(MessageEntry{std::move(key), text});
}

const char* message_text(const char* key) {
    for (auto it = message_table.rbegin(); it != message_table.rend(); ++it) {
        if (it->key == key) return it->text.c_str();
    }
    if (in_fatal_error) return key;
    fatal_error("NO_STR_'%s'", key);
}
