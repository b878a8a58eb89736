// The message table: texts of the data file's STR lines, by key.
#pragma once

// The text of the latest STR line for the key. A key that is not defined ends
// the program with "NO_STR_'%s'", or, while a fatal error is being reported,
// yields the key itself.
const char* message_text(const char* key);
