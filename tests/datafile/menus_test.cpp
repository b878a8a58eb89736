/*
 * Loads files holding menu blocks, option sets and start-up file rules, then checks the records
 * that the lookups and tables give back. A block runs from its header to an empty line or the end
 * of the file, and a form feed closes each menu item within it. Texts needed by a block are
 * fetched while it is being read, so the order of lines in a test file decides the result. Lookups
 * return the latest definition of a name, and SetUp() empties the tables between loads.
 */
#include "datafile/menus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafile/messages.h"
#include "datafile/sysrules.h"
#include "harness.h"

namespace datafile_test {
namespace {

// Box titles and answer labels are looked up while an HMENU block is read, so these lines have to
// come before the block.
const std::string CAPTIONS =
    dos_lines({"STR QUERY Query", "STR ERROR Error", "STR VERIFY Verify", "STR NOTIFY Notice",
               "STR REQUEST Request", "STR OK OK", "STR NO No"});

class MenusTest : public DataFileTest {
  protected:
    // A failed assertion leaves this helper but not the test that called it, which then goes on
    // with whatever was loaded.
    void load_ok(const std::string& contents) {
        const Outcome outcome = load(contents);
        ASSERT_FALSE(outcome.exited) << outcome.output;
    }
};

// The prefix counts with its underscore and in upper case: ERR and err_x match none and fall back
// to QUERY. The %c in a name is part of the key and is looked up unformatted.
TEST_F(MenusTest, MessageBoxCaptionFollowsTheNamePrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"ERR_DRIVE%c", "Error"},     {"VER_EXIT", "Verify"}, {"NTF_INST_OK", "Notice"},
        {"REQ_INS%s%d%c", "Request"}, {"SYSFILE", "Query"},   {"ERR", "Query"},
        {"err_x", "Query"},
    };
    for (const auto& [name, title] : cases) {
        SCOPED_TRACE(name);
        SetUp();
        load_ok(CAPTIONS +
                dos_lines({std::string("HMENU ") + name + " Drive %c:  is not ready", "OK", "\f"}));
        EXPECT_EQ(find_menu(name).title, title);
    }
}

TEST_F(MenusTest, MessageBoxRecord) {
    // Blanks inside the message are kept while those at its end are cut. Words after an answer's
    // key are ignored, because the label comes from the text table.
    load_ok(CAPTIONS +
            dos_lines({"HMENU VER_OVRWRT%c Overwrite  %c:?  ", "OK ignored words", "First line",
                       "A longer second line", "\f", "NO", "\f", "", "STR OK Later"}));
    const MenuDef& m = find_menu("VER_OVRWRT%c");
    EXPECT_EQ(m.title, "Verify");
    ASSERT_TRUE(m.message_format.has_value());
    EXPECT_EQ(*m.message_format, "Overwrite  %c:?");
    ASSERT_EQ(m.item_count, 2);
    ASSERT_EQ(m.items.size(), 2u);
    // Labels are the texts at the time the block was read, not the later "Later".
    EXPECT_EQ(m.items[0].key, "OK");
    EXPECT_EQ(m.items[0].label, "OK");
    EXPECT_EQ(m.items[1].label, "No");
    EXPECT_EQ(m.text_width, 4);  // sum of the label lengths
    EXPECT_EQ(m.value_width, 0);
    EXPECT_EQ(m.items[0].value_width, 0);
    ASSERT_EQ(m.items[0].description_count, 2);
    EXPECT_EQ(m.items[0].description_lines[0].text, "First line");
    EXPECT_EQ(m.items[0].description_lines[1].text, "A longer second line");
    EXPECT_EQ(m.items[0].description_width, 20);
    EXPECT_EQ(m.items[1].description_count, 0);  // form feed right after the item line
    EXPECT_EQ(m.items[1].description_width, 0);
    EXPECT_TRUE(m.items[1].description_lines.empty());
}

TEST_F(MenusTest, VerticalMenuRecord) {
    // Braces are removed before trailing blanks are cut, so the title ends at "menu". The lone
    // brace at the end becomes an empty line, which ends the block, and indented form feeds still
    // close their items.
    load_ok(dos_lines({"VMENU MAIN  Main  menu {", "  DST_DRIVE 0 Ten chars.", "  \f",
                       "  LANGUAGE 3 A label of twenty-five ch.", "  Choose the language", "  \f",
                       "  EXIT 2 Seven c", "  \f", "}"}));
    const MenuDef& m = find_menu("MAIN");
    EXPECT_EQ(m.title, "Main  menu");
    EXPECT_FALSE(m.message_format.has_value());
    ASSERT_EQ(m.item_count, 3);
    EXPECT_EQ(m.items[1].key, "LANGUAGE");
    EXPECT_EQ(m.items[1].label, "A label of twenty-five ch.");
    EXPECT_EQ(m.items[1].value_width, 3);
    EXPECT_EQ(m.items[1].description_lines[0].text, "Choose the language");
    EXPECT_EQ(m.text_width, 26);  // the longest label
    EXPECT_EQ(m.value_width, 3);  // the largest value width
}

