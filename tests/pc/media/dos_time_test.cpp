// DOS packed local time and host time.
#include <gtest/gtest.h>

#include <ctime>

#include "pc/media/dos_time.h"

using namespace pc::media;

namespace {

std::time_t local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(DosTime, PackedFormInTwoSecondSteps) {
    struct Case {
        std::time_t t;
        std::uint16_t date, time;
    } cases[] = {
        {local(1980, 1, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {local(1994, 6, 15, 13, 45, 59), (14 << 9) | (6 << 5) | 15, (13 << 11) | (45 << 5) | 29},
        {local(2024, 12, 31, 23, 59, 58), (44 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {local(1970, 1, 2, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},  // before DOS's epoch
    };
    for (const auto& c : cases) {
        std::uint16_t date = 0, time = 0;
        to_dos_time(c.t, date, time);
        EXPECT_EQ(date, c.date) << c.t;
        EXPECT_EQ(time, c.time) << c.t;
    }
    std::uint16_t date = (14 << 9) | (6 << 5) | 15, time = (13 << 11) | (45 << 5) | 29;
    EXPECT_EQ(from_dos_time(date, time), local(1994, 6, 15, 13, 45, 58));
}

}  // namespace
