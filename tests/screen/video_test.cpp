/*
 * Checks the layer next to the BIOS: queued cell writes, the hardware cursor, the choice of text
 * mode and key reading. It looks mainly at the recorded calls, since a correct picture could still
 * be drawn with too many of them. put_cell merges equal cells at neighbouring columns of a row
 * into a run, and a run goes out as one position call (AH 02h) followed by one write call (AH
 * 09h). The table-driven tests run on the shared fixture, so each case starts with a fresh BIOS
 * and an empty record.
 */
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace screen_test {
namespace {

struct Put {
    Cell cell;
    int row, col;
};
// One position call and the write call after it, joined. The dx value 0x050A is row 5, column 10.
struct BiosRun {
    std::uint16_t dx;  // row * 256 + column
    Cell cell;
    std::uint16_t count;
};
struct BatchCase {
    const char* name;
    std::vector<Put> puts;
    std::vector<BiosRun> runs;  // what reaches the BIOS after a flush, in order
};

// GoogleTest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Batching : public ScreenTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(Batching, RunsBecomeOnePositionAndOneWriteCall) {
    const BatchCase& c = GetParam();
    for (const Put& p : c.puts) put_cell(p.cell, p.row, p.col);
    flush_cells();
    std::vector<BiosRun> got;
    // The position call that no write has used yet. It must be null when a position arrives and
    // set when a write arrives, which forces the two kinds to alternate; other calls are passed
    // over.
    const pc::Regs* pos = nullptr;
    for (const auto& call : pc::bios_calls()) {
        if (call.in.ah() == 0x02) {
            ASSERT_EQ(pos, nullptr) << c.name << ": two position calls in a row";
            pos = &call.in;
        } else if (call.in.ah() == 0x09) {
            ASSERT_NE(pos, nullptr) << c.name << ": a write without a position call";
            EXPECT_EQ(call.in.bh(), 0);
            // The cell is put together again from BL, the attribute, and AL, the character: 07h
            // and 41h give 0x0741.
            got.push_back(
                {pos->dx, static_cast<Cell>(call.in.bl() << 8 | call.in.al()), call.in.cx});
            pos = nullptr;
        }
    }
    // An assertion and not an expectation, because the loop below indexes both lists by the same
    // i.
    ASSERT_EQ(got.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].dx, c.runs[i].dx) << c.name << " run " << i;
        EXPECT_EQ(got[i].cell, c.runs[i].cell) << c.name << " run " << i;
        EXPECT_EQ(got[i].count, c.runs[i].count) << c.name << " run " << i;
    }
}

// The row case matters because column 79 of row 5 and column 0 of row 6 are neighbours in memory
// but still need two runs. The rewrite case needs its first run sent before the new cell, or the
// later value would be lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, Batching,
    ::testing::Values(BatchCase{"three alike",
                                {{0x0741, 5, 10}, {0x0741, 5, 11}, {0x0741, 5, 12}},
                                {{0x050A, 0x0741, 3}}},
                      BatchCase{"no wrap across rows",
                                {{0x0741, 5, 79}, {0x0741, 6, 0}},
                                {{0x054F, 0x0741, 1}, {0x0600, 0x0741, 1}}},
                      BatchCase{"rewrite at run start",
                                {{0x0741, 5, 10}, {0x0741, 5, 11}, {0x0742, 5, 10}},
                                {{0x050A, 0x0741, 2}, {0x050A, 0x0742, 1}}},
                      BatchCase{"other cell at next position",
                                {{0x0741, 5, 10}, {0x7041, 5, 11}, {0x7041, 5, 12}},
                                {{0x050A, 0x0741, 1}, {0x050B, 0x7041, 2}}},
                      BatchCase{"gap starts a new run",
                                {{0x0741, 2, 0}, {0x0741, 2, 2}},
                                {{0x0200, 0x0741, 1}, {0x0202, 0x0741, 1}}},
                      BatchCase{"nothing pending", {}, {}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so blanks
        // are replaced.
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

TEST_F(ScreenTest, RewriteAtRunStartLeavesTheLaterCellOnScreen) {
    put_cell(0x0741, 5, 10);
    put_cell(0x0741, 5, 11);
    put_cell(0x0742, 5, 10);
    flush_cells();
    EXPECT_EQ(at(5, 10), 0x0742);
    EXPECT_EQ(at(5, 11), 0x0741);
}

TEST_F(ScreenTest, WritesWaitForAFlush) {
    put_cell(0x0741, 0, 0);
    put_cell(0x0741, 0, 1);
    EXPECT_TRUE(video_calls(0x09).empty());
    EXPECT_NE(at(0, 0), 0x0741);
    flush_cells();
    EXPECT_EQ(text_at(0, 0, 2), "AA");
}

TEST_F(ScreenTest, CursorIsHiddenOnceAtTheFirstFlush) {
    put_cell(0x0741, 0, 0);
    flush_cells();
    put_cell(0x0741, 1, 0);
    flush_cells();
    // The cursor is already hidden by the first flush, so this call must not add a second shape
    // call.
    hide_cursor();
    const auto shapes = video_calls(0x01);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].ch(), 0x0F);
    EXPECT_EQ(shapes[0].cl(), 0x00);
    // The shape call comes before the first position call.
    EXPECT_EQ(pc::bios_calls().front().in.ah(), 0x01);
    EXPECT_FALSE(pc::cursor_visible());
}

