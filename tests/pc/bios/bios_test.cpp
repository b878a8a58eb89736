/*
 * Drives an emulated PC BIOS through its register interface, interrupt 10h for the screen and 16h
 * for the keyboard, and compares the outcome with what a real one would leave. A test issues calls
 * through call_int10 or call16 and then reads the returned registers, the state behind pc::video()
 * or the recorded calls. That state is shared by the whole process, so the Bios fixture resets it
 * around each test. Keys come from the buffer filled by key_push or from an installed key source.
 * The last two tests check only the table that turns key names and characters into key codes.
 */
#include "pc/bios/bios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>

#include "../../support/bios_calls.h"
#include "pc/exit.h"

namespace {

using pc::Regs;

using testing_support::call_int10;

// Sets only AH, the function number, and returns the registers as the call left them: the key code
// in AX and, after a key test, the zero flag.
Regs call16(std::uint8_t ah) {
    Regs r;
    r.set_ah(ah);
    pc::int16(r);
    return r;
}

// Function 02h takes the row in DH and the column in DL, so row 5, column 10 becomes 0x050A. BX is
// 0, which selects page 0.
void set_cursor(int row, int col) {
    call_int10(0x0200, 0, 0, static_cast<std::uint16_t>(row << 8 | col));
}

class Bios : public ::testing::Test {
  protected:
    void SetUp() override { pc::bios_reset(); }
    void TearDown() override { pc::bios_reset(); }
};

TEST_F(Bios, ModeSetClearsScreenAndResetsCursor) {
    set_cursor(7, 9);
    call_int10(0x0100, 0, 0x0F00);  // hidden cursor
    // A cell holds the attribute in its high byte and the character in its low byte: BL 1Fh and AL
    // 41h give 0x1F41. The check that follows makes sure there is something for the mode set to
    // clear.
    call_int10(0x0941, 0x001F, 200);
    ASSERT_EQ(pc::video().cell(7, 9), 0x1F41);

    call_int10(0x0003);
    const pc::VideoState& v = pc::video();
    EXPECT_EQ(v.cursor_row, 0);
    EXPECT_EQ(v.cursor_col, 0);
    EXPECT_EQ(v.cursor_start, 6);
    EXPECT_EQ(v.cursor_end, 7);
    EXPECT_TRUE(pc::cursor_visible());
    // 0x0720 is a space in attribute 7, the blank cell that the other tests compare with too.
    for (std::uint16_t c : v.cells) ASSERT_EQ(c, 0x0720);
    EXPECT_EQ(v.mode_sets, 1u);
}

TEST_F(Bios, GetModeAfterEachModeSet) {
    struct Case {
        std::uint8_t mode;
        int cols;
        bool text;
    };
    const Case cases[] = {{0x00, 40, true},  {0x01, 40, true},  {0x02, 80, true},
                          {0x03, 80, true},  {0x07, 80, true},  {0x04, 40, false},
                          {0x05, 40, false}, {0x06, 80, false}, {0x0D, 40, false},
                          {0x0E, 80, false}, {0x10, 80, false}, {0x12, 80, false},
                          {0x13, 40, false}};
    for (const Case& c : cases) {
        call_int10(c.mode);
        // BH goes in as 5 so that the 0 expected below has to come from the call and cannot be the
        // value passed in.
        Regs r = call_int10(0x0F00, 0x0500);
        EXPECT_EQ(r.al(), c.mode) << "mode " << int(c.mode);
        EXPECT_EQ(r.ah(), c.cols) << "mode " << int(c.mode);
        EXPECT_EQ(r.bh(), 0) << "mode " << int(c.mode);
        EXPECT_EQ(pc::video().text, c.text) << "mode " << int(c.mode);
        EXPECT_TRUE(pc::video_mode_known(c.mode)) << "mode " << int(c.mode);
    }
    // A mode the adapter does not have changes nothing.
    EXPECT_FALSE(pc::video_mode_known(0x09));
    // Mode 7 is set first so that a refused mode 9 can be told from one that falls back to some
    // default.
    call_int10(0x0007);
    call_int10(0x0009);
    EXPECT_EQ(call_int10(0x0F00).al(), 0x07);
}

TEST_F(Bios, WriteRepeatsFromCursorWithoutMovingIt) {
    set_cursor(5, 10);
    // Writes character C4h in attribute 70h three times, to columns 10, 11 and 12. Columns 9 and
    // 13 are checked as the untouched neighbours.
    call_int10(0x09C4, 0x0070, 3);
    const pc::VideoState& v = pc::video();
    EXPECT_EQ(v.cell(5, 9), 0x0720);
    EXPECT_EQ(v.cell(5, 10), 0x70C4);
    EXPECT_EQ(v.cell(5, 12), 0x70C4);
    EXPECT_EQ(v.cell(5, 13), 0x0720);
    EXPECT_EQ(v.cursor_row, 5);
    EXPECT_EQ(v.cursor_col, 10);

    // A count past the row's end goes on at the next row, as video memory lies.
    set_cursor(5, 78);
    // Four cells from column 78 are columns 78 and 79 of row 5, then columns 0 and 1 of row 6.
    call_int10(0x0958, 0x0007, 4);
    EXPECT_EQ(v.cell(5, 79), 0x0758);
    EXPECT_EQ(v.cell(6, 1), 0x0758);
    EXPECT_EQ(v.cell(6, 2), 0x0720);
}

TEST_F(Bios, WriteIsClippedAtScreenEnd) {
    for (std::uint8_t mode : {std::uint8_t{3}, std::uint8_t{1}}) {
        call_int10(mode);
        const int cols = pc::video().cols;
        set_cursor(24, cols - 2);
        // Only two cells are left from the cursor to the end of the screen, so nearly the whole
        // count of 65535 has to be dropped and must not wrap round to the top.
        call_int10(0x0923, 0x0007, 0xFFFF);
        const pc::VideoState& v = pc::video();
        EXPECT_EQ(v.cell(24, cols - 1), 0x0723) << "mode " << int(mode);
        EXPECT_EQ(v.cell(24, cols - 3), 0x0720) << "mode " << int(mode);
        // Nothing beyond the visible columns of a 40-column mode is touched.
        if (cols == 40) {
            EXPECT_EQ(v.cell(23, 40), 0x0720);
        }
        // The cursor off the screen writes nothing.
        set_cursor(25, 0);
        // Uses character 24h where the write above used 23h, so the search through all cells finds
        // only what was written with the cursor off the screen.
        call_int10(0x0924, 0x0007, 10);
        set_cursor(0, cols);
        call_int10(0x0924, 0x0007, 10);
        int count = 0;
        for (std::uint16_t c : v.cells) count += (c & 0xFF) == 0x24;
        EXPECT_EQ(count, 0) << "mode " << int(mode);
    }
}

TEST_F(Bios, GraphicsModesShowNoText) {
    call_int10(0x0012);
    call_int10(0x0941, 0x0007, 5);
    EXPECT_EQ(pc::video().cell(0, 0), 0x0720);
    EXPECT_FALSE(pc::cursor_visible());
}

TEST_F(Bios, OtherPagesAreIgnored) {
    set_cursor(3, 3);
    // The page number is in BH, so 0x0100 and 0x0107 both address page 1, the second with
    // attribute 7.
    call_int10(0x0200, 0x0100, 0, 0x0909);  // page 1 cursor
    call_int10(0x0941, 0x0107, 1);          // page 1 write
    EXPECT_EQ(pc::video().cursor_row, 3);
    EXPECT_EQ(pc::video().cell(3, 3), 0x0720);
}

TEST_F(Bios, CursorShapeHidesAndShows) {
    call_int10(0x0100, 0, 0x0F00);
    EXPECT_FALSE(pc::cursor_visible());
    call_int10(0x0100, 0, 0x2007);
    EXPECT_FALSE(pc::cursor_visible());
    call_int10(0x0100, 0, 0x0607);
    EXPECT_TRUE(pc::cursor_visible());
}

TEST_F(Bios, RecorderKeepsEveryCallInOrder) {
    call_int10(0x0003);  // before recording: not kept
    pc::bios_record(true);
    set_cursor(5, 10);
    call_int10(0x0920, 0x0007, 3);
    // The key has to be there before function 00h is called, since a blocking read without any key
    // ends the run. Pushing it is not a BIOS call and adds no entry to the record.
    pc::key_push(0x1C0D);
    call16(0x01);
    call16(0x00);
    const auto& calls = pc::bios_calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].interrupt, 0x10);
    EXPECT_EQ(calls[0].in.ah(), 0x02);
    EXPECT_EQ(calls[0].in.dx, 0x050A);
    EXPECT_EQ(calls[1].in.ah(), 0x09);
    EXPECT_EQ(calls[1].in.cx, 3);
    EXPECT_EQ(calls[2].interrupt, 0x16);
    EXPECT_EQ(calls[2].in.ah(), 0x01);
    EXPECT_EQ(calls[3].in.ah(), 0x00);
    pc::bios_clear_calls();
    EXPECT_TRUE(pc::bios_calls().empty());
    pc::bios_record(false);
    call16(0x01);
    EXPECT_TRUE(pc::bios_calls().empty());
}

