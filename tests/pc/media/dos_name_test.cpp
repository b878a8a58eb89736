// 8.3 names: which host names DOS can see, the 11-byte form and wildcard matching.
#include "pc/media/dos_name.h"

#include <gtest/gtest.h>

using namespace pc::media;

namespace {

// Runs tables of names through the conversions DOS lookups are built on. A host name first goes to
// canonical_name, which gives the upper-case 8.3 text or no value; to_fcb_form then pads or
// expands that text to eleven bytes, and fcb_match compares a pattern and a name that are both in
// that form. Device names are checked separately, straight from the raw text.
TEST(DosName, CanonicalNames) {
    struct Case {
        const char* in;
        bool wildcards;
        const char* out;  // nullptr: not a DOS name
    } cases[] = {
        {"readme.txt", false, "README.TXT"},
        {"A", false, "A"},
        {"KELENGL_.01&", false, "KELENGL_.01&"},
        {"12345678.123", false, "12345678.123"},
        {"{x}~!.$%'", false, "{X}~!.$%'"},
        {"NAME.", false, "NAME"},
        {"123456789", false, nullptr},
        {"A.1234", false, nullptr},
        {"A.B.C", false, nullptr},
        {".dos-label", false, nullptr},
        {".", false, nullptr},
        {"..", false, nullptr},
        {"", false, nullptr},
        {"has space", false, nullptr},
        {"a+b", false, nullptr},
        {"semi;colon", false, nullptr},
        {"x/y", false, nullptr},
        {"x\\y", false, nullptr},
        {"*.TXT", false, nullptr},
        {"*.txt", true, "*.TXT"},
        {"A?.*", true, "A?.*"},
        {"\x82t\xe9.txt", false, "\x82T\xe9.TXT"},  // codes 128-255 are name characters
    };
    for (const auto& c : cases) {
        auto got = canonical_name(c.in, c.wildcards);
        // The refusal branch streams *got, which is evaluated only when the expectation fails, and
        // then got does hold a value.
        if (c.out)
            EXPECT_EQ(got.value_or("<none>"), c.out) << c.in;
        else
            EXPECT_FALSE(got) << c.in << " gave " << *got;
    }
}

TEST(DosName, FcbFormAndMatching) {
    EXPECT_EQ(to_fcb_form("README.TXT"), "README  TXT");
    EXPECT_EQ(to_fcb_form("A"), "A          ");
    EXPECT_EQ(to_fcb_form("*.*"), "???????????");
    // A star fills the rest of its own part with question marks: AB and six of them, then T and
    // two.
    EXPECT_EQ(to_fcb_form("AB*.T*"), "AB??????T??");
    // The dot goes after byte eight and trailing blanks are dropped, so KELENGL_ and 01& come
    // apart without any separator stored.
    EXPECT_EQ(from_fcb_form("KELENGL_01&"), "KELENGL_.01&");
    EXPECT_EQ(from_fcb_form("AB      CD "), "AB.CD");
    EXPECT_EQ(from_fcb_form("DISK1      "), "DISK1");

    struct Case {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"*.*", "ANY.EXT", true},
        {"*.*", "NOEXT", true},
        {"*", "NOEXT", true},
        {"*", "ANY.EXT", false},
        {"?.*", "A", true},
        {"?.*", "AB", false},
        {"A*.T?T", "ALPHA.TXT", true},
        {"A*.T?T", "ALPHA.TX", false},
        {"*.TX?", "A.TX", true},
        {"readme.txt", "README.TXT", true},
    };
    // A question mark also matches padding, so *.TX? takes A.TX, while a lone * leaves the
    // extension blank and misses ANY.EXT. The canonical pattern is dereferenced unchecked, so each
    // pattern in the table must be valid.
    for (const auto& c : cases)
        EXPECT_EQ(fcb_match(to_fcb_form(*canonical_name(c.pattern, true)), to_fcb_form(c.name)),
                  c.match)
            << c.pattern << " vs " << c.name;
}

TEST(DosName, DeviceNamesWithAnyExtension) {
    for (const char* d : {"CON", "con", "PRN", "AUX", "NUL", "nul.txt", "COM1", "COM4", "LPT1",
                          "LPT3", "CLOCK$", "AUX.DAT"})
        EXPECT_TRUE(is_device_name(d)) << d;
    for (const char* d : {"CONFIG.SYS", "COM5", "LPT4", "NULL", "CLOCK", "ACON"})
        EXPECT_FALSE(is_device_name(d)) << d;
    EXPECT_TRUE(is_nul_device("Nul.Dat"));
    EXPECT_FALSE(is_nul_device("CON"));
}

}  // namespace