TEST_F(ScreenTest, ModeEndDropsThePendingRunAndShowsTheCursorAgain) {
    flush_cells();
    hide_cursor();
    put_cell(0x0741, 3, 3);
    text_mode_end();
    EXPECT_TRUE(video_calls(0x09).empty());
    EXPECT_TRUE(pc::cursor_visible());
    EXPECT_TRUE(video_layer.cursor_visible);
    // A second flush shows that the run was discarded by text_mode_end and not merely left waiting
    // for the next flush.
    flush_cells();
    EXPECT_TRUE(video_calls(0x09).empty());
}

struct ModeCase {
    std::uint8_t start, working;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "mode " << int(c.start);
}

class ModeChoice : public ScreenTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChoice, WorkingModeAndRestore) {
    // Passing false leaves the screen unbegun, so the two mode sets counted below come from
    // text_mode_begin and text_mode_end alone.
    start(GetParam().start, false);
    text_mode_begin();
    EXPECT_EQ(pc::video().mode, GetParam().working);
    EXPECT_EQ(pc::video().cols, 80);
    text_mode_end();
    EXPECT_EQ(pc::video().mode, GetParam().start);
    const auto sets = video_calls(0x00);
    // Both sets are expected even where start and working mode are equal, as for 2, 3 and 7.
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].al(), GetParam().working);
    EXPECT_EQ(sets[1].al(), GetParam().start);
}

// The 40-column modes 0 and 1 go to their 80-column partners 2 and 3, modes 2, 3 and 7 stay, and
// the graphics modes listed go to 3.
INSTANTIATE_TEST_SUITE_P(Table, ModeChoice,
                         ::testing::Values(ModeCase{0, 2}, ModeCase{1, 3}, ModeCase{2, 2},
                                           ModeCase{3, 3}, ModeCase{4, 3}, ModeCase{6, 3},
                                           ModeCase{7, 7}, ModeCase{0x12, 3}, ModeCase{0x13, 3}));

// A BIOS key word with a character in its low byte is reduced to that character, 0x1E61 to 0x61.
// With a zero low byte the whole word is kept, so 0x8500 becomes a negative 16-bit code.
TEST_F(ScreenTest, KeyCodes) {
    struct {
        std::uint16_t bios;
        std::int16_t code;
    } cases[] = {
        {0x4800, KEY_UP},   {0x1C0D, KEY_ENTER},
        {0x1E00, 0x1E00},   {0x011B, KEY_ESC},
        {0x1E61, 'a'},      {0x260C, KEY_CTRL_L},
        {0x5000, KEY_DOWN}, {0x8500, static_cast<std::int16_t>(0x8500)},
    };
    for (const auto& c : cases) {
        pc::key_push(c.bios);
        EXPECT_EQ(read_key(), c.code) << std::hex << c.bios;
    }
}

TEST_F(ScreenTest, KeyWaitingLeavesTheKeyForTheRead) {
    EXPECT_EQ(key_waiting(), 0);
    pc::key_push(0x011B);
    // Asked twice on purpose: asking must not take the key out of the buffer.
    EXPECT_EQ(key_waiting(), 1);
    EXPECT_EQ(key_waiting(), 1);
    EXPECT_EQ(pc::keys_buffered(), 1u);
    EXPECT_EQ(read_key(), KEY_ESC);
    EXPECT_EQ(key_waiting(), 0);
}

}  // namespace
}  // namespace screen_test