// The menu's text width is its longest label, and its value width does not fall below 0: item
// widths of -4 and 0 give 0, while labels "a" and "bb" give 2.
TEST_F(MenusTest, VerticalMenuWidthsFromItems) {
    const struct {
        const char* what;
        std::vector<std::string> items;  // "KEY WIDTH LABEL"
        std::uint16_t text_width;
        std::int16_t value_width;
    } cases[] = {
        {"labels 10, 25, 7 and widths 0, 3, 2",
         {"A 0 aaaaaaaaaa", "B 3 " + std::string(25, 'b'), "C 2 ccccccc"},
         25,
         3},
        {"a negative width leaves the menu at 0", {"A -4 a", "B 0 bb"}, 2, 0},
        {"an item without a label", {"A 7"}, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string file = "VMENU M t\r\n";
        // No empty line follows the items. The end of the file ends the block, which is accepted
        // because the last item was closed by its form feed.
        for (const auto& item : c.items) file += dos_lines({item, "\f"});
        load_ok(file);
        EXPECT_EQ(find_menu("M").text_width, c.text_width);
        EXPECT_EQ(find_menu("M").value_width, c.value_width);
    }
}

TEST_F(MenusTest, BlockWithoutEmptyLineTakesTheNextHeaderAsAnItem) {
    // After a closed item a line that is not empty starts another item. VMENU N 1 n is therefore
    // split into key, width and label, and STR X x becomes its description, so neither menu N nor
    // text X exists.
    load_ok(dos_lines({"VMENU M t", "A 0 a", "\f", "VMENU N 1 n", "STR X x", "\f"}));
    const MenuDef& m = find_menu("M");
    ASSERT_EQ(m.item_count, 2);
    EXPECT_EQ(m.items[1].key, "VMENU");
    EXPECT_EQ(m.items[1].value_width, 0);  // "N" reads as 0
    EXPECT_EQ(m.items[1].label, "1 n");
    ASSERT_EQ(m.items[1].description_count, 1);
    EXPECT_EQ(m.items[1].description_lines[0].text, "STR X x");
    EXPECT_EQ(menu_table.size(), 1u);
    EXPECT_TRUE(message_table.empty());
}

TEST_F(MenusTest, ALineThatOnlyReferencesAnEmptyTextEndsABlock) {
    // Emptiness is judged after the references are expanded.
    load_ok(dos_lines({"STR E", "VOPTS S", "1 NIL 0 one", "  [E]  ", "STR X x", "VMENU M t",
                       "A 0 a", "\f", "{[E]}", "STR Y y"}));
    // Finding X and Y as texts shows that the lines after the expanded [E] were read as headers
    // again.
    EXPECT_EQ(find_option_set("S").size(), 1u);
    EXPECT_STREQ(message_text("X"), "x");
    EXPECT_EQ(find_menu("M").item_count, 1);
    EXPECT_STREQ(message_text("Y"), "y");
}

TEST_F(MenusTest, LatestDefinitionWinsAndMissingMenuIsFatal) {
    load_ok(CAPTIONS +
            dos_lines({"VMENU M first", "A 0 a", "\f", "", "HMENU M second", "OK", "\f"}));
    // The kind does not matter to the lookup.
    EXPECT_EQ(find_menu("M").title, "Query");
    EXPECT_EQ(*find_menu("M").message_format, "second");
    // Menu names are case-sensitive, so "m" does not find M.
    const Outcome outcome = run([] { find_menu("m"); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, "FATAL511:  NO_MEN_'m'");
}

// Each lookup made while the file is read sees the latest definition before
// it; a redefinition takes over from its line on, for texts, menus and option sets.
TEST_F(MenusTest, LookupsDuringTheLoadSeeTheDefinitionsReadBeforeThem) {
    load_ok(CAPTIONS + dos_lines({"STR A first",
                                  "STR B [A]",
                                  "HMENU M1 x",
                                  "A",
                                  "\f",
                                  "",
                                  "STR A second",
                                  "STR C [A]",
                                  "HMENU M2 y",
                                  "A",
                                  "\f",
                                  "",
                                  "VOPTS S",
                                  "1 NIL 0 one",
                                  "",
                                  "STR A third",
                                  "VOPTS S",
                                  "2 NIL 0 two",
                                  "",
                                  "VMENU M1 later",
                                  "I 0 i",
                                  "\f"}));
    EXPECT_STREQ(message_text("B"), "first");
    EXPECT_STREQ(message_text("C"), "second");
    EXPECT_STREQ(message_text("A"), "third");
    // Labels are stored when the block is read: M2 keeps "second" although A ends as "third".
    EXPECT_EQ(find_menu("M2").items[0].label, "second");
    EXPECT_EQ(find_menu("M1").title, "later");
    // A repeated set replaces the earlier one as a whole; the entries are not merged.
    ASSERT_EQ(find_option_set("S").size(), 1u);
    EXPECT_EQ(find_option_set("S")[0].text, "two");

    // After the tables are emptied, nothing of the old file is found.
    SetUp();
    load_ok(dos_lines({"STR B only"}));
    EXPECT_STREQ(message_text("B"), "only");
    EXPECT_TRUE(find_option_set("S").empty());
    const Outcome outcome = run([] { message_text("A"); });
    EXPECT_EQ(outcome.output, "FATAL511:  NO_STR_'A'");
}

TEST_F(MenusTest, OptionSets) {
    load_ok(
        dos_lines({"VOPTS SCANNER ignored rest", "1 NIL 0 No scanner", "2 nil 2a0 Lower-case nil",
                   "-3 DRV 0x3E0 Negative code", "4 X zz Not hex", "", "VOPTS EMPTY", "",
                   "VOPTS TWICE", "1 A 1 old", "", "VOPTS TWICE", "2 B 2 new"}));
    // An entry line holds a code, a word, a hexadecimal value and the text. Upper-case NIL leaves
    // word unset, whereas nil is kept as an ordinary word, and zz reads as 0.
    const auto& s = find_option_set("SCANNER");
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].code, 1);
    EXPECT_FALSE(s[0].word.has_value());
    EXPECT_EQ(s[0].value, 0);
    EXPECT_EQ(s[0].text, "No scanner");
    ASSERT_TRUE(s[1].word.has_value());
    EXPECT_EQ(*s[1].word, "nil");
    EXPECT_EQ(s[1].value, 0x2A0);
    EXPECT_EQ(s[2].code, -3);
    EXPECT_EQ(s[2].value, 0x3E0);
    EXPECT_EQ(s[3].value, 0);
    EXPECT_EQ(s[3].text, "Not hex");

    EXPECT_TRUE(find_option_set("EMPTY").empty());
    EXPECT_EQ(option_set_table.size(), 4u);  // the empty set is still a set
    ASSERT_EQ(find_option_set("TWICE").size(), 1u);
    EXPECT_EQ(find_option_set("TWICE")[0].text, "new");

    // Unlike a missing text or menu, an unknown set is no error: the caller gets an empty set and
    // nothing is printed.
    const Outcome missing = run([] { EXPECT_TRUE(find_option_set("NOPE").empty()); });
    EXPECT_FALSE(missing.exited);
    EXPECT_EQ(missing.output, "");
}

