/*
 * Drives the menu engine with scripted keys and compares the character and attribute cells it
 * leaves on the screen. The tests load a small data file, open a menu from it by name, queue keys
 * and call menu_run, then look at the return value and at the screens kept at the key waits. Since
 * a screen is kept before its key is taken, screens[k] shows the effect of the first k keys. The
 * field tests add an editor and a drawing function that share the file-level field_letter and
 * edits, so these are set again before each such test. Rows and columns count from 0, and a first
 * menu has its corner at row 3, column 8.
 */
#include <ostream>

#include "../screen/screen_fixture.h"
#include "datafile/messages.h"
#include "fixture.h"
#include "menus/field.h"
#include "screen/output.h"

using namespace menus_test;

namespace {

// Attributes as the high byte of a screen cell holds them: normal, bright and reversed. A blank
// normal cell is therefore 0x0720.
constexpr std::uint8_t STD = 0x07, HIGH = 0x0F, REV = 0x70;

// Height and width include the frame. Five double-spaced items need 5 + 4 blank rows + 2 frame
// rows = 11; six single-spaced ones need 6 + 2 = 8.
struct GeometryCase {
    const char* name;
    int items;
    const char* title;
    int height, width, spacing;
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) {
    *os << c.name;
}

class MenuGeometry : public MenuTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(MenuGeometry, SizeSpacingAndItemsOnScreen) {
    const GeometryCase& c = GetParam();
    load(vmenu("M", c.title, plain_items(c.items)));
    menu_open("M", "K1", nullptr, nullptr);
    const Screen s = now();

    // Bottom and right are the frame's own last row and column, hence the - 1: height 11 from row
    // 3 ends on row 13, and width 15 from column 8 ends on column 22.
    const int top = 3, left = 8, bottom = top + c.height - 1, right = left + c.width - 1;
    EXPECT_EQ(cell(s, top, left), 0x0FC9);  // highlighted frame of the innermost menu
    EXPECT_EQ(cell(s, top, right) & 0xFF, 0xBB);
    EXPECT_EQ(cell(s, bottom, left) & 0xFF, 0xC8);
    EXPECT_EQ(cell(s, bottom, right) & 0xFF, 0xBC);
    // The corners alone would not show something drawn past them, so the cells just beyond the
    // right and bottom edges must still be blank.
    EXPECT_EQ(cell(s, top, right + 1), 0x0720) << "the window is wider than expected";
    EXPECT_EQ(cell(s, bottom + 1, left), 0x0720) << "the window is taller than expected";

