/*
 * Checks how text reaches a window: wrapping, tabs, newlines, scrolling, clearing, filling and
 * formatted printing. A test usually opens a shown window, feeds it characters, then compares the
 * cursor fields at once and the virtual screen after flush_cells. Cursor positions count from
 * inside the frame, so a window of height h and width w offers h - 2 rows and w - 2 columns.
 */
#include <gtest/gtest.h>

#include <string>

#include "screen_fixture.h"

namespace screen_test {
namespace {

// Interior text of a shown window at (top, left): row r, n characters.
std::string interior(const Window* w, int r, int n) {
    // The added 1 steps over the frame: for a window at (1, 1), row 0 starts at screen row 2,
    // column 2.
    return text_at(w->top + 1 + r, w->left + 1, n);
}

// Sends characters one by one, so the length limit of window_printf does not apply. The cast keeps
// codes above 7Fh from arriving as negative values.
void put(Window* w, const std::string& s) {
    for (char c : s) window_put_char(w, static_cast<std::uint8_t>(c));
}

class Output : public ScreenTest {
  protected:
    Window* shown(int height, int width) {
        Window* w = make(nullptr, 1, 1, height, width);
        window_show(w, 1);
        return w;
    }
};

TEST_F(Output, WrapAtTheLastColumn) {
    Window* w = shown(6, 40);
    // Width 40 leaves 38 columns, and filling the last one moves the cursor to the next row at
    // once. The newline that follows therefore leaves row 1 blank and "next" lands on row 2.
    put(w, std::string(38, 'x'));
    EXPECT_EQ(w->cursor_row, 1);
    EXPECT_EQ(w->cursor_col, 0);
    put(w, "\nnext");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 38), std::string(38, 'x'));
    EXPECT_EQ(interior(w, 1, 38), std::string(38, ' '));
    EXPECT_EQ(interior(w, 2, 4), "next");
    EXPECT_EQ(at(w->top + 1, w->left + 39), 0x0700 | GLYPH_VERTICAL);  // the frame is untouched
}

// Tab stops lie at multiples of 8. A stop beyond the interior becomes column 0 of the next row: at
// width 20 there are 18 columns, so 15 goes to 16, but 16 would go to 24 and wraps.
TEST_F(Output, Tabs) {
    struct {
        int width, from, to_row, to_col;
    } cases[] = {{40, 0, 0, 8},  {40, 8, 0, 16},  {40, 13, 0, 16}, {40, 31, 0, 32},
                 {20, 16, 1, 0}, {20, 15, 0, 16}, {20, 7, 0, 8},   {40, 37, 1, 0}};
    for (const auto& c : cases) {
        start();
        Window* w = shown(5, c.width);
        window_set_cursor(w, 0, c.from);
        window_put_char(w, '\t');
        EXPECT_EQ(w->cursor_row, c.to_row) << "width " << c.width << " from " << c.from;
        EXPECT_EQ(w->cursor_col, c.to_col) << "width " << c.width << " from " << c.from;
    }
}

TEST_F(Output, TabSkipsCellsWithoutWriting) {
    Window* w = shown(5, 40);
    put(w, "abcdefghij");
    window_set_cursor(w, 0, 0);
    settle();
    // The tab goes from column 0 to 8, so X replaces the 'i'. A single write call shows that the
    // skipped cells were not sent again.
    put(w, "\tX");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 10), "abcdefghXj");
    EXPECT_EQ(video_calls(0x09).size(), 1u);
}

TEST_F(Output, NewlineOnTheLastRowScrolls) {
    Window* w = shown(5, 12);  // three interior rows
    put(w, "one\ntwo\nthree");
    window_set_attribute(w, ATTR_REVERSE);
    put(w, "\n");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 5), "two  ");
    EXPECT_EQ(interior(w, 1, 5), "three");
    EXPECT_EQ(w->cursor_row, 2);
    EXPECT_EQ(w->cursor_col, 0);
    // The row that scrolls in is blanked with the attribute current at the newline, 70h, not with
    // that of the text above.
    for (int c = 0; c < 10; ++c) EXPECT_EQ(at(w->top + 3, w->left + 1 + c), 0x7020) << c;
    // The moved rows keep their own attributes, and the store agrees with the screen.
    EXPECT_EQ(at(w->top + 1, w->left + 1), 0x0700 | 't');
    // The store includes the frame, so interior row 0, column 0 is rows[1][1].
    EXPECT_EQ(w->rows[1][1], 0x0700 | 't');
    put(w, "four");
    flush_cells();
    EXPECT_EQ(interior(w, 2, 4), "four");
}

