/*
 * Keeps stacked text windows and the screen in step, sending out only cells that can be seen. The
 * ring runs from the topmost window at ring_head->next down to the backdrop, which is ring_head
 * itself. Writing goes to the window's store first, and to put_cell only where the window is shown
 * and nothing above covers the cell. Showing, hiding and moving compare the store with the window
 * beneath, so equal cells are not sent. Nothing here calls flush_cells itself, so a run may still
 * be pending on return.
 */
#include "screen/window.h"

#include <cstring>

#include "screen/layout.h"
#include "screen/output.h"

// While this is null the cover tests answer true, so writes reach the stores but not the screen.
Window* ring_head = nullptr;

namespace {

bool contains(const Window* v, int row, int column) {
    // Unsigned differences: one comparison each catches both sides.
    return static_cast<std::uint16_t>(row - v->top) < v->height &&
           static_cast<std::uint16_t>(column - v->left) < v->width;
}

// Call only after contains has said yes for the same cell; the indexes are not checked here.
Cell cell_at(const Window* v, int row, int column) {
    return v->rows[row - v->top][column - v->left];
}

// Whether a shown window above `w` reaches into any of w's cells of screen row `row`.
bool row_covered(const Window* w, int row) {
    if (ring_head == nullptr) return true;
    for (const Window* v = ring_head->next; v != w; v = v->next) {
        if (!v->shown() || static_cast<std::uint16_t>(row - v->top) >= v->height) continue;
        // Both column ranges exclude their right end: a window at column 10 with width 5 does not
        // touch one at column 15.
        if (v->left < w->left + w->width && w->left < v->left + v->width) return true;
    }
    return false;
}

}  // namespace

bool window_covered(const Window* w, int row, int column) {
    // Without a ring there is nothing the walk could end on.
    if (ring_head == nullptr) return true;
    for (const Window* v = ring_head->next;; v = v->next) {
        // Tested before v's shown flag, so w never counts as covering itself and the answer holds
        // for a hidden w too.
        if (v == w) return false;
        if (v->shown() && contains(v, row, column)) return true;
    }
}

void window_link(Window* w, Window* after) {
    // Read the old successor before after->next is overwritten; the last line needs it to set the
    // back link.
    w->next = after->next;
    w->prev = after;
    after->next = w;
    w->next->prev = w;
}

void window_unlink(Window* w) {
    w->prev->next = w->next;
    w->next->prev = w->prev;
}

void window_set_attribute(Window* w, int attribute) {
    // 0x70 becomes 0x7000, ready to be combined with a character. Cells already in the store keep
    // their old attribute.
    w->attribute = static_cast<std::uint16_t>((attribute & 0xFF) << 8);
}

void window_put_cells(Window* w, Cell cell, int row, int column, int count) {
    // Writes outside the window are caller errors; clip them rather than
    // run past the store.
    if (row < 0 || row >= w->height || w->rows[row] == nullptr) return;
    // Column -2 with count 5 becomes column 0 with count 3. A count that ends up zero or negative
    // simply skips the loop.
    if (column < 0) {
        count += column;
        column = 0;
    }
    if (column + count > w->width) count = w->width - column;
    const bool shown = w->shown();
    for (int k = 0; k < count; ++k) {
        // The store is written even when the cell is hidden or covered, so a later show or repaint
        // has it.
        w->rows[row][column + k] = cell;
        const int sr = w->top + row;
        const int sc = w->left + column + k;
        if (shown && !window_covered(w, sr, sc)) put_cell(cell, sr, sc);
    }
}

void window_show(Window* w, int flag) {
    const std::uint16_t now = flag != 0 ? 1 : 0;
    if (now == (w->state & WINDOW_SHOWN_MASK)) return;
    // Only the shown byte changes; the restore and permanent bits survive.
    w->state = static_cast<std::uint16_t>((w->state & ~WINDOW_SHOWN_MASK) | now);
    for (int r = 0; r < w->height; ++r) {
        const int sr = w->top + r;
        for (int c = 0; c < w->width; ++c) {
            const int sc = w->left + c;
            if (window_covered(w, sr, sc)) continue;
            // The backdrop is shown and covers every cell, so this ends.
            const Window* f = w->next;
            while (!(f->shown() && contains(f, sr, sc))) f = f->next;
            const Cell mine = w->rows[r][c];
            const Cell below = cell_at(f, sr, sc);
            if (mine != below) put_cell(now ? mine : below, sr, sc);
        }
    }
}

