#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "pc/crt/crt.h"

namespace {

TEST(Scan, KeyValuePairsOfTheConfigurationFile) {
    struct Case {
        const char* input;
        int result;
        const char* key;
        unsigned value;
    };
    const Case cases[] = {
        {"PORTADDR     100\r\n", 2, "PORTADDR", 0x100},
        {"  WINADDR\td000\n", 2, "WINADDR", 0xd000},
        {"HOTSHF1 0x3", 2, "HOTSHF1", 3},
        {"ATTRHI 0Fh", 2, "ATTRHI", 0x0f},      // stops at the first non-digit
        {"MODNUM\n\n  0A", 2, "MODNUM", 0x0a},  // line ends are white space
        {"SCANNER zz", 1, "SCANNER", 0xAAAA},
        {"SCANNER", 1, "SCANNER", 0xAAAA},
        {"", crt::END_OF_FILE, "", 0xAAAA},
        {" \r\n\t", crt::END_OF_FILE, "", 0xAAAA},
    };
    for (const auto& c : cases) {
        char key[100] = "";
        std::uint16_t value = 0xAAAA;
        EXPECT_EQ(crt::sscanf(c.input, "%99s %x", key, &value), c.result) << c.input;
        EXPECT_STREQ(key, c.key) << c.input;
        EXPECT_EQ(value, c.value) << c.input;
    }
}

TEST(Scan, AliasTagAndName) {
    struct Case {
        const char* input;
        int result;
        const char* tag;
        const char* name;
    };
    const Case cases[] = {
        {"germ:progde", 2, "germ", "progde"},
        {"ger:progde", 1, "ger:", ""},  // the colon of the pattern meets a letter
        {"german:nm", 1, "germ", ""},
        {"germ", 1, "germ", ""},
        {"germ:", 1, "germ", ""},
        {"", crt::END_OF_FILE, "", ""},
    };
    for (const auto& c : cases) {
        char tag[10] = "", name[100] = "";
        EXPECT_EQ(crt::sscanf(c.input, "%4s:%99s", tag, name), c.result) << c.input;
        EXPECT_STREQ(tag, c.tag) << c.input;
        EXPECT_STREQ(name, c.name) << c.input;
    }
}

TEST(Scan, NumbersIntoEachWidth) {
    std::int16_t s16 = 0;
    std::uint16_t u16 = 0;
    int i32 = 0;
    unsigned u32 = 0;
    long i64 = 0;
    EXPECT_EQ(
        crt::sscanf("-12 65535 +70000 0XfF -3", "%d %u %d %X %ld", &s16, &u16, &i32, &u32, &i64),
        5);
    EXPECT_EQ(s16, -12);
    EXPECT_EQ(u16, 65535);
    EXPECT_EQ(i32, 70000);
    EXPECT_EQ(u32, 255u);
    EXPECT_EQ(i64, -3);

    // 16-bit targets keep the low 16 bits, as the DOS library stored them
    EXPECT_EQ(crt::sscanf("65535 12345", "%d %x", &s16, &u16), 2);
    EXPECT_EQ(s16, -1);
    EXPECT_EQ(u16, 0x2345);

    // Beyond 64 bits a number saturates at its target's limit instead of wrapping
    EXPECT_EQ(crt::sscanf("10000000000000001 -99999999999999999999 123456789012345678901",
                          "%lx %ld %u", &i64, &i32, &u32),
              3);
    EXPECT_EQ(i64, std::numeric_limits<long>::max());
    EXPECT_EQ(i32, std::numeric_limits<int>::min());
    EXPECT_EQ(u32, std::numeric_limits<unsigned>::max());

    // %i takes the base from the prefix
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(crt::sscanf("0x1f 017 17", "%i %i %i", &a, &b, &c), 3);
    EXPECT_EQ(a, 31);
    EXPECT_EQ(b, 15);
    EXPECT_EQ(c, 17);
}

TEST(Scan, WidthsLiteralsAndSuppression) {
    int a = 0, b = 0;
    char word[10] = "";
    char chars[4] = "---";
    EXPECT_EQ(crt::sscanf("12345", "%2d%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 345);
    EXPECT_EQ(crt::sscanf("x=5,y=7", "x=%d,y=%d", &a, &b), 2);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(crt::sscanf("x=5;y=7", "x=%d,y=%d", &a, &b), 1);  // a literal that does not match
    EXPECT_EQ(crt::sscanf("50% done", "%d%% %s", &a, word), 2);
    EXPECT_STREQ(word, "done");
    EXPECT_EQ(crt::sscanf("skip 9", "%*s %d", &a), 1);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(crt::sscanf(" ab", "%3c", chars), 1);  // %c takes blanks and adds no NUL
    EXPECT_EQ(std::string(chars, 3), " ab");
    EXPECT_EQ(crt::sscanf("abc", "%d", &a), 0);
    EXPECT_EQ(crt::sscanf("-", "%d", &a), 0);
    EXPECT_EQ(crt::sscanf("x", "y%d", &a), 0);
    EXPECT_EQ(crt::sscanf("", "y%d", &a), crt::END_OF_FILE);
}

TEST(Scan, KnownCapacityIsNeverOverrun) {
    struct Guarded {
        char buffer[8];
        char guard[8];
    } g;
    std::memset(&g, '#', sizeof g);
    // The width asks for more than fits: cut to capacity-1, the rest is the next word.
    char rest[100] = "";
    EXPECT_EQ(crt::sscanf("ABCDEFGHIJKLMNOP", "%99s%99s", g.buffer, rest), 2);
    EXPECT_STREQ(g.buffer, "ABCDEFG");
    EXPECT_STREQ(rest, "HIJKLMNOP");
    EXPECT_EQ(g.guard[0], '#');
    // No width at all is cut the same way.
    EXPECT_EQ(crt::sscanf("0123456789", "%s", g.buffer), 1);
    EXPECT_STREQ(g.buffer, "0123456");
    EXPECT_EQ(g.guard[0], '#');
    // A word of exactly 19 characters in a 20-byte token buffer, then the rest of a longer one.
    char token[20];
    EXPECT_EQ(crt::sscanf("1234567890123456789XY", "%19s%99s", token, rest), 2);
    EXPECT_STREQ(token, "1234567890123456789");
    EXPECT_STREQ(rest, "XY");
    // %c is cut to the capacity (no NUL is stored).
    std::memset(&g, '#', sizeof g);
    EXPECT_EQ(crt::sscanf("abcdefghijkl", "%12c", g.buffer), 1);
    EXPECT_EQ(std::string(g.buffer, 8), "abcdefgh");
    EXPECT_EQ(g.guard[0], '#');
    char one[1] = {'#'};
    EXPECT_EQ(crt::sscanf("word", "%s", one), 0);  // room for nothing but the NUL
}

TEST(Scan, MissingOrMismatchedTargetsStopWithoutWriting) {
    int a = -1;
    char word[10] = "unchanged";
    EXPECT_EQ(crt::sscanf("1 2 3", "%d %d %d", &a), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(crt::sscanf("abc 5", "%d %s", word, &a), 0);
    EXPECT_STREQ(word, "unchanged");
    EXPECT_EQ(crt::sscanf("abc", "%s", &a), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(crt::sscanf("abc", "%q", word), 0);
    EXPECT_EQ(crt::sscanf(nullptr, "%d", &a), crt::END_OF_FILE);
}

}  // namespace