    for (int i = 0; i < c.items; ++i) {
        // The first item is directly below the top frame row; with spacing 2 the third item is on
        // row 4 + 2 * 2 = 8.
        const int row = top + 1 + c.spacing * i;
        // Four cells of hot key, such as " 1. ", then the six of the label. Building the digit
        // from '1' + i works only up to nine items, which these cases keep to.
        EXPECT_EQ(text(s, row, left + 1, 4 + 6),
                  std::string(" ") + char('1' + i) + ". Item " + char('1' + i))
            << "item " << i;
        EXPECT_EQ(attr(s, row, left + 1), i == 0 ? REV : STD);
        EXPECT_EQ(attr(s, row, right - 1), i == 0 ? REV : STD)
            << "the highlight is one bar across the window";
        if (c.spacing == 2 && i + 1 < c.items) {
            EXPECT_EQ(line(s, row + 1, left + 1, c.width - 2), "");
        }
    }
    EXPECT_EQ(line(s, 1, 2, 77), VERTICAL_HINT);
}

// A title needs four columns more than its length: 24 characters give width 28. The items alone
// give 15, so the 12 characters of "Title eleven" are the shortest title that widens the window,
// to 16.
INSTANTIATE_TEST_SUITE_P(
    Menus, MenuGeometry,
    ::testing::Values(GeometryCase{"FiveItemsDoubleSpaced", 5, "Five", 11, 15, 2},
                      GeometryCase{"SixItemsSingleSpaced", 6, "Six", 8, 15, 1},
                      GeometryCase{"TitleWiderThanItems", 3, "A title wider than items", 7, 28, 2},
                      GeometryCase{"TitleOneColumnWider", 2, "Title eleven", 5, 16, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct HotKeyCase {
    std::uint16_t key;
    int result;  // -1: nothing happens, so the Esc that follows returns
};

// The stream is set back to decimal after the key, or the result would be printed in hexadecimal
// too.
void PrintTo(const HotKeyCase& c, std::ostream* os) {
    *os << "key " << std::hex << c.key << std::dec << " gives " << c.result;
}

class HotKeys : public MenuTest, public ::testing::WithParamInterface<HotKeyCase> {};

TEST_P(HotKeys, TwelveItemMenu) {
    load(vmenu("M", "Twelve", plain_items(12)));
    menu_open("M", "K1", nullptr, nullptr);
    // Esc is there for keys that do nothing: menu_run then returns -1 instead of running out of
    // script. After a working hot key it stays unread.
    keys({GetParam().key, ESC});
    EXPECT_EQ(menu_run(), GetParam().result);
    // A hot key also moves the highlight to its item, while an ignored key leaves it on item 0,
    // where the menu was opened.
    EXPECT_EQ(current_menu->current, GetParam().result < 0 ? 0 : GetParam().result);
}

// Hot keys run 1 to 9, then A to C for indexes 9 to 11, in either case. D would be index 12, one
// past the last of twelve items, and so is ignored.
INSTANTIATE_TEST_SUITE_P(Menus, HotKeys,
                         ::testing::Values(HotKeyCase{ch('3'), 2}, HotKeyCase{ch('b'), 10},
                                           HotKeyCase{ch('B'), 10}, HotKeyCase{ch('A'), 9},
                                           HotKeyCase{ch('D'), -1}, HotKeyCase{ch('0'), -1},
                                           HotKeyCase{ch('#'), -1},
                                           HotKeyCase{0x3B00 /* F1 */, -1}));

// Checks both sides of the change from digits to letters, and the last item. Twelve items are
// single-spaced, so index i is on row 4 + i.
TEST_F(MenuTest, ItemsFromTheTenthOnShowLetters) {
    load(vmenu("M", "Twelve", plain_items(12)));
    menu_open("M", "K1", nullptr, nullptr);
    const Screen s = now();
    EXPECT_EQ(text(s, 4 + 8, 9, 4), " 9. ");
    EXPECT_EQ(text(s, 4 + 9, 9, 4), " A. ");
    EXPECT_EQ(text(s, 4 + 11, 9, 4), " C. ");
}

// The moves leave out the final Enter, which the test adds; result is the index that Enter then
// chooses. From K2 (index 1), down twice and up once goes 2, 3, 2.
struct MoveCase {
    const char* name;
    const char* initial;
    std::vector<std::uint16_t> moves;
    int result;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class Moves : public MenuTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(Moves, HighlightWrapsAndEnterChoosesIt) {
    const MoveCase& c = GetParam();
    load(vmenu("M", "Six", plain_items(6)));
    menu_open("M", c.initial, nullptr, nullptr);
    script.keys.assign(c.moves.begin(), c.moves.end());
    script.keys.push_back(ENTER);
    EXPECT_EQ(menu_run(), c.result);

    // What the user saw when pressing Enter: only the chosen row highlighted.
    const Screen& s = script.screens.back();
    // Six items are single-spaced from row 4. Column 12 is the blank between hot key and label,
    // which belongs to the highlight bar as well.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(attr(s, 4 + i, 12), i == c.result ? REV : STD) << "row of item " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Menus, Moves,
    ::testing::Values(MoveCase{"UpFromFirstGoesToLast", "K1", {UP}, 5},
                      MoveCase{"DownFromLastGoesToFirst", "K6", {DOWN}, 0},
                      MoveCase{"DownTwiceUpOnce", "K2", {DOWN, DOWN, UP}, 2},
                      MoveCase{"Home", "K4", {HOME}, 0}, MoveCase{"End", "K2", {END}, 5},
                      MoveCase{"UnknownInitialKeyTakesFirst", "NOPE", {}, 0},
                      MoveCase{"InertKeys", "K3", {SPACE, LEFT, RIGHT, ch('x'), ch('7')}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Esc leaves the menu open with its highlight in place: the first run stops at index 1, and the
// second starts there, so one more Down gives 2.
TEST_F(MenuTest, EscReturnsMinusOneAndTheMenuGoesOn) {
    load(vmenu("M", "Six", plain_items(6)));
    menu_open("M", "K1", nullptr, nullptr);
    keys({DOWN, ESC});
    EXPECT_EQ(menu_run(), -1);
    keys({DOWN, ENTER});
    EXPECT_EQ(menu_run(), 2);
    EXPECT_EQ(attr(now(), 6, 12), REV);
}

// A drive-letter field on item 0, as the main menu has it.
char field_letter = 'C';
int edits = 0;

// One callback serves two places: a nonzero flag asks for the instruction shown while editing,
// zero for the field's value in the item's row.
void draw_letter(Window* w, std::uint16_t flag) {
    if (flag != 0)
        window_printf(w, "%s", message_text("ENTER_DRV"));
    else
        window_printf(w, "%c:", field_letter);
}

// The first function given to field_key_loop takes a key into the value or refuses it; the second
// decides, on Enter, whether the value may stand.
void edit_letter() {
    ++edits;
    field_key_loop(
        field_letter,
        [](char& v, std::int16_t key) {
            // The range is tested on the whole key word, before it is narrowed to a char, so arrow
            // keys such as 0x4800 are refused. Clearing bit 0x20 then makes a letter upper case:
            // 'd' (0x64) becomes 'D' (0x44).
            if (!((key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z'))) return false;
            v = static_cast<char>(key & ~0x20);
            return true;
        },
        [](const char& v) {
            // Z stands in for a drive that does not exist. Returning false after the box keeps the
            // editor going with the refused value still in it.
            if (v != 'Z') return true;
            message_box("ERR_DRIVE%c", "OK", v);
            return false;
        });
}

class FieldTest : public MenuTest {
  protected:
    void SetUp() override {
        MenuTest::SetUp();
        field_letter = 'C';
        edits = 0;
        // The text ends with an empty line, closing the STR block before the menus follow. DST has
        // width 2 for a value such as "C:", and GO has no field, so choosing it ends menu_run.
        load("STR ENTER_DRV Type a letter,\r\n\r\n" +
             vmenu("F", "Fields", {{"DST", 2, "Destination", {}}, {"GO", 0, "Go", {}}}) +
             hmenu("ERR_DRIVE%c", "No drive %c:", {{"OK", 0, "", {}}}));
        menu_open("F", "DST", edit_letter, draw_letter);
    }
    // Item 0 sits on screen row 4: hot key at column 10, label from 13, value from 26.
    static constexpr int ROW = 4;
};

// Enter and the item's hot key both start the editor.
class FieldEntry : public FieldTest, public ::testing::WithParamInterface<std::uint16_t> {};

// Five keys, five waits: menu, editor, editor with D, menu again, menu on Go. Only the last Enter,
// on an item without a field, makes menu_run return.
TEST_P(FieldEntry, ChoosingAFieldEditsItAndNeverReturnsIt) {
    keys({GetParam(), ch('d'), ENTER, DOWN, ENTER});
    EXPECT_EQ(menu_run(), 1);
    EXPECT_EQ(field_letter, 'D');
    EXPECT_EQ(edits, 1);

    const Screen& before = script.screens[0];
    EXPECT_EQ(text(before, ROW, 26, 2), "C:");
    EXPECT_EQ(attr(before, ROW, 26), REV);

    const Screen& editing = script.screens[1];
    EXPECT_EQ(line(editing, 1, 2, 77), "Keys:  Type a letter,then \x11\xD9");
    EXPECT_EQ(attr(editing, 1, 2), HIGH);
    EXPECT_EQ(attr(editing, 1, 9), STD);
    EXPECT_EQ(attr(editing, ROW, 10), STD) << "hot key";
    EXPECT_EQ(attr(editing, ROW, 13), HIGH) << "item text";
    EXPECT_EQ(attr(editing, ROW, 24), STD) << "blank after the text";
    EXPECT_EQ(attr(editing, ROW, 26), REV) << "value";

    const Screen& changed = script.screens[2];
    EXPECT_EQ(text(changed, ROW, 26, 2), "D:") << "a change shows at once";
    EXPECT_EQ(attr(changed, ROW, 26), REV);

    const Screen& after = script.screens[3];
    EXPECT_EQ(line(after, 1, 2, 77), VERTICAL_HINT);
    EXPECT_EQ(attr(after, ROW, 13), REV);
    EXPECT_EQ(text(after, ROW, 26, 2), "D:");
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldEntry, ::testing::Values(ENTER, ch('1')));

// Both letters are taken, so Y shows at wait 3. The first Esc ends only the editor and puts C
// back; the second one leaves the menu.
TEST_F(FieldTest, EscInTheEditorRestoresTheValue) {
    keys({ENTER, ch('x'), ch('y'), ESC, ESC});
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(field_letter, 'C');
    EXPECT_EQ(text(script.screens[3], ROW, 26, 2), "Y:");
    EXPECT_EQ(text(script.screens[4], ROW, 26, 2), "C:");
    EXPECT_EQ(attr(script.screens[4], ROW, 13), REV);
}

// The second Enter submits Z and brings up the box at wait 3, and the third answers it. The editor
// then takes E, which is accepted, and the Esc leaves the menu without undoing it.
TEST_F(FieldTest, RejectedValueShowsABoxAndEditingGoesOn) {
    keys({ENTER, ch('z'), ENTER, ENTER, ch('e'), ENTER, ESC});
    EXPECT_EQ(menu_run(), -1);
    EXPECT_EQ(field_letter, 'E');
    // The box waited for its answer under the field's row; after it the editor
    // waited again with its own instruction back on the line.
    const Screen& box = script.screens[3];
    EXPECT_EQ(text(box, 6, 30, 13), "\xBA No drive Z:");
    EXPECT_EQ(line(box, 1, 2, 77), HORIZONTAL_HINT);
    const Screen& again = script.screens[4];
    EXPECT_EQ(line(again, 1, 2, 77), "Keys:  Type a letter,then \x11\xD9");
    EXPECT_EQ(attr(again, 3, 8), HIGH) << "the menu's frame is highlighted again";
    // Column 41 is where the box had its Z, so a blank there shows that the screen below was
    // restored.
    EXPECT_EQ(cell(again, 6, 41), 0x0720) << "the box is gone";
}

// Each nested menu opens 2 rows down and 5 columns right of the one around it, and closing it must
// bring back the earlier screen cell for cell, frame highlight included.
TEST_F(MenuTest, NestedMenusCascadeAndTakeTheHighlightedFrame) {
    load(vmenu("OUTER", "Outer", plain_items(3)) + vmenu("INNER", "Inner", plain_items(2)));
    menu_open("OUTER", "K1", nullptr, nullptr);
    const Screen alone = now();
    menu_open("INNER", "K2", nullptr, nullptr);
    Screen s = now();
    EXPECT_EQ(cell(s, 5, 13), 0x0FC9) << "inner corner 2 rows lower, 5 columns further right";
    EXPECT_EQ(cell(s, 3, 8), 0x07C9) << "outer frame plain";
    EXPECT_EQ(text(s, 6 + 2, 14, 10), " 2. Item 2");
    EXPECT_EQ(attr(s, 8, 14), REV);

    menu_close();
    s = now();
    EXPECT_EQ(cell(s, 3, 8), 0x0FC9) << "outer frame highlighted again";
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(cell(s, r, c), cell(alone, r, c)) << r << "," << c;

    menu_close();
    EXPECT_EQ(current_menu, nullptr);
    // The cascade position rests one step before the first menu's corner: 1 + 2 = row 3, 3 + 5 =
    // column 8.
    EXPECT_EQ(menu_cascade_row, 1);
    EXPECT_EQ(menu_cascade_column, 3);
    menu_open("INNER", "K1", nullptr, nullptr);
    EXPECT_EQ(cell(now(), 3, 8), 0x0FC9) << "the cascade starts over";
}

// The box is four columns wider than its longest line and two rows taller than its text, and is
// centred anew for each item. Alpha's 10-character lines give width 14, from column 40 - 7 = 33.
TEST_F(MenuTest, DescriptionBoxFollowsTheHighlight) {
    load(vmenu("M", "Described",
               {{"A", 0, "Alpha", {"First line", "Second one"}},
                {"B", 0, "Beta", {"Only"}},
                {"C", 0, "Gamma", {}}}));
    menu_open("M", "A", nullptr, nullptr);
    keys({DOWN, DOWN, ESC});
    EXPECT_EQ(menu_run(), -1);

    // Alpha: 4 x 14 centred on row 20, column 40.
    const Screen& a = script.screens[0];
    EXPECT_EQ(cell(a, 18, 33), 0x70C9);
    EXPECT_EQ(cell(a, 21, 46), 0x70BC);
    EXPECT_NE(text(a, 18, 33, 14).find("Alpha"), std::string::npos);
    EXPECT_EQ(text(a, 19, 35, 10), "First line");
    EXPECT_EQ(text(a, 20, 35, 10), "Second one");
    EXPECT_EQ(attr(a, 19, 35), REV);

    // Beta: 3 x 8; Alpha's cells outside it are gone.
    const Screen& b = script.screens[1];
    EXPECT_EQ(cell(b, 19, 36), 0x70C9);
    EXPECT_EQ(text(b, 20, 38, 4), "Only");
    EXPECT_EQ(cell(b, 18, 33), 0x0720);
    EXPECT_EQ(cell(b, 21, 46), 0x0720);

    // Gamma, without description lines: the two frame rows only.
    const Screen& g = script.screens[2];
    EXPECT_EQ(cell(g, 19, 36), 0x70C9);
    EXPECT_EQ(cell(g, 20, 36), 0x70C8);
    EXPECT_NE(text(g, 19, 36, 9).find("Gamma"), std::string::npos);
    EXPECT_EQ(cell(g, 21, 36), 0x0720);
}

TEST_F(MenuTest, MovingTheHighlightWritesOnlyWhatChanges) {
    // Two boxes of one size: the new one goes up before the old one goes, so
    // only the cells where they differ are written, and each only once.
    load(vmenu("M", "Same", {{"A", 0, "Alpha", {"Line one"}}, {"B", 0, "Bravo", {"Line two"}}}));
    menu_open("M", "A", nullptr, nullptr);
    // Taking the screen also flushes pending cells, so the writes of opening the menu are out
    // before recording starts and are not counted.
    const Screen before = now();
    pc::bios_record(true);
    pc::bios_clear_calls();
    keys({DOWN, ESC});
    EXPECT_EQ(menu_run(), -1);
    const Screen& after = script.screens.back();
    const auto writes = screen_test::writes_per_cell();
    ASSERT_FALSE(writes.empty());
    int in_box = 0;
    for (const auto& [rc, n] : writes) {
        const auto [r, c] = rc;
        EXPECT_EQ(n, 1) << r << "," << c;
        EXPECT_NE(cell(before, r, c), cell(after, r, c))
            << "unchanged cell written at " << r << "," << c;
        // Rows from 19 down belong to the description box. Above it only rows 4 and 6 may change,
        // the two double-spaced items that lose and gain the highlight.
        if (r >= 19)
            ++in_box;
        else
            EXPECT_TRUE(r == 4 || r == 6) << "write outside the two item rows at " << r << "," << c;
    }
    EXPECT_EQ(in_box, 5 + 3) << "the title's five letters and \"two\" against \"one\"";
    EXPECT_EQ(text(after, 20, 36, 8), "Line two");
    pc::bios_record(false);
}

TEST_F(MenuTest, MissingMenuIsFatal) {
    // The data file must supply the words of the fatal line and of the missing-menu message, as
    // the base texts hold neither.
    load("STR FATAL%d%02d Fatal %d.%02d\r\nSTR NO_MEN_'%s' No menu %s\r\n\r\n");
    try {
        menu_open("ABSENT", "", nullptr, nullptr);
        FAIL() << "menu_open returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, 1);
    }
    EXPECT_NE(crt::standard_output().find("No menu ABSENT"), std::string::npos);
    // The failed open must not leave a half-made menu as the current one.
    EXPECT_EQ(current_menu, nullptr);
}

}  // namespace