struct CountingDisplay : pc::Display {
    int changes = 0;
    void screen_changed() override { ++changes; }
};

TEST_F(Bios, DisplayHearsOfScreenChangesOnly) {
    CountingDisplay d;
    pc::set_display(&d);
    call_int10(0x0003);
    call_int10(0x0100, 0, 0x0F00);
    set_cursor(1, 1);
    call_int10(0x0941, 0x0007, 1);
    // One notice for each of the mode set, the cursor shape, the cursor move and the write. Asking
    // for the mode, which follows, adds none.
    EXPECT_EQ(d.changes, 4);
    call_int10(0x0F00);
    EXPECT_EQ(d.changes, 4);
    // Detaches the display before the local object goes out of scope; the pointer would otherwise
    // outlive it.
    pc::set_display(nullptr);
    call_int10(0x0003);
    EXPECT_EQ(d.changes, 4);
}

// A key source with two queues, which lets a test hold back a key that exists but that a key test
// must not see.
struct QueueSource : pc::KeySource {
    std::deque<std::uint16_t> ready;    // what a key test may see
    std::deque<std::uint16_t> blocked;  // what only a blocking read gets
    int waits = 0;
    std::uint16_t wait_key() override {
        ++waits;
        // Takes from the ready queue first, so a blocking read cannot overtake a key that a poll
        // would have delivered earlier.
        std::deque<std::uint16_t>& q = ready.empty() ? blocked : ready;
        if (q.empty()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        std::uint16_t k = q.front();
        q.pop_front();
        return k;
    }
    bool poll_key(std::uint16_t& key) override {
        if (ready.empty()) return false;
        key = ready.front();
        ready.pop_front();
        return true;
    }
};

TEST_F(Bios, KeyTestThenReadGivesSameKeyWithoutBlocking) {
    QueueSource src;
    src.ready = {0x011B};
    src.blocked = {0x1C0D};
    pc::set_key_source(&src);

    Regs t = call16(0x01);
    EXPECT_FALSE(t.zero);
    EXPECT_EQ(t.ax, 0x011B);
    // The key test has taken the key from the source and put it into the buffer. The second test
    // and the read find it there, which is why the source is never asked to wait.
    EXPECT_EQ(pc::keys_buffered(), 1u);
    Regs t2 = call16(0x01);  // still there, not taken twice
    EXPECT_EQ(t2.ax, 0x011B);
    Regs k = call16(0x00);
    EXPECT_EQ(k.ax, 0x011B);
    EXPECT_EQ(src.waits, 0);

    // The blocked key stays invisible to the test, which reports no key through the zero flag; the
    // read then gets it with a single wait.
    Regs none = call16(0x01);
    EXPECT_TRUE(none.zero);
    EXPECT_EQ(call16(0x00).ax, 0x1C0D);
    EXPECT_EQ(src.waits, 1);
}

TEST_F(Bios, BufferedKeysComeFirstInOrder) {
    pc::key_push(0x4800);
    pc::key_push(0x1E61);
    EXPECT_EQ(call16(0x00).ax, 0x4800);
    EXPECT_EQ(call16(0x00).ax, 0x1E61);
}

TEST_F(Bios, BlockingReadWithNothingLeftEndsRun) {
    EXPECT_TRUE(call16(0x01).zero);
    try {
        call16(0x00);
        FAIL() << "a blocking read with no keys returned";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, pc::EXIT_KEYS_EXHAUSTED);
    }
}

