// The drive check every action of the main menu makes before it changes anything.
#pragma once

#include <cstdint>

// A drive type argument of check_drives that accepts every type.
constexpr std::int16_t ANY_DRIVE = -1;

// Before an action changes anything: the source and destination must have
// the required types (ANY_DRIVE: any); on a fixed destination, the control
// directory is asked about when present (present_question) or reported when
// absent (absent_error). Either key may be null. 0 lets the action go ahead.
std::int16_t check_drives(std::int16_t source_type, std::int16_t destination_type,
                          const char* present_question, const char* absent_error);
