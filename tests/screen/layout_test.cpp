/*
 * Takes the screen layer through layout, begin and end against a virtual BIOS and checks the video
 * mode, the window ring, the cells and the recorded BIOS calls. The fixture stops short of laying
 * out or beginning the screen, so a test chooses that order itself; the last two tests call start
 * again to begin in a text mode. Drawing is only queued until flush_cells, so cells are read after
 * a flush, or after get_key, which flushes by itself.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace screen_test {
namespace {

class Layout : public ScreenTest {
  protected:
    void SetUp() override { start(4, false); }  // a graphics start mode
};

// screen_end has to be harmless both before the ring exists and after screen_layout, as long as no
// begin has happened. A mode set here would appear in the recorded calls.
TEST_F(Layout, EndBeforeBeginLeavesTheModeAlone) {
    screen_end();
    screen_layout();
    screen_end();
    EXPECT_TRUE(pc::bios_calls().empty());
    EXPECT_EQ(pc::video().mode, 4);
}

TEST_F(Layout, BeginOnTheBareRingSetsTheModeOnlyAndOnce) {
    screen_layout();
    screen_begin();
    flush_cells();
    EXPECT_EQ(screen_active, 1);
    EXPECT_EQ(pc::video().mode, 3);
    ASSERT_EQ(pc::bios_calls().size(), 2u);  // get mode, set mode
    EXPECT_EQ(pc::bios_calls()[0].in.ah(), 0x0F);
    EXPECT_EQ(pc::bios_calls()[1].in.ah(), 0x00);
    // Clearing the record lets the second screen_begin be judged alone: with the screen already
    // active it must make no BIOS call.
    pc::bios_clear_calls();
    screen_begin();
    flush_cells();
    EXPECT_TRUE(pc::bios_calls().empty());
    EXPECT_TRUE(backdrop.shown());
    EXPECT_NE(backdrop.state & WINDOW_PERMANENT, 0);
    // A ring that holds only the backdrop is closed on itself in both directions.
    EXPECT_EQ(backdrop.next, &backdrop);
    EXPECT_EQ(backdrop.prev, &backdrop);
}

TEST_F(Layout, MainWindowFrameTitleAndInstructionLine) {
    screen_layout();
    screen_begin();
    main_window_open("Setup 5.11");
    // Cursor positions count from inside the frame, so row 0, column 1 is screen row 1, column 2.
    window_set_cursor(&main_window, 0, 1);
    window_set_attribute(&main_window, ATTR_HIGH);
    window_printf(&main_window, "%s", "Choose");
    flush_cells();
    EXPECT_EQ(at(1, 2), 0x0F00 | 'C');
    EXPECT_EQ(text_at(1, 2, 6), "Choose");
    EXPECT_EQ(at(0, 0), 0x0700 | GLYPH_TOP_LEFT);
    EXPECT_EQ(at(0, 79), 0x0700 | GLYPH_TOP_RIGHT);
    EXPECT_EQ(at(24, 0), 0x0700 | GLYPH_BOTTOM_LEFT);
    EXPECT_EQ(at(24, 79), 0x0700 | GLYPH_BOTTOM_RIGHT);
    EXPECT_EQ(at(12, 0), 0x0700 | GLYPH_VERTICAL);
    EXPECT_EQ(at(12, 79), 0x0700 | GLYPH_VERTICAL);
    // "Setup 5.11": 10 characters, marker at (80 - 12) / 2 = 34.
    EXPECT_EQ(ch_at(0, 34), static_cast<char>(GLYPH_TITLE_LEFT));
    EXPECT_EQ(text_at(0, 35, 10), "Setup 5.11");
    EXPECT_EQ(ch_at(0, 45), static_cast<char>(GLYPH_TITLE_RIGHT));
    EXPECT_EQ(ring_head->next, &main_window);
}

TEST_F(Layout, EndRemembersShownWindowsAndBeginShowsThemAgain) {
    screen_layout();
    screen_begin();
    main_window_open("Title");
    Window* menu = make("M", 3, 8, 5, 20, ATTR_STANDARD, "item");
    window_show(menu, 1);
    Window* hidden = make(nullptr, 12, 8, 4, 10, ATTR_STANDARD, "hidden");
    hidden->state |= WINDOW_RESTORE;  // stale: screen_end must clear it
    flush_cells();
    const Screen before = snapshot();
    // Store row 2, column 1 of a window at (3, 8) is screen row 5, column 9. The cells must
    // survive in the store although screen_end drops the queued drawing.
    window_put_cells(menu, 0x0758, 2, 1, 3);  // pending, not yet on the screen

    pc::bios_clear_calls();
    screen_end();
    EXPECT_EQ(screen_active, 0);
    EXPECT_EQ(pc::video().mode, 4);
    // Hidden without drawing: the mode set is the only video call, and it
    // leaves nothing of the windows on the screen.
    for (const auto& call : pc::bios_calls()) EXPECT_EQ(call.in.ah(), 0x00);
    EXPECT_EQ(video_calls(0x00).size(), 1u);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) ASSERT_EQ(at(r, c) & 0xFF, ' ') << r << "," << c;
    for (const Window* w :
         {static_cast<const Window*>(&main_window), static_cast<const Window*>(menu)}) {
        EXPECT_NE(w->state & WINDOW_RESTORE, 0);
        EXPECT_EQ(w->state & WINDOW_SHOWN_MASK, 0);
    }
    EXPECT_EQ(hidden->state & WINDOW_RESTORE, 0);
    EXPECT_TRUE(backdrop.shown());
    pc::bios_clear_calls();
    screen_end();
    EXPECT_TRUE(pc::bios_calls().empty());

    screen_begin();
    flush_cells();
    EXPECT_EQ(pc::video().mode, 3);
    EXPECT_TRUE(main_window.shown());
    EXPECT_TRUE(menu->shown());
    EXPECT_FALSE(hidden->shown());
    // The text put just before screen_end was never drawn then; it appears now because showing the
    // window draws from its store.
    EXPECT_EQ(text_at(5, 9, 3), "XXX");
    // Blanks put the row back to its content at the first snapshot, so the whole screen can be
    // compared.
    window_put_cells(menu, 0x0720, 2, 1, 3);
    flush_cells();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(video_calls(0x00).size(), 1u);
}

TEST_F(Layout, BeginHidesShownWindowsWithoutTheRestoreFlag) {
    screen_layout();
    Window* w = make(nullptr, 2, 2, 4, 10, ATTR_STANDARD, "x");
    // Sets the shown bit directly, without drawing. Begin goes by WINDOW_RESTORE, so this bit
    // alone must not bring the window up.
    w->state |= 1;  // shown before the screen was begun, no restore flag
    screen_begin();
    flush_cells();
    EXPECT_FALSE(w->shown());
}

TEST_F(Layout, CtrlLRepaintsAndIsNeverReturned) {
    start(3, true);
    main_window_open("Title");
    Window* menu = make("Menu", 3, 8, 6, 20, ATTR_STANDARD, " 1. one\n 2. two");
    window_frame(menu, 1);
    window_show(menu, 1);
    flush_cells();
    const Screen good = snapshot();
    // Something outside the program scribbles over the display.
    for (int row : {0, 4, 8, 24}) {
        pc::Regs pos;
        pos.set_ah(0x02);
        pos.set_dh(static_cast<std::uint8_t>(row));
        pc::int10(pos);
        pc::Regs wr;
        wr.set_ah(0x09);
        wr.set_al('#');
        wr.set_bl(0x4E);
        wr.cx = 80;
        pc::int10(wr);
    }
    // Makes sure the scribble changed something, or the later comparison would prove nothing.
    ASSERT_NE(snapshot(), good);
    // Two Ctrl-L keys come before the 'a': get_key has to repaint and go on reading after both,
    // leaving the buffer empty.
    pc::key_push(0x260C);
    pc::key_push(0x260C);
    pc::key_push(0x1E61);
    EXPECT_EQ(get_key(), 'a');
    EXPECT_EQ(snapshot(), good);
    EXPECT_EQ(pc::keys_buffered(), 0u);
    EXPECT_FALSE(pc::cursor_visible());
}

TEST_F(Layout, GetKeyPutsPendingCellsOnScreenBeforeWaiting) {
    start(7, true);
    main_window_open("T");
    pc::key_push(0x1C0D);
    pc::bios_clear_calls();
    EXPECT_EQ(get_key(), KEY_ENTER);
    const auto& calls = pc::bios_calls();
    ASSERT_FALSE(calls.empty());
    // INT 16h as the last recorded call means the drawing was sent before the wait for a key.
    EXPECT_EQ(calls.back().interrupt, 0x16);
    EXPECT_EQ(at(0, 0), 0x0700 | GLYPH_TOP_LEFT);
    EXPECT_EQ(at(24, 79), 0x0700 | GLYPH_BOTTOM_RIGHT);
    EXPECT_EQ(pc::video().mode, 7);
}

}  // namespace
}  // namespace screen_test
