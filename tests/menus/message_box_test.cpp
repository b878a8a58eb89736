/*
 * Drives message_box with scripted keys against a recorded screen and checks where the box is
 * drawn, which answer comes back and what is left on the screen afterwards. The shared fixture
 * opens menu M first, because the box's row follows from the highlighted item of the current menu.
 * Layout tests supply no keys and examine the screen the box was waiting on. Key tests queue their
 * keys beforehand and compare the returned answer index. The remaining tests cover a nested menu,
 * restoring the screen, message arguments and overlong text.
 */
#include <ostream>

#include "fixture.h"

using namespace menus_test;

namespace {

// A cell holds its attribute in the high byte and its character in the low byte: 0x0FC9 is the
// upper left frame corner in attribute 0x0F, and 0x0720 is a plain blank.
constexpr std::uint8_t STD = 0x07, REV = 0x70;

// A 6-item menu at the first cascade position, so item 2 is on screen row 6
// and a box opened over it starts on row 7.
const std::string BOXES =
    "STR YEAH Yeah\r\n"
    "STR QUERY Please answer this question before going\r\n"
    "\r\n" +
    vmenu("M", "Six", plain_items(6)) + vmenu("S", "Three", plain_items(3)) +
    hmenu("VER_Q", "Twenty characters ok",
          {{"YES", 0, "", {"Go ahead"}}, {"NO", 0, "", {"Stop here"}}}) +
    hmenu("SYSFILE", "Twenty characters ok", {{"YES", 0, "", {}}, {"NO", 0, "", {}}}) +
    hmenu("VER_YY", "Pick one", {{"YES", 0, "", {}}, {"NO", 0, "", {}}, {"YEAH", 0, "", {}}}) +
    hmenu("NTF_ONE", "Done", {{"OK", 0, "", {}}}) +
    hmenu("REQ_INS%s%d%c", "Insert %s disk %d in %c:", {{"OK", 0, "", {}}}) +
    hmenu("ERR_LONG%s", "%s", {{"OK", 0, "", {}}});

class BoxTest : public MenuTest {
  protected:
    void SetUp() override {
        MenuTest::SetUp();
        load(BOXES);
        // The definitions must be loaded before this. K3 highlights item 2, counting from zero.
        menu_open("M", "K3", nullptr, nullptr);
    }
};

struct LayoutCase {
    const char* name;
    const char* box;
    // Both boxes are centred: (80 - 34) / 2 = 23 and (80 - 44) / 2 = 18. The 34 columns are 2 for
    // the frame, 21 for a blank and the message, 3 blanks, YES, 2 blanks, NO and 1 blank.
    int width, left, yes, no;  // screen columns
};

// GoogleTest finds this overload through the argument's namespace, so a failure shows the case's
// name instead of its raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxLayout : public BoxTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BoxLayout, MessageLeftAnswersRightUnderTheHighlightedItem) {
    const LayoutCase& c = GetParam();
    until_keys_run_out([&] { message_box(c.box, "YES"); });
    const Screen& s = last_wait();
    const int right = c.left + c.width - 1;

    EXPECT_EQ(cell(s, 7, c.left), 0x0FC9);
    EXPECT_EQ(cell(s, 7, right), 0x0FBB);
    EXPECT_EQ(cell(s, 9, c.left), 0x0FC8);
    EXPECT_EQ(cell(s, 6, right), 0x0720) << "nothing above row 7";
    EXPECT_EQ(cell(s, 10, right), 0x0720) << "nothing below row 9";

