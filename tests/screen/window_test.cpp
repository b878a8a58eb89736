/*
 * Checks overlapping windows linked in a ring: opening, showing, hiding, moving, closing and
 * repainting. Text goes into a window's own store of cells, and a cell gets from there to the
 * screen only if the window is shown, linked and not covered at that place by a shown window above
 * it. The tests compare the picture and also count writes per cell, because an update should leave
 * alone the cells that already look right. They usually settle the screen first, so that the
 * record holds only the step being checked.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "screen_fixture.h"

namespace screen_test {
namespace {

// The cell expected for a frame glyph, with the attribute in the high byte and the glyph in the
// low byte.
constexpr std::uint16_t frame(std::uint8_t glyph, std::uint8_t attr = ATTR_STANDARD) {
    return static_cast<std::uint16_t>(attr << 8 | glyph);
}

// Starts after the head and stops on coming back to it, so the head itself is not found. It
// compares addresses only, which makes it usable for a window that has been closed.
bool linked(const Window* w) {
    for (const Window* v = ring_head->next; v != ring_head; v = v->next)
        if (v == w) return true;
    return false;
}

TEST_F(ScreenTest, OpenDrawsNothingAndShowDrawsTheFrame) {
    const Screen cleared = snapshot();
    Window* w = make("AB", 2, 3, 4, 10, ATTR_STANDARD, "hi");
    flush_cells();
    // Opening a window and writing text into it fills only the store; a hidden window must not
    // cause a BIOS call.
    EXPECT_TRUE(pc::bios_calls().empty());
    EXPECT_EQ(snapshot(), cleared);
    window_show(w, 1);
    flush_cells();
    EXPECT_EQ(at(2, 3), frame(GLYPH_TOP_LEFT));
    // The corners follow from position and size: the right edge is 3 + 10 - 1 = 12 and the bottom
    // edge 2 + 4 - 1 = 5.
    EXPECT_EQ(at(2, 12), frame(GLYPH_TOP_RIGHT));
    EXPECT_EQ(at(5, 3), frame(GLYPH_BOTTOM_LEFT));
    EXPECT_EQ(at(5, 12), frame(GLYPH_BOTTOM_RIGHT));
    EXPECT_EQ(at(3, 3), frame(GLYPH_VERTICAL));
    EXPECT_EQ(at(4, 12), frame(GLYPH_VERTICAL));
    EXPECT_EQ(at(5, 4), frame(GLYPH_HORIZONTAL));
    EXPECT_EQ(text_at(3, 4, 8), "hi      ");
    // The first column after "hi" is a blank in the window's attribute, so showing also draws the
    // empty part of the interior.
    EXPECT_EQ(at(3, 6), 0x0720);
}

TEST_F(ScreenTest, ShowingTwiceOrHidingAHiddenWindowWritesNothing) {
    Window* w = make("T", 2, 3, 5, 12, ATTR_STANDARD, "text");
    window_show(w, 0);
    flush_cells();
    EXPECT_TRUE(pc::bios_calls().empty());
    window_show(w, 1);
    settle();
    window_show(w, 7);  // any non-zero flag means shown
    flush_cells();
    EXPECT_TRUE(pc::bios_calls().empty());
    // The flag 7 is stored as 1 in the shown bits and not copied as it came.
    EXPECT_EQ(w->state & WINDOW_SHOWN_MASK, 1);
}

TEST_F(ScreenTest, HidingOverTheBackdropWritesTheBareCell) {
    Window* w = make(nullptr, 4, 4, 3, 5);
    window_show(w, 1);
    settle();
    window_show(w, 0);
    flush_cells();
    // The window covered rows 4 to 6 and columns 4 to 8; with nothing else beneath, those cells
    // return to the backdrop's 0x0000.
    for (int r = 4; r < 7; ++r)
        for (int c = 4; c < 9; ++c) EXPECT_EQ(at(r, c), 0x0000) << r << "," << c;
    // One run per row: the vacated cells are all alike.
    EXPECT_EQ(video_calls(0x09).size(), 3u);
}

TEST_F(ScreenTest, ShowAndCloseWriteOnlyTheCellsThatDiffer) {
    Window* below = make(nullptr, 2, 2, 5, 20, ATTR_STANDARD, "same text here");
    window_show(below, 1);
    // Has the same place, size and frame as the window below, so the two differ only in the word
    // at screen columns 8 to 11. Showing or closing it must write just those four cells.
    Window* above = make(nullptr, 2, 2, 5, 20, ATTR_STANDARD, "same TEXT here");
    settle();
    window_show(above, 1);
    flush_cells();
    auto writes = writes_per_cell();
    ASSERT_EQ(writes.size(), 4u);
    for (int c = 8; c < 12; ++c) EXPECT_EQ(writes.count({3, c}), 1u) << c;
    EXPECT_EQ(text_at(3, 3, 14), "same TEXT here");
    pc::bios_clear_calls();
    window_close(above);
    flush_cells();
    writes = writes_per_cell();
    EXPECT_EQ(writes.size(), 4u);
    EXPECT_EQ(text_at(3, 3, 14), "same text here");
    EXPECT_FALSE(linked(above));
}

TEST_F(ScreenTest, WritesUnderAnUpperWindowWaitUntilItCloses) {
    Window* lower = make(nullptr, 2, 2, 5, 30);
    window_show(lower, 1);
    // Covers screen rows 1 to 5 and columns 10 to 17, so its bottom edge crosses the row written
    // below.
    Window* upper = make(nullptr, 1, 10, 5, 8, ATTR_REVERSE);
    window_show(upper, 1);
    make(nullptr, 4, 20, 3, 6);  // on top but hidden: covers nothing
    settle();
    const Screen before = snapshot();
    window_put_cells(lower, 0x0758, 3, 1, 26);  // store row 3 of lower is screen row 5
    flush_cells();
    for (int c = 0; c < 80; ++c) {
        const bool in_lower_span = c >= 3 && c < 29;
        const bool under_upper = c >= 10 && c < 18;
        // The 26 cells run from screen column 3 to 28. Columns 3 to 9 and 18 to 28 change at once,
        // while 10 to 17 keep the picture of the upper window.
        if (in_lower_span && !under_upper)
            EXPECT_EQ(at(5, c), 0x0758) << c;
        else
            EXPECT_EQ(at(5, c), before[5 * 80 + c]) << c;
    }
    // Closing uncovers columns 10 to 17, which are then drawn from the lower window's store, where
    // the hidden part of the write was kept.
    window_close(upper);
    flush_cells();
    EXPECT_EQ(text_at(5, 3, 26), std::string(26, 'X'));
    EXPECT_EQ(at(1, 12), 0x0000);  // outside lower: the bare backdrop again
}

TEST_F(ScreenTest, AnUnlinkedWindowNeverReachesTheScreen) {
    Window* w = make(nullptr, 2, 2, 4, 10, ATTR_STANDARD, "abc");
    window_unlink(w);
    settle();
    window_show(w, 1);
    window_put_cells(w, 0x0741, 1, 1, 5);
    flush_cells();
    EXPECT_TRUE(video_calls(0x09).empty());
    // The cell counts as covered although no window lies over it.
    EXPECT_TRUE(window_covered(w, 3, 3));
}

TEST_F(ScreenTest, PermanentWindowStaysInTheRing) {
    Window* p = make(nullptr, 2, 2, 4, 10, ATTR_STANDARD, "keep");
    p->state |= WINDOW_PERMANENT;
    Window* n = make(nullptr, 10, 2, 4, 10, ATTR_STANDARD, "drop");
    window_show(p, 1);
    window_show(n, 1);
    window_close(p);
    window_close(n);
    EXPECT_TRUE(linked(p));
    EXPECT_FALSE(linked(n));
    // Showing both again tells them apart: the permanent window is still linked and is drawn,
    // while the other one was unlinked by the close and leaves the bare backdrop.
    window_show(p, 1);
    window_show(n, 1);
    flush_cells();
    EXPECT_EQ(text_at(3, 3, 4), "keep");
    EXPECT_EQ(at(11, 3), 0x0000);
}

// The largest top is 25 - 10 = 15 and the largest left 80 - 20 = 60; negative values become 0.
// Unlike the cursor calls, -1 has no special meaning in these cases.
TEST_F(ScreenTest, MoveClampsToTheScreen) {
    struct {
        int top, left, want_top, want_left;
    } cases[] = {
        {20, 70, 15, 60}, {-3, 5, 0, 5}, {4, -9, 4, 0}, {15, 60, 15, 60}, {30, 100, 15, 60}};
    for (const auto& c : cases) {
        Window* w = make(nullptr, 0, 0, 10, 20);
        window_move(w, c.top, c.left);
        EXPECT_EQ(w->top, c.want_top) << c.top << "," << c.left;
        EXPECT_EQ(w->left, c.want_left) << c.top << "," << c.left;
        window_close(w);
    }
    // Opening applies the same limits as moving.
    Window* opened = make(nullptr, 20, 70, 10, 20);
    EXPECT_EQ(opened->top, 15);
    EXPECT_EQ(opened->left, 60);
}

// Builds the same scene twice: a text-filled main window, the window that
// moves, and a small window above it that covers part of both places.
struct Scene {
    // Each store holds height times width cells, frame included. The windows keep using these
    // buffers and the ring links to the windows by address, so a Scene must stay in place while it
    // is in use.
    std::vector<Cell> main_store = std::vector<Cell>(25 * 80);
    std::vector<Cell> store = std::vector<Cell>(6 * 20);
    std::vector<Cell> top_store = std::vector<Cell>(3 * 6);
    Window main{}, mover{}, cover{};

    void build(bool with_cover) {
        window_open(&main, "Main", 0, 0, 25, 80, ATTR_STANDARD, main_store.data());
        // The numbered lines make the rows differ, so a wrong row uncovered by the move is
        // noticed. The 22 newlines end on the last of the 23 interior rows without scrolling.
        for (int i = 0; i < 22; ++i)
            window_printf(&main, "line %d of the main window\tcolumns\n", i);
        window_show(&main, 1);
        window_open(&mover, "Menu", 5, 10, 6, 20, ATTR_STANDARD, store.data());
        // A highlighted frame and two text attributes give the mover mixed cells, so a move that
        // lost attributes would show.
        window_frame(&mover, 1);
        window_printf(&mover, " 1. first\n 2. second\n");
        window_set_attribute(&mover, ATTR_REVERSE);
        window_printf(&mover, " 3. third");
        window_show(&mover, 1);
        if (with_cover) {
            // Takes rows 4 to 6 and columns 22 to 27, over the upper right part of the mover at
            // its first place.
            window_open(&cover, nullptr, 4, 22, 3, 6, ATTR_REVERSE, top_store.data());
            window_show(&cover, 1);
        }
    }
};

TEST_F(ScreenTest, MoveMatchesHideThenShowAndWritesEachCellAtMostOnce) {
    // Steps of one row or column leave old and new place overlapping, (15, 50) separates them
    // completely, and (30, 90) is clamped to (19, 60).
    struct {
        int top, left;
        bool cover;
    } cases[] = {{5, 11, false},  {5, 9, false},  {6, 10, false}, {4, 11, true},
                 {15, 50, false}, {30, 90, true}, {6, 11, true}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.top) + "," + std::to_string(c.left);
        // Reference: hide, reposition, show.
        start();
        Scene ref;
        ref.build(c.cover);
        window_show(&ref.mover, 0);
        window_move(&ref.mover, c.top, c.left);
        window_show(&ref.mover, 1);
        flush_cells();
        const Screen expected = snapshot();

        // A new machine and ring, so the reference scene's windows do not lie among those of the
        // second scene.
        start();
        Scene scene;
        scene.build(c.cover);
        flush_cells();
        const Screen before = snapshot();
        // Drops the calls that built the scene; from here the record holds only the move.
        pc::bios_clear_calls();
        window_move(&scene.mover, c.top, c.left);
        flush_cells();
        const Screen after = snapshot();
        EXPECT_EQ(after, expected) << what;
        // A move done as hide and show would write overlapping cells twice or rewrite unchanged
        // ones. Each cell written must therefore occur once and differ between the two snapshots.
        for (const auto& [cell, n] : writes_per_cell()) {
            EXPECT_EQ(n, 1) << what << " cell " << cell.first << "," << cell.second;
            const int i = cell.first * 80 + cell.second;
            EXPECT_NE(before[i], after[i])
                << what << " unchanged cell written " << cell.first << "," << cell.second;
        }
        // The stand-in is gone: the ring holds exactly the scene's windows.
        int count = 0;
        for (Window* v = ring_head->next; v != ring_head; v = v->next) ++count;
        EXPECT_EQ(count, c.cover ? 3 : 2) << what;
    }
}

struct TitleCase {
    const char* title;
    int width;
    std::string row0;  // characters of the top edge; '=' for CDh, '<' '>' for the markers
};

std::string top_edge(int row, int col, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) {
        // The cast comes first because char may be signed: a glyph such as CDh would be negative
        // and match none of the constants.
        const auto g = static_cast<std::uint8_t>(ch_at(row, c));
        if (g == GLYPH_HORIZONTAL)
            s += '=';
        else if (g == GLYPH_TITLE_LEFT)
            s += '>';
        else if (g == GLYPH_TITLE_RIGHT)
            s += '<';
        else if (g == GLYPH_TOP_LEFT || g == GLYPH_TOP_RIGHT)
            s += '+';
        else
            s += static_cast<char>(g);
    }
    return s;
}

// The title and its two markers are centred, with the odd cell on the right: "ABC" at width 10
// starts its marker at (10 - 5) / 2 = 2. A title longer than the interior is cut to fill it and
// loses both markers. An empty title and a null one both give a plain edge.
TEST_F(ScreenTest, TitlePlacement) {
    const TitleCase cases[] = {
        {"ABCD", 20, "+======>ABCD<======+"},
        {"TWELVE_CHARS", 10, "+TWELVE_C+"},
        {"ABCDEF", 10, "+>ABCDEF<+"},
        {"ABC", 10, "+=>ABC<==+"},
        {"", 10, "+========+"},
        {nullptr, 10, "+========+"},
    };
    for (const auto& c : cases) {
        start();
        Window* w = make(c.title, 3, 5, 4, c.width);
        window_show(w, 1);
        flush_cells();
        EXPECT_EQ(top_edge(3, 5, c.width), c.row0)
            << (c.title ? c.title : "(null)") << " in " << c.width;
    }
}

// The three named attributes hand the highlight on in a circle, standard to high, high to reverse
// and reverse to standard, so the frame differs from the interior. The other attribute tried, 1Eh,
// gets the high one.
TEST_F(ScreenTest, HighlightedFrameContrastsAndTitleKeepsOwnAttribute) {
    struct {
        std::uint8_t own, frame;
    } cases[] = {{ATTR_STANDARD, ATTR_HIGH},
                 {ATTR_HIGH, ATTR_REVERSE},
                 {ATTR_REVERSE, ATTR_STANDARD},
                 {0x1E, ATTR_HIGH}};
    for (const auto& c : cases) {
        start();
        Window* w = make("ABCD", 3, 5, 4, 20, c.own);
        window_frame(w, 1);
        window_show(w, 1);
        flush_cells();
        const std::uint16_t fa = static_cast<std::uint16_t>(c.frame << 8);
        EXPECT_EQ(at(3, 5), fa | GLYPH_TOP_LEFT) << std::hex << int(c.own);
        // The left marker sits at 5 + (20 - 6) / 2 = 12 and belongs to the frame, while the title
        // after it keeps the window's own attribute.
        EXPECT_EQ(at(3, 12), fa | GLYPH_TITLE_LEFT) << std::hex << int(c.own);
        EXPECT_EQ(at(3, 13), (c.own << 8) | 'A') << std::hex << int(c.own);
        EXPECT_EQ(at(4, 24), fa | GLYPH_VERTICAL) << std::hex << int(c.own);
        EXPECT_EQ(at(6, 10), fa | GLYPH_HORIZONTAL) << std::hex << int(c.own);
        // Plain again: the frame takes the window's own attribute back.
        window_frame(w, 0);
        flush_cells();
        EXPECT_EQ(at(6, 10), (c.own << 8) | GLYPH_HORIZONTAL) << std::hex << int(c.own);
    }
}

TEST_F(ScreenTest, RepaintRewritesEveryUncoveredCell) {
    Window* w = make(nullptr, 2, 2, 4, 10, ATTR_STANDARD, "abc");
    window_show(w, 1);
    Window* upper = make(nullptr, 2, 2, 2, 3, ATTR_REVERSE);
    window_show(upper, 1);
    settle();
    window_repaint(w);
    flush_cells();
    const auto writes = writes_per_cell();
    // Repainting sends cells even when they have not changed: 40 cells less the 6 under the upper
    // window make 34.
    EXPECT_EQ(writes.size(), 4u * 10 - 2 * 3);
    for (const auto& [cell, n] : writes) {
        EXPECT_EQ(n, 1);
        EXPECT_FALSE(cell.first < 4 && cell.second < 5) << "covered cell written";
    }
    pc::bios_clear_calls();
    window_show(w, 0);
    window_repaint(w);  // hidden: nothing
    settle();
    window_repaint_row(w, 1);
    flush_cells();
    EXPECT_TRUE(pc::bios_calls().empty());
}

}  // namespace
}  // namespace screen_test
