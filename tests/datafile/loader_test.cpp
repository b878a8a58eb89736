/*
 * Writes small data files to the emulated drive C:, runs load_data_file on them and checks the
 * texts left in the global tables, or the fatal line and status when the program ends. Loads go
 * through load() or run(), which turn a pc::ProgramExit into an Outcome that can be compared like
 * any other result. The tables and the captured output are shared program state, so a test that
 * loads several files calls SetUp() again before every load. Later tests call helpers directly,
 * such as the word splitter, the number readers and the product tag list.
 */
#include "datafile/loader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "datafile/menus.h"
#include "datafile/messages.h"
#include "datafile/sysrules.h"
#include "harness.h"

// Lets the allocator answer an impossible request with null under
// AddressSanitizer too, as a DOS heap does when it is exhausted.
extern "C" const char* __asan_default_options() {
    // The AddressSanitizer runtime calls this by name at start-up. Without the option it would
    // stop the process at the oversized request in AllocationFailureIsOutOfRam, and the OUT_OF_RAM
    // exit would not be reached.
    return "allocator_may_return_null=1";
}

namespace datafile_test {
namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

struct LoadCase {
    const char* what;
    std::string file;
    Texts expected;  // key -> text after the load
};

class LoaderTest : public DataFileTest {};

// The cases pin the order of work on a line. Comments are cut before references are looked up, so
// the unclosed [NOT_A_REF does no harm, and references are expanded before the line is split, so
// STR [W] turns into STR K2 v w and defines K2.
TEST_F(LoaderTest, LogicalLinesGiveTheseTexts) {
    // Two references of 150 characters behind the 6 characters of "STR B " make a line of 306; cut
    // at 199 it keeps 199 - 6 = 193 letters of text.
    const std::string a150(150, 'a');
    const LoadCase cases[] = {
        {"double bracket and a reference to it",
         dos_lines({"STR A x[[y", "STR B [A]z"}),
         {{"A", "x[y"}, {"B", "x[yz"}}},
        {"references see the definition read before them",
         dos_lines({"STR K one", "STR R [K]", "STR K two", "STR S [K]"}),
         {{"R", "one"}, {"S", "two"}, {"K", "two"}}},
        {"tabs work as blanks, inside texts too", "STR\tT\t\tvalue\tx\r\n", {{"T", "value x"}}},
        {"a comment and the blank before it are cut",
         dos_lines({"STR C text | comment [NOT_A_REF", "| a comment line"}),
         {{"C", "text"}}},
        {"braces vanish wherever they stand",
         dos_lines({"{", "STR B a{b}c", "  }  ", "{}"}),
         {{"B", "abc"}}},
        {"an STR line without text and a stray closing bracket",
         dos_lines({"STR E", "STR Q a]b"}),
         {{"E", ""}, {"Q", "a]b"}}},
        {"a reference may supply whole words of a line",
         dos_lines({"STR W K2 v w", "STR [W]"}),
         {{"K2", "v w"}}},
        {"Unix line ends and a Ctrl-Z end of file",
         "STR U one\nSTR V two\n\x1ASTR U three\n",
         {{"U", "one"}, {"V", "two"}}},
        {"a line grown past 199 characters by references is cut there",
         dos_lines({"STR A " + a150, "STR B [A][A]"}),
         {{"B", std::string(193, 'a')}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Outcome outcome = load(c.file);
        ASSERT_FALSE(outcome.exited) << outcome.output;
        for (const auto& [key, text] : c.expected)
            EXPECT_EQ(message_text(key.c_str()), text) << key;
    }
}

// One read takes up to 199 characters, and the line end counts as one of them. A line of 198
// therefore arrives whole, while a longer one leaves its remainder to be read as the next line.
TEST_F(LoaderTest, LinesLongerThan198CharactersAreReadInPieces) {
    const std::string fits = "STR L " + std::string(192, 'a');   // 198 characters
    const std::string exact = "STR M " + std::string(193, 'b');  // 199: the line end is left over
    const std::string split = "STR N " + std::string(193, 'c') + "STR O tail";  // 199 + the rest
    // P and Q show that reading is back in step after a long line: the empty remainder of M is
    // skipped between entries, and the rest of split is read as a header line of its own.
    const Outcome outcome = load(dos_lines({fits, "STR P after-L", exact, "STR Q after-M", split}));
    ASSERT_FALSE(outcome.exited) << outcome.output;
    EXPECT_EQ(message_text("L"), std::string(192, 'a'));
    EXPECT_EQ(message_text("M"), std::string(193, 'b'));
    EXPECT_EQ(message_text("N"), std::string(193, 'c'));
    EXPECT_STREQ(message_text("O"), "tail");
    EXPECT_STREQ(message_text("P"), "after-L");
    EXPECT_STREQ(message_text("Q"), "after-M");
}

TEST_F(LoaderTest, LeftOverLineEndOfA199CharacterLineEndsABlock) {
    // The remainder of a 199-character item line is an empty line: it ends the
    // menu before the form feed that follows, so the item is never closed.
    const std::string item = "ITEM 0 " + std::string(192, 'x');
    // "ITEM 0 " is 7 characters, so 7 + 192 = 199 fills one read exactly and leaves the line end
    // for the next.
    const Outcome outcome = load(dos_lines({"VMENU M title", item, "\f"}));
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.output, "FATAL511:  BAD_MENU_FMT");
}

TEST_F(LoaderTest, AFileOfOnlyCommentsBlanksAndBracesLeavesTheTablesEmpty) {
    const Outcome outcome = load(dos_lines({"| comment", "", "   \t ", "{", "}", "{ } | x"}));
    ASSERT_FALSE(outcome.exited) << outcome.output;
    EXPECT_TRUE(message_table.empty());
    EXPECT_TRUE(menu_table.empty());
    EXPECT_TRUE(option_set_table.empty());
    EXPECT_TRUE(sys_file_rules.empty());
}

struct FatalCase {
    const char* what;
    std::string file;
    const char* line;  // what the program prints
};

TEST_F(LoaderTest, MalformedFilesEndTheProgramWithTheirFatalLine) {
    const std::string caption = "STR QUERY Query\r\n";
    // When no text is defined for a key, the key itself serves as the format: FATAL%d%02d with 5
    // and 11 prints FATAL511, and NO_STR_'%s' with NOPE prints NO_STR_'NOPE'. The last case
    // defines both texts, so they replace the keys.
    const FatalCase cases[] = {
        {"header line without a name", dos_lines({"STR"}), "FATAL511:  BAD_DAT_FILE"},
        {"unknown keyword", dos_lines({"TEXT A b"}), "FATAL511:  BAD_DAT_FILE"},
        {"keywords are upper case", dos_lines({"str A b"}), "FATAL511:  BAD_DAT_FILE"},
        {"bracket without its end", dos_lines({"STR A [B"}), "FATAL511:  BAD_DAT_FILE"},
        {"reference to an undefined key", dos_lines({"STR A [NOPE]"}), "FATAL511:  NO_STR_'NOPE'"},
        {"reference to a key defined later", dos_lines({"STR A [B]", "STR B b"}),
         "FATAL511:  NO_STR_'B'"},
        {"keys are case-sensitive", dos_lines({"STR key k", "STR A [KEY]"}),
         "FATAL511:  NO_STR_'KEY'"},
        {"HMENU caption not defined", dos_lines({"HMENU ERR_X msg", "OK", "\f"}),
         "FATAL511:  NO_STR_'ERROR'"},
        {"HMENU answer defined only after the block",
         caption + dos_lines({"HMENU X msg", "OK", "\f", "", "STR OK Ok"}),
         "FATAL511:  NO_STR_'OK'"},
        {"menu block whose first line is empty", dos_lines({"VMENU M t", "", "A 0 a", "\f"}),
         "FATAL511:  BAD_MENU_FMT"},
        {"menu block cut off by the end of the file", dos_lines({"VMENU M t"}),
         "FATAL511:  BAD_MENU_FMT"},
        {"form feed missing before an empty line",
         dos_lines({"VMENU M t", "A 0 a", "desc", "", "B 0 b", "\f"}), "FATAL511:  BAD_MENU_FMT"},
        {"form feed missing at the end of the file", dos_lines({"VMENU M t", "A 0 a", "desc"}),
         "FATAL511:  BAD_MENU_FMT"},
        {"VMENU item without its width", dos_lines({"VMENU M t", "A", "\f"}),
         "FATAL511:  BAD_DAT_FILE"},
        {"option line lacking its value", dos_lines({"VOPTS S", "1 DRV"}),
         "FATAL511:  BAD_DAT_FILE"},
        {"the data file's own texts frame the line",
         dos_lines(
             {"STR FATAL%d%02d Error %d.%02d", "STR NO_STR_'%s' No text for %s", "STR A [Z]"}),
         "Error 5.11:  No text for Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Outcome outcome = load(c.file);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, c.line);
    }
}

TEST_F(LoaderTest, MissingFileReportsItsPath) {
    const Outcome outcome = run([] { load_data_file("C:\\KEL\\INSTKEL.DAT"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "FATAL511:  OPEN_ERR_'C:\\KEL\\INSTKEL.DAT'");
}

TEST_F(LoaderTest, ReadErrorIsABadDataFile) {
    dir.write("INSTKEL.DAT", dos_lines({"STR A a", "STR B b"}));
    // The file is well formed, so the fatal line can come only from the read error; a failed read
    // must not pass for the end of the file.
    pc::inject_fault(pc::FaultOp::read, 1, pc::dos_error::NOT_READY);
    const Outcome outcome = run([] { load_data_file("C:\\INSTKEL.DAT"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "FATAL511:  BAD_DAT_FILE");
}

TEST_F(LoaderTest, NextTokenTakesOneWordAndSkipsTheBlanksAfterIt) {
    const char line[] = "alpha   beta";
    const char* pos = line;
    EXPECT_EQ(next_token(pos), "alpha");
    EXPECT_STREQ(pos, "beta");
    EXPECT_EQ(next_token(pos), "beta");
    EXPECT_STREQ(pos, "");
    // pos now stands on the terminator, where asking for a word is fatal, so the call has to sit
    // inside run().
    const Outcome outcome = run([&] { next_token(pos); });
    EXPECT_EQ(outcome.output, "FATAL511:  BAD_DAT_FILE");
}

TEST(DataFileNumbers, DecimalAndHexadecimalWords) {
    // Reading stops at the first character that is not a digit, and the low 16 bits are kept as a
    // signed number: 65537 - 65536 = 1 and 40000 - 65536 = -25536.
    const std::pair<const char*, std::int16_t> decimals[] = {
        {"42", 42}, {"-7", -7}, {"+3", 3},    {"12abc", 12},
        {"abc", 0}, {"-", 0},   {"65537", 1}, {"40000", -25536},
    };
    for (const auto& [word, value] : decimals) EXPECT_EQ(read_decimal(word), value) << word;
    // The 0x prefix is optional. The low 16 bits are kept here too, so 12345 becomes 0x2345 and -1
    // becomes 0xFFFF.
    const std::pair<const char*, std::uint16_t> hexes[] = {
        {"2A0", 0x2A0},    {"0x2a0", 0x2A0}, {"0X1F", 0x1F}, {"ffff", 0xFFFF}, {"-1", 0xFFFF},
        {"12345", 0x2345}, {"zz", 0},        {"0x", 0},      {"7g", 7},
    };
    for (const auto& [word, value] : hexes) EXPECT_EQ(read_hex(word), value) << word;
}

TEST_F(LoaderTest, ProductTagsAreTheWordsOfPtaglist) {
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += (i ? " T" : "T") + std::to_string(i);
    const struct {
        std::string text;
        std::vector<std::string> tags;
    } cases[] = {
        {"engl germ fren", {"engl", "germ", "fren"}},
        {"", {""}},
        {"one [E]", {"one"}},     // a trailing blank left by an empty reference adds no tag
        {"a [E] b", {"a", "b"}},  // two blanks between words
        {thirty, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SetUp();
        // E is an empty text, so [E] leaves just the blanks around it. It must be defined before
        // the PTAGLIST line that refers to it.
        ASSERT_FALSE(load(dos_lines({"STR E", "STR PTAGLIST " + c.text})).exited);
        build_product_tags();
        // The list stops at MAX_PRODUCT_TAGS without an error: the last tag kept is T24, so T25 to
        // T29 are dropped.
        if (c.text == thirty) {
            ASSERT_EQ(product_tag_count, MAX_PRODUCT_TAGS);
            EXPECT_EQ(product_tags.front(), "T0");
            EXPECT_EQ(product_tags.back(), "T24");
        } else {
            EXPECT_EQ(product_tags, c.tags);
            EXPECT_EQ(product_tag_count, static_cast<std::int16_t>(c.tags.size()));
        }
    }
}

TEST_F(LoaderTest, ProductTagsWithoutPtaglist) {
    const Outcome outcome = run([] { build_product_tags(); });
    EXPECT_EQ(outcome.output, "FATAL511:  NO_STR_'PTAGLIST'");
}

TEST_F(LoaderTest, AllocationFailureIsOutOfRam) {
    char* copy = dup_string("abc");
    EXPECT_STREQ(copy, "abc");
    std::free(copy);
    // Half of the largest size_t is more than an allocator can grant, so the failure comes without
    // using up memory.
    const Outcome outcome = run([] { checked_alloc(static_cast<std::size_t>(-1) / 2); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "FATAL511:  OUT_OF_RAM");
}

}  // namespace
}  // namespace datafile_test