void window_move(Window* w, int top, int left) {
    // The lower limit is applied last, so a window larger than the screen would end at 0 rather
    // than at a negative position.
    if (top > WINDOW_MAX_ROWS - w->height) top = WINDOW_MAX_ROWS - w->height;
    if (top < 0) top = 0;
    if (left > WINDOW_MAX_COLS - w->width) left = WINDOW_MAX_COLS - w->width;
    if (left < 0) left = 0;
    if (top == w->top && left == w->left) return;
    if (!w->shown()) {
        w->top = static_cast<std::int16_t>(top);
        w->left = static_cast<std::int16_t>(left);
        return;
    }
    // A shown stand-in on the old store lets both passes write only the cells
    // whose displayed value changes, each at most once.
    Window t = *w;
    t.top = static_cast<std::int16_t>(top);
    t.left = static_cast<std::int16_t>(left);
    // Directly above w at the new position, t makes the hiding pass skip the cells that w will
    // occupy again. Moving from column 5 to 6 at width 10 restores only column 5.
    window_link(&t, w->prev);
    window_show(w, 0);
    window_unlink(&t);
    // Now t takes the old position beneath w, so the showing pass compares each overlapping cell
    // with what the screen still displays there. Copy the position before w's own changes.
    t.top = w->top;
    t.left = w->left;
    w->top = static_cast<std::int16_t>(top);
    w->left = static_cast<std::int16_t>(left);
    window_link(&t, w);
    window_show(w, 1);
    // t lives on the stack and must leave the ring before the return.
    window_unlink(&t);
}

void window_open(Window* w, const char* title, int top, int left, int height, int width,
                 std::uint8_t attribute, Cell* store) {
    // The new window goes on top. If w is ring_head itself, this closes it into a ring of one.
    window_link(w, ring_head);
    w->title = title;
    w->state = 0;
    w->top = 0;
    w->left = 0;
    w->height = static_cast<std::uint16_t>(height);
    w->width = static_cast<std::uint16_t>(width);
    // Height and width must be set by now for the clamping, and the cleared state makes this a
    // plain change of position without drawing.
    window_move(w, top, left);
    window_set_attribute(w, attribute);
    for (int r = 0; r < WINDOW_MAX_ROWS; ++r) w->rows[r] = r < height ? store + r * width : nullptr;
    if (w != ring_head) {
        window_frame(w, 0);
        window_clear(w);
    }
}

void window_close(Window* w) {
    // Hide first: finding the cells beneath relies on w still being in the ring.
    window_show(w, 0);
    if ((w->state & WINDOW_PERMANENT) == 0) window_unlink(w);
}

void window_repaint_row(Window* w, int row) {
    if (!w->shown() || row < 0 || row >= w->height) return;
    const Cell* cells = w->rows[row];
    if (cells == nullptr) return;
    const int sr = w->top + row;
    if (!row_covered(w, sr)) {
        // Nothing above reaches this row: every cell goes out, in the same
        // order as below, without asking the ring about each one. A progress
        // window scrolls through here at every line.
        for (int c = w->width - 1; c >= 0; --c) put_cell(cells[c], sr, w->left + c);
        return;
    }
    for (int c = w->width - 1; c >= 0; --c) window_put_cells(w, cells[c], row, c, 1);
}

void window_repaint(Window* w) {
    if (!w->shown()) return;
    for (int r = w->height - 1; r >= 0; --r) window_repaint_row(w, r);
}

void window_frame(Window* w, int highlight) {
    const int own = w->attribute >> 8;
    int frame = own;
    if (highlight != 0) {
        if (own == ATTR_HIGH)
            frame = ATTR_REVERSE;
        else if (own == ATTR_REVERSE)
            frame = ATTR_STANDARD;
        else
            frame = ATTR_HIGH;
    }
    const Cell fa = static_cast<Cell>(frame << 8);
    const int height = w->height;
    const int width = w->width;
    window_put_cells(w, fa | GLYPH_HORIZONTAL, 0, 1, width - 2);
    if (w->title != nullptr && w->title[0] != '\0') {
        int n = static_cast<int>(std::strlen(w->title));
        if (n > width - 2) n = width - 2 > 0 ? width - 2 : 0;
        // Width 20 and a 4-character title give c = 7: markers in columns 7 and 12, text in 8 to
        // 11.
        const int c = (width - n - 2) / 2;
        window_put_cells(w, fa | GLYPH_TITLE_LEFT, 0, c, 1);
        // The title keeps the window's own attribute even when the frame is highlighted. The cast
        // to an unsigned byte stops characters above 127 from spilling into the attribute.
        for (int i = 0; i < n; ++i)
            window_put_cells(w, w->attribute | static_cast<std::uint8_t>(w->title[i]), 0, c + 1 + i,
                             1);
        window_put_cells(w, fa | GLYPH_TITLE_RIGHT, 0, c + n + 1, 1);
    }
    // Corners come after the title, because a title cut to width - 2 puts its markers in the
    // corner columns.
    window_put_cells(w, fa | GLYPH_TOP_LEFT, 0, 0, 1);
    window_put_cells(w, fa | GLYPH_TOP_RIGHT, 0, width - 1, 1);
    window_put_cells(w, fa | GLYPH_HORIZONTAL, height - 1, 1, width - 2);
    window_put_cells(w, fa | GLYPH_BOTTOM_LEFT, height - 1, 0, 1);
    window_put_cells(w, fa | GLYPH_BOTTOM_RIGHT, height - 1, width - 1, 1);
    for (int r = 1; r <= height - 2; ++r) {
        window_put_cells(w, fa | GLYPH_VERTICAL, r, 0, 1);
        window_put_cells(w, fa | GLYPH_VERTICAL, r, width - 1, 1);
    }
}
