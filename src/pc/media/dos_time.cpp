#include "pc/media/dos_time.h"

namespace pc::media {

void to_dos_time(std::time_t t, std::uint16_t& date, std::uint16_t& time) {
    std::tm tm{};
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        date = (1 << 5) | 1;  // 1980-01-01
        time = 0;
        return;
    }
    if (tm.tm_year > 207) {
        date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    date =
        static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

std::time_t from_dos_time(std::uint16_t date, std::uint16_t time) {
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = ((date >> 5) & 0x0F) - 1;
    tm.tm_mday = date & 0x1F;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 0x3F;
    tm.tm_sec = (time & 0x1F) * 2;
    // As mktime would give it, without mktime's look at the zone file on every
    // call (a stat of /etc/localtime per file copied): the fields read as UTC,
    // less the zone's offset at the moment they name. localtime_r reads the
    // zone once. The offset is taken again where the first guess lands, so a
    // time across a change of summer time gets the offset of its own side.
    const std::time_t as_utc = timegm(&tm);
    auto offset_at = [](std::time_t t) -> std::time_t {
        std::tm local{};
        return localtime_r(&t, &local) ? local.tm_gmtoff : 0;
    };
    return as_utc - offset_at(as_utc - offset_at(as_utc));
}

}  // namespace pc::media
