// DOS packed local time and host time.
#include "pc/media/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace pc::media;

namespace {

// Converts between host time and the two 16-bit words DOS stores, taking mktime as the reference.
// This helper turns calendar fields into a host time in the zone of the moment; the tests compare
// to_dos_time and from_dos_time against it. The last test switches the process to a zone with
// summer time, so it has to put TZ back for whatever runs next.
std::time_t local(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out itself whether summer time applies on that date.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// The year counts from 1980 and seconds are halved: 1994 is stored as 14 and 59 seconds as 29. A
// time before 1980 is held at 1 January 1980, 00:00.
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
    // The odd second is lost on the way back: 29 gives 58, not 59.
    EXPECT_EQ(from_dos_time(date, time), local(1994, 6, 15, 13, 45, 58));
}

// The local time of a packed form without mktime: the same instant as
// mktime gives, in a zone with summer time, on both sides of its changes.
TEST(DosTime, LocalTimeAsMktimeGivesIt) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // The 2024 rows sit just outside the hour skipped on 31 March and the hour that occurs twice
    // on 27 October, where a local time would not name one instant.
    struct Case {
        int y, mo, d, h, mi, s;
    } cases[] = {
        {1994, 1, 15, 12, 0, 0}, {1994, 7, 15, 12, 0, 0},    {2024, 3, 31, 1, 59, 58},
        {2024, 3, 31, 3, 0, 0},  {2024, 10, 27, 1, 59, 58},  {2024, 10, 27, 3, 0, 2},
        {1980, 1, 1, 0, 0, 0},   {2107, 12, 31, 23, 59, 58},
    };
    for (const auto& c : cases) {
        // The year field has seven bits, so 2107 is stored as 127, its largest value.
        const auto date = static_cast<std::uint16_t>(((c.y - 1980) << 9) | (c.mo << 5) | c.d);
        const auto time = static_cast<std::uint16_t>((c.h << 11) | (c.mi << 5) | (c.s / 2));
        EXPECT_EQ(from_dos_time(date, time), local(c.y, c.mo, c.d, c.h, c.mi, c.s))
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