TEST_F(Output, HeightThreeBlanksItsOnlyRow) {
    Window* w = shown(3, 10);
    put(w, "abc\n");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 8), std::string(8, ' '));
    EXPECT_EQ(w->cursor_row, 0);
    EXPECT_EQ(w->cursor_col, 0);
    put(w, "12345678");  // wraps: the row is blanked again
    put(w, "z");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 8), "z       ");
}

TEST_F(Output, CarriageReturnIsIgnored) {
    Window* w = shown(4, 10);
    put(w, "a\rb");
    flush_cells();
    EXPECT_EQ(interior(w, 0, 3), "ab ");
    EXPECT_EQ(w->cursor_col, 2);
}

TEST_F(Output, ControlCharactersArePrinted) {
    Window* w = shown(4, 10);
    put(w, std::string{'\x01', '\x1b', 'q'});
    flush_cells();
    EXPECT_EQ(at(w->top + 1, w->left + 1), 0x0701);
    EXPECT_EQ(at(w->top + 1, w->left + 2), 0x071B);
}

// The cases share one window and depend on their order: -1 keeps the current coordinate, so (-1,
// 5) after (2, 3) gives (2, 5). Other values are clamped, -7 to 0 and 100 to the last row or
// column.
TEST_F(Output, SetCursorClampsAndKeeps) {
    Window* w = shown(6, 20);  // interior 4 x 18
    struct {
        int row, col, want_row, want_col;
    } cases[] = {{2, 3, 2, 3},      {-1, 5, 2, 5},  {1, -1, 1, 5},
                 {100, 100, 3, 17}, {-7, -7, 0, 0}, {3, 17, 3, 17}};
    for (const auto& c : cases) {
        window_set_cursor(w, c.row, c.col);
        EXPECT_EQ(w->cursor_row, c.want_row) << c.row << "," << c.col;
        EXPECT_EQ(w->cursor_col, c.want_col) << c.row << "," << c.col;
    }
}

TEST_F(Output, ClearToEndOfLine) {
    Window* w = shown(4, 10);
    put(w, "abcdefgh");  // fills the row and wraps
    // The eighth character wrapped the cursor to row 1, so it has to be set back before clearing.
    // Clearing includes the cursor's own cell and leaves the cursor in place.
    window_set_cursor(w, 0, 7);
    window_clear_to_eol(w);
    flush_cells();
    EXPECT_EQ(interior(w, 0, 8), "abcdefg ");
    EXPECT_EQ(w->cursor_col, 7);
    window_set_cursor(w, 0, 0);
    window_clear_to_eol(w);
    flush_cells();
    EXPECT_EQ(interior(w, 0, 8), "        ");
    EXPECT_EQ(at(w->top + 1, w->left + 9), 0x0700 | GLYPH_VERTICAL);
}

TEST_F(Output, ClearAndFill) {
    Window* w = shown(5, 10);
    // Fill takes store coordinates, then height and width: row 1, column 2 is interior row 0,
    // column 1, hence the leading blank in " AAA ".
    window_fill(w, 0x7041, 1, 2, 2, 3);
    flush_cells();
    EXPECT_EQ(interior(w, 0, 5), " AAA ");
    EXPECT_EQ(interior(w, 1, 5), " AAA ");
    EXPECT_EQ(interior(w, 2, 5), "     ");
    window_set_cursor(w, 2, 4);
    window_clear(w);
    flush_cells();
    EXPECT_EQ(interior(w, 0, 8), std::string(8, ' '));
    EXPECT_EQ(w->cursor_row, 0);
    EXPECT_EQ(w->cursor_col, 0);
    EXPECT_EQ(at(w->top, w->left), 0x0700 | GLYPH_TOP_LEFT);
}

TEST_F(Output, HiddenWindowCollectsTextUntilShown) {
    Window* w = make(nullptr, 3, 3, 5, 20);
    settle();
    window_printf(w, "%s=%d, %c%X", "count", 42, 'h', 0xBEEF);
    flush_cells();
    EXPECT_TRUE(pc::bios_calls().empty());
    window_show(w, 1);
    flush_cells();
    EXPECT_EQ(interior(w, 0, 15), "count=42, hBEEF");
}

TEST_F(Output, PrintfKeepsWithinTheFormatBuffer) {
    // The helper asks for (1, 1), but a window as large as the screen is clamped to (0, 0).
    Window* w = shown(25, 80);  // 23 x 78 interior
    window_printf(w, "%s", std::string(200, 'y'));
    // 129 characters: one full row of 78 and 51 on the next.
    EXPECT_EQ(w->cursor_row, 1);
    EXPECT_EQ(w->cursor_col, 51);
    // The cut applies to one call only: the next text continues at the cursor, 51 + 2 = 53.
    window_printf(w, "%s%s", "a", "b");
    EXPECT_EQ(w->cursor_col, 53);
}

}  // namespace
}  // namespace screen_test