TEST_F(MenusTest, SystemFileRulesKeepFileOrder) {
    load_ok(
        dos_lines({"AUTSYS 0 SET KELPATH=%c:\\KEL", "AUTSYS 1 DEVICE=%c:\\KEL\\",
                   "AUTSYS 0 PATH %%PATH%%;%c:\\KEL", "AUTSYS 2 FILES=20", "AUTSYS -1 BUFFERS=20",
                   "AUTSYS abc REM x", "AUTSYS 65536 REM y", "AUTSYS 1"}));
    // The target is reduced to 16 bits and then to 0 or 1: 2 and -1 become 1, while abc and 65536,
    // whose low 16 bits are zero, become 0. A newline is added to the text, so AUTSYS 1 alone
    // gives just a line end.
    const std::vector<std::pair<std::int16_t, std::string>> expected = {
        {0, "SET KELPATH=%c:\\KEL\n"},
        {1, "DEVICE=%c:\\KEL\\\n"},
        {0, "PATH %%PATH%%;%c:\\KEL\n"},
        {1, "FILES=20\n"},
        {1, "BUFFERS=20\n"},
        {0, "REM x\n"},
        {0, "REM y\n"},
        {1, "\n"},
    };
    ASSERT_EQ(sys_file_rules.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sys_file_rules[i].target, expected[i].first) << i;
        EXPECT_EQ(sys_file_rules[i].line_format, expected[i].second) << i;
    }
    // Rules are stored with their doubled percent signs untouched; formatting turns %% into % and
    // %c into the drive letter.
    EXPECT_EQ(crt::format(sys_file_rules[2].line_format, 'D'), "PATH %PATH%;D:\\KEL\n");
}

}  // namespace
}  // namespace datafile_test