    EXPECT_EQ(text(s, 8, c.left + 1, 21), " Twenty characters ok");
    // Extra width goes into this gap: 48 - 23 - 22 = 3 columns for VER_Q, 53 - 18 - 22 = 13 for
    // SYSFILE.
    EXPECT_EQ(line(s, 8, c.left + 22, c.yes - c.left - 22), "") << "blank gap before the answers";
    EXPECT_EQ(text(s, 8, c.yes, 3), "YES");
    EXPECT_EQ(attr(s, 8, c.yes), REV);
    EXPECT_EQ(cell(s, 8, c.yes + 3), 0x0720) << "only the answer's text is highlighted";
    EXPECT_EQ(text(s, 8, c.no, 2), "NO");
    EXPECT_EQ(attr(s, 8, c.no), STD);
    EXPECT_EQ(cell(s, 8, c.no + 2), 0x0720);
    EXPECT_EQ(cell(s, 8, c.no + 3), 0x0FBA) << "one blank column before the frame";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxLayout,
    ::testing::Values(LayoutCase{"WidthFromMessageAndAnswers", "VER_Q", 34, 23, 48, 53},
                      LayoutCase{"WidenedByItsTitle", "SYSFILE", 44, 18, 53, 58}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, OverANestedMenuGoesUnderItsHighlightedItem) {
    // The second menu's corner is on row 5; double-spaced, its item 2 is on row 10.
    menu_open("S", "K3", nullptr, nullptr);
    until_keys_run_out([] { message_box("NTF_ONE", "OK"); });
    const Screen& s = last_wait();
    EXPECT_EQ(text(s, 10, 14, 10), " 3. Item 3");
    EXPECT_EQ(cell(s, 11, 34), 0x0FC9)
        << "13 columns wide, centred on column 40, top edge on row 11";
    EXPECT_EQ(text(s, 12, 35, 11), " Done   OK ");
    EXPECT_EQ(menu_cascade_row, 5);
}

struct KeyCase {
    const char* name;
    const char* box;
    const char* initial;
    std::vector<std::uint16_t> keys;
    // Zero-based index of the chosen answer, or -1 for Esc.
    int result;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class BoxKeys : public BoxTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(BoxKeys, Answer) {
    const KeyCase& c = GetParam();
    script.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(message_box(c.box, c.initial), c.result);
    // A key left in the queue means an earlier one had already ended the box, which the result
    // alone might not reveal.
    EXPECT_TRUE(script.keys.empty()) << "the box returned before reading all keys";
    ASSERT_NE(current_menu, nullptr);
    EXPECT_EQ(current_menu->def->name, "M");
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BoxKeys,
    ::testing::Values(
        KeyCase{"LetterAnswersAtOnce", "VER_Q", "YES", {ch('n')}, 1},
        KeyCase{"UpperCaseLetter", "VER_Q", "YES", {ch('N')}, 1},
        KeyCase{"RightThenEnter", "VER_Q", "YES", {RIGHT, ENTER}, 1},
        KeyCase{"LeftFromFirstGoesToLast", "VER_Q", "YES", {LEFT, ENTER}, 1},
        KeyCase{"SpaceFromLastGoesToFirst", "VER_Q", "NO", {SPACE, ENTER}, 0},
        KeyCase{"InertKeys", "VER_Q", "NO", {ch('1'), UP, DOWN, HOME, END, ch('q'), ENTER}, 1},
        KeyCase{"UnknownInitialAnswerTakesFirst", "VER_Q", "MAYBE", {ENTER}, 0},
        KeyCase{"Esc", "VER_Q", "YES", {ESC}, -1},
        KeyCase{"EscOnASingleAnswerNotice", "NTF_ONE", "OK", {ESC}, -1},
        KeyCase{"SharedLetterTakesTheEarlier", "VER_YY", "YEAH", {ch('y')}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoxTest, LeavesTheOuterMenuAsItFoundIt) {
    const Screen before = now();
    // NO is the last answer, so RIGHT wraps round to YES and Enter returns 0. screens[0] is the
    // box before RIGHT, screens[1] after it.
    keys({RIGHT, ENTER});
    EXPECT_EQ(message_box("VER_Q", "NO"), 0);

    const Screen& open = script.screens[0];
    EXPECT_EQ(line(open, 1, 2, 77), HORIZONTAL_HINT);
    EXPECT_EQ(cell(open, 3, 8), 0x07C9) << "the menu's frame is plain under the box";
    EXPECT_NE(text(open, 20, 30, 20).find("Stop here"), std::string::npos)
        << "description of the initial answer";
    EXPECT_NE(text(script.screens[1], 20, 30, 20).find("Go ahead"), std::string::npos)
        << "follows the highlight";

    const Screen after = now();
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            ASSERT_EQ(cell(after, r, c), cell(before, r, c)) << r << "," << c;
    EXPECT_EQ(menu_cascade_row, 3) << "a box does not move the cascade";
}

TEST_F(BoxTest, MessageTakesItsArguments) {
    until_keys_run_out([] { message_box("REQ_INS%s%d%c", "OK", "KELENGL", 2, 'A'); });
    const std::string row = line(last_wait(), 8, 0, 80);
    EXPECT_NE(row.find("\xBA Insert KELENGL disk 2 in A:   OK \xBA"), std::string::npos) << row;
}

TEST_F(BoxTest, OverlongMessageIsCutToTheBufferAndTheScreen) {
    const std::string name(150, 'x');
    // The row adds up to exactly 80 columns: frame, blank, 74 of the 150 x's, OK, blank, frame.
    // The usual three-blank gap before the answer is used up by the message.
    until_keys_run_out([&] { message_box("ERR_LONG%s", "OK", name); });
    const Screen& s = last_wait();
    EXPECT_EQ(cell(s, 7, 0) & 0xFF, 0xC9);
    EXPECT_EQ(cell(s, 7, 79) & 0xFF, 0xBB);
    EXPECT_EQ(text(s, 8, 0, 80), "\xBA " + std::string(74, 'x') + "OK \xBA");
}

}  // namespace
