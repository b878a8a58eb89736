/*
 * Checks the progress window that lies over an open menu: where its lines go, how it scrolls, and
 * that closing it restores the screen and the instruction line. The menu is opened first, since
 * the count of open progress windows is kept in the current menu. Lines are read straight from
 * video memory after progress_line, while now() supplies whole screens for the before and after
 * comparisons.
 */
#include "fixture.h"

using namespace menus_test;

namespace {

constexpr std::uint8_t STD = 0x07, HIGH = 0x0F;

class ProgressTest : public MenuTest {
  protected:
    void SetUp() override {
        MenuTest::SetUp();
        load(
            "STR PROG_INST Installing\r\n"
            "STR REMOVING Removing\r\n"
            "STR COPYING Copying\r\n"
            "\r\n" +
            vmenu("M", "Six", plain_items(6)) +
            hmenu("VER_CANCEL", "Stop now?", {{"YES", 0, "", {}}, {"NO", 0, "", {}}}));
        menu_open("M", "K1", nullptr, nullptr);
    }
    // Compared inside a function returning bool, so a failing EXPECT_TRUE reports just false and
    // does not print two whole screens.
    static bool same(const Screen& a, const Screen& b) { return a == b; }
    // The progress window's interior rows are screen rows 3 to 15, from column 39.
    static std::string interior(int row) { return line(pc::video().cells, 3 + row, 39, 38); }
};

TEST_F(ProgressTest, LinesStartOnTheSecondRowAndOnlyThePathIsHighlighted) {
    progress_open("PROG_INST");
    progress_line(1, "REMOVING", "C:\\KEL\\A.EXE");
    progress_line(0, "COPYING", "B.DAT");
    // progress_line puts its line on the screen itself: no flush here.
    const Screen& s = pc::video().cells;
    EXPECT_EQ(cell(s, 2, 38), 0x07C9);
    EXPECT_EQ(cell(s, 16, 77), 0x07BC);
    EXPECT_NE(text(s, 2, 38, 40).find("Installing"), std::string::npos);
    EXPECT_EQ(interior(0), "");
    EXPECT_EQ(interior(1), "Removing C:\\KEL\\A.EXE");
    // "Removing" fills columns 39 to 46 and 47 is blank, so the 12-character path runs from 48 to
    // 59.
    EXPECT_EQ(attr(s, 4, 39), STD);
    EXPECT_EQ(attr(s, 4, 47), STD) << "the blank after the word";
    EXPECT_EQ(attr(s, 4, 48), HIGH);
    EXPECT_EQ(attr(s, 4, 59), HIGH);
    EXPECT_EQ(interior(2), "Copying B.DAT");
    // "Copying" is a letter shorter, so column 47 already belongs to the path. It stays plain here
    // because this line was written with a first argument of 0.
    EXPECT_EQ(attr(s, 5, 47), STD);
}

TEST_F(ProgressTest, ScrollsOnceThirteenRowsAreFull) {
    progress_open("PROG_INST");
    const std::string title_row = text(now(), 2, 38, 40);
    char name[8];
    // Row 0 starts out empty, so twelve lines fill rows 1 to 12 without scrolling; the thirteenth
    // is the first to push the rows up.
    for (int i = 1; i <= 12; ++i) {
        crt::snprintf(name, sizeof name, "F%02d", i);
        progress_line(0, "COPYING", name);
    }
    EXPECT_EQ(interior(0), "");
    EXPECT_EQ(interior(12), "Copying F12");

    progress_line(0, "COPYING", "F13");
    EXPECT_EQ(interior(0), "Copying F01") << "the empty first row scrolled out";
    EXPECT_EQ(interior(12), "Copying F13");

    progress_line(0, "COPYING", "F14");
    EXPECT_EQ(interior(0), "Copying F02");
    EXPECT_EQ(interior(11), "Copying F13");
    EXPECT_EQ(interior(12), "Copying F14");
    for (int r = 0; r < 13; ++r) EXPECT_EQ(interior(r).find("F01"), std::string::npos);
    // Scrolling must move the interior only and leave the title in the frame alone.
    EXPECT_EQ(text(pc::video().cells, 2, 38, 40), title_row);
}

TEST_F(ProgressTest, InstructionLineShowsTheEscHintWhileOpen) {
    const Screen before = now();
    progress_open("PROG_INST");
    EXPECT_EQ(line(now(), 1, 2, 77), "Keys:  Esc stops");

    // A box over it has its own hint; the menu under it keeps the count.
    keys({ENTER});
    EXPECT_EQ(message_box("VER_CANCEL", "NO"), 1);
    EXPECT_EQ(line(script.screens[0], 1, 2, 77), HORIZONTAL_HINT);
    EXPECT_EQ(line(now(), 1, 2, 77), "Keys:  Esc stops");

    progress_close();
    EXPECT_EQ(current_menu->progress_count, 0);
    EXPECT_TRUE(same(now(), before)) << "hint and screen are back as before";
}

TEST_F(ProgressTest, SecondOpenDoesNotLinkTheWindowTwice) {
    const Screen before = now();
    progress_open("PROG_INST");
    // The repeated open must leave the count at 1, so the first close already removes the window
    // and the second has nothing left to do.
    progress_open("PROG_INST");
    EXPECT_EQ(current_menu->progress_count, 1);
    progress_close();
    progress_close();
    EXPECT_TRUE(same(now(), before));
    progress_line(1, "COPYING", "LATE.DAT");  // closed: nothing to write into
    EXPECT_TRUE(same(now(), before));
    // The ring is whole: a new menu opens and closes over it cleanly.
    menu_open("M", "K2", nullptr, nullptr);
    menu_close();
    EXPECT_EQ(line(now(), 1, 2, 77), VERTICAL_HINT);
}

}  // namespace
