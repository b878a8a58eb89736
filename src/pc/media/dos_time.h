// DOS packed date and time (local time, 2-second steps) and host time.
#pragma once

#include <cstdint>
#include <ctime>

namespace pc::media {

// Times before 1980 come out as 1 January 1980 0:00, after 2107 as the last
// second DOS can hold.
void to_dos_time(std::time_t t, std::uint16_t& date, std::uint16_t& time);
std::time_t from_dos_time(std::uint16_t date, std::uint16_t time);

}  // namespace pc::media