TEST(KeyTable, CodesOfAPcKeyboard) {
    struct Case {
        const char* name;
        std::uint16_t code;
    };
    // The high byte is the scan code, the low byte the character. Alt leaves the low byte zero,
    // and Ctrl gives the letter's place in the alphabet: L is the twelfth, so 0x0C. Longer names
    // ignore case, but single letters do not: "a" ends in 61h and "A" in 41h.
    const Case cases[] = {
        {"Enter", 0x1C0D},  {"enter", 0x1C0D},     {"ESC", 0x011B},    {"Space", 0x3920},
        {"Tab", 0x0F09},    {"Backspace", 0x0E08}, {"Up", 0x4800},     {"Down", 0x5000},
        {"Left", 0x4B00},   {"Right", 0x4D00},     {"Home", 0x4700},   {"End", 0x4F00},
        {"PgUp", 0x4900},   {"PgDn", 0x5100},      {"Ins", 0x5200},    {"Del", 0x5300},
        {"F1", 0x3B00},     {"f10", 0x4400},       {"F11", 0x8500},    {"F12", 0x8600},
        {"Ctrl+L", 0x260C}, {"ctrl+a", 0x1E01},    {"Ctrl+Z", 0x2C1A}, {"Alt+A", 0x1E00},
        {"ALT+x", 0x2D00},  {"a", 0x1E61},         {"A", 0x1E41},      {"3", 0x0433},
        {"0", 0x0B30},      {"y", 0x1579},         {"D", 0x2044},      {"\\", 0x2B5C},
        {"?", 0x353F},      {"\"", 0x2822},        {"~", 0x297E},
    };
    for (const Case& c : cases) {
        auto code = pc::key_by_name(c.name);
        ASSERT_TRUE(code.has_value()) << c.name;
        EXPECT_EQ(*code, c.code) << c.name;
    }
    for (const char* bad : {"", "Enterx", "Ctrl+1", "F13", "é"})
        EXPECT_FALSE(pc::key_by_name(bad).has_value()) << bad;
}

TEST(KeyTable, EveryPrintableCharacterHasItsKeyAndNamesAreUnique) {
    for (int c = 0x20; c < 0x7F; ++c) {
        auto code = pc::key_for_char(static_cast<unsigned char>(c));
        ASSERT_TRUE(code.has_value()) << "char " << c;
        EXPECT_EQ(*code & 0xFF, c) << "char " << c;
        EXPECT_NE(*code >> 8, 0) << "char " << c;
    }
    EXPECT_FALSE(pc::key_for_char(0x7F).has_value());
    EXPECT_FALSE(pc::key_for_char('\n').has_value());

    std::set<std::string> seen;
    for (const pc::KeyName& k : pc::key_table()) {
        std::string n = k.name;
        // Names of one character keep their case, because "a" and "A" are separate entries. Longer
        // names are looked up without regard to case, so two differing only in case would collide.
        if (n.size() > 1)
            for (char& ch : n) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(seen.insert(n).second) << "duplicate " << k.name;
    }
}

}  // namespace
