#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pc/crt/crt.h"

namespace {

struct FormatCase {
    const char* format;
    std::vector<crt::FormatArg> args;
    const char* expected;
};

std::string run(const FormatCase& c) {
    // initializer_list cannot be built from a vector, so go through the widest call we need.
    const auto& a = c.args;
    EXPECT_LE(a.size(), 7u) << "widen run() for " << c.format;
    switch (a.size()) {
        case 0:
            return crt::vformat(c.format, {});
        case 1:
            return crt::vformat(c.format, {a[0]});
        case 2:
            return crt::vformat(c.format, {a[0], a[1]});
        case 3:
            return crt::vformat(c.format, {a[0], a[1], a[2]});
        case 4:
            return crt::vformat(c.format, {a[0], a[1], a[2], a[3]});
        case 5:
            return crt::vformat(c.format, {a[0], a[1], a[2], a[3], a[4]});
        case 6:
            return crt::vformat(c.format, {a[0], a[1], a[2], a[3], a[4], a[5]});
        default:
            return crt::vformat(c.format, {a[0], a[1], a[2], a[3], a[4], a[5], a[6]});
    }
}

TEST(Format, ConversionsFlagsWidthsAndPrecision) {
    const std::int16_t minus_one = -1;
    const std::uint16_t ffff = 0xFFFF;
    const std::vector<FormatCase> cases = {
        {"plain text", {}, "plain text"},
        {"%s|%c|%d|%i|%u|%x|%X|%%",
         {"ab", 'z', -42, 7, 65535, 0xbeef, 0xbeef},
         "ab|z|-42|7|65535|beef|BEEF|%"},
        // the line formats the installer writes
        {"%-12s %02x\n", {"PORTADDR", 0x100}, "PORTADDR     100\n"},
        {"%-12s %02x\n", {"HOTSHF1", 3}, "HOTSHF1      03\n"},
        {"%s\t%s:%s\n", {"+", "germ", "progde"}, "+\tgerm:progde\n"},
        {"%03X", {0x9A}, "09A"},
        {"FATAL%d%02d", {5, 11}, "FATAL511"},
        {"%3s%4s_.%02d%c", {"KEL", "ENGL", 1, '&'}, "KELENGL_.01&"},
        // flags
        {"[%5d|%-5d|%05d|%+d|% d|%+ d]",
         {42, 42, 42, 42, 42, 42},
         "[   42|42   |00042|+42| 42|+42]"},
        {"[%05d|%-05d|%+05d]", {-42, -42, 42}, "[-0042|-42  |+0042]"},
        {"[%#x|%#X|%#x]", {255, 255, 0}, "[0xff|0XFF|0]"},
        {"[%6s|%-6s|%2s]", {"ab", "ab", "abcd"}, "[    ab|ab    |abcd]"},
        {"[%3c|%-3c]", {'a', 'b'}, "[  a|b  ]"},
        // * widths from the argument list, a negative one justifies left
        {"[%*d|%*s|%-*d]", {4, 7, -3, "x", 3, 1}, "[   7|x  |1  ]"},
        // precision
        {"[%.4s|%.3d|%.0d|%8.3d|%.*s]", {"abcdefg", 5, 0, -5, 2, "xyz"}, "[abcd|005||    -005|xy]"},
        {"[%05.3d]", {7}, "[  007]"},  // a precision turns off zero padding
        // 16-bit int: unsigned views of a negative value are 16 bits wide, 'l' makes them 32
        {"%x %X %u", {minus_one, -2, -1}, "ffff FFFE 65535"},
        {"%lx %lu", {-1, -1}, "ffffffff 4294967295"},
        {"%x %d", {ffff, ffff}, "ffff 65535"},
        {"%hd %hx %d", {65535, 0x12345, 70000}, "-1 2345 70000"},
        {"%x", {0x12345}, "12345"},
        // missing arguments format as "" or 0 and use no memory beyond the list
        {"[%s|%d|%x|%c|%5s|%*d]", {}, "[|0|0||     |0]"},
        {"%s and %s", {"one"}, "one and "},
        // mismatched kinds are converted
        {"[%s|%5s|%.2s]", {-17, 3, 12345}, "[-17|    3|12]"},
        {"[%d|%x|%d|%c]", {"42abc", "255", "text", "Qrs"}, "[42|ff|0|Q]"},
        {"[%c]", {0}, "[]"},
        // unknown conversions and a cut-off format stay as written
        {"%q %y%", {1}, "%q %y%"},
        {"100%", {}, "100%"},
        {"%5.2", {}, "%5.2"},
        {"%ld %lld %hhd", {100000, 5, 3}, "100000 5 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c), c.expected) << "format \"" << c.format << "\"";
}

TEST(Format, HugeWidthsAreBoundedAtSixteenBits) {
    EXPECT_EQ(crt::format("%99999999d", 1).size(), 32767u);
    EXPECT_EQ(crt::format("%.99999999d", 1).size(), 32767u);
    EXPECT_EQ(crt::format("%*s", 1LL << 40, "x").size(), 32767u);
    // The most negative width: left-justified, bounded, and no overflow on the way.
    const std::string most_negative =
        crt::format("%*s|", std::numeric_limits<long long>::min(), "x");
    EXPECT_EQ(most_negative.size(), 32768u);
    EXPECT_EQ(most_negative.substr(0, 2), "x ");
}

TEST(Format, FixedBufferHoldsAtMostSizeMinusOne) {
    const std::string long_path(150, 'P');
    char buffer[100];
    std::memset(buffer, '#', sizeof buffer);
    int n = crt::snprintf(buffer, sizeof buffer, "C:\\%s", long_path);
    EXPECT_EQ(n, 153);  // the length of the whole text
    EXPECT_EQ(std::strlen(buffer), 99u);
    EXPECT_EQ(std::string(buffer, 3), "C:\\");

    char guarded[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(crt::snprintf(guarded, 4, "%d", 123456), 6);
    EXPECT_STREQ(guarded, "123");
    EXPECT_EQ(guarded[4], '#');  // nothing beyond the size given
    EXPECT_EQ(crt::snprintf(guarded, 0, "%s", "abc"), 3);
    EXPECT_EQ(guarded[0], '1');
}

}  // namespace
