/*
 * Tests the buffered streams of the crt runtime on top of its file handles: line ends and Ctrl-Z
 * in text mode, appending, update mode, scanning and the reporting of errors. Written text waits
 * in a buffer and reaches the disk on a flush, on close or when there is too much of it, so a
 * failure may appear well after the call that supplied the bytes. Faults are injected, or a small
 * drive D: is filled, to provoke such failures. The host files are then compared byte for byte
 * with what the calls reported.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"

namespace {

using StreamTest = CrtMachine;

// The '|' after each piece makes the boundaries between fgets calls visible. fgets returns null at
// the end of input and on an error alike, so callers check feof and ferror afterwards.
std::string read_all_lines(crt::Stream* s, int size) {
    std::string all;
    std::vector<char> line(static_cast<std::size_t>(size));
    while (crt::fgets(line.data(), size, s)) all += std::string(line.data()) + "|";
    return all;
}

TEST_F(StreamTest, TextModeReadsLinesAsDosWroteThem) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string lines;  // each fgets result followed by '|'
    };
    // 511 characters and the CR make 512 bytes, so the LF is the first byte of the next block. The
    // reader can't decide about the CR until it has seen that byte: before LF it is dropped,
    // before 'q' it must be delivered.
    const std::string long_cr = std::string(511, 'x') + "\r";  // CR LF split at the buffer's end
    const Case cases[] = {
        {"crlf", "one\r\ntwo\r\n", "one\n|two\n|"},
        {"lone cr stays", "a\rb\r\n\r", "a\rb\n|\r|"},
        {"ctrl-z ends input", "keep\r\nlast\x1Agone\r\nmore\r\n", "keep\n|last|"},
        {"no final line end", "one\r\ntail", "one\n|tail|"},
        {"split pair", long_cr + "\nz", std::string(511, 'x') + "\n|z|"},
        {"split lone cr", long_cr + "q\r\n", std::string(511, 'x') + "\rq\n|"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        disk.write("IN.TXT", c.bytes);
        crt::Stream* s = crt::fopen("C:\\IN.TXT", "r");
        ASSERT_NE(s, nullptr) << c.name;
        // 1024 exceeds the longest line in the table, so each piece is a whole line or the tail of
        // the file.
        EXPECT_EQ(read_all_lines(s, 1024), c.lines) << c.name;
        EXPECT_TRUE(crt::feof(s)) << c.name;
        EXPECT_FALSE(crt::ferror(s)) << c.name;
        EXPECT_EQ(crt::fclose(s), 0) << c.name;
    }
}

TEST_F(StreamTest, BinaryModeKeepsEveryByte) {
    // The length is passed because the bytes hold a NUL, where the constructor taking only a
    // pointer would stop. Ten also takes in the NUL that ends the literal.
    const std::string bytes("a\r\nb\x1A\rc\0d", 10);
    disk.write("BIN.DAT", bytes);
    crt::Stream* s = crt::fopen("C:\\BIN.DAT", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
    // c has to be an int, so that END_OF_FILE stays distinct from all 256 byte values.
    for (int c; (c = crt::fgetc(s)) != crt::END_OF_FILE;) got += static_cast<char>(c);
    EXPECT_EQ(got, bytes);
    crt::fclose(s);

    s = crt::fopen("C:\\OUT.DAT", "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(crt::fputs("x\ny\r\n", s), 0);
    EXPECT_EQ(crt::fclose(s), 0);
    EXPECT_EQ(disk.read("OUT.DAT"), "x\ny\r\n");
}

TEST_F(StreamTest, LongLineIsReadInPiecesOfSizeMinusOne) {
    const std::string line(250, 'L');
    disk.write("LONG.TXT", line + "\r\nnext\r\n");
    crt::Stream* s = crt::fopen("C:\\LONG.TXT", "r");
    ASSERT_NE(s, nullptr);
    char buffer[200];
    std::memset(buffer, '#', sizeof buffer);
    ASSERT_NE(crt::fgets(buffer, sizeof buffer, s), nullptr);
    // 199 characters and the NUL fill the buffer; the second read gets the other 51 and the line
    // end.
    EXPECT_EQ(std::string(buffer), line.substr(0, 199));
    ASSERT_NE(crt::fgets(buffer, sizeof buffer, s), nullptr);
    EXPECT_EQ(std::string(buffer), line.substr(199) + "\n");
    ASSERT_NE(crt::fgets(buffer, sizeof buffer, s), nullptr);
    EXPECT_STREQ(buffer, "next\n");
    EXPECT_EQ(crt::fgets(buffer, sizeof buffer, s), nullptr);

    // A line of exactly n-1 characters leaves its line end for the next read.
    disk.write("EXACT.TXT", "abc\r\n");
    crt::Stream* e = crt::fopen("C:\\EXACT.TXT", "r");
    char small[4];
    ASSERT_NE(crt::fgets(small, sizeof small, e), nullptr);
    EXPECT_STREQ(small, "abc");
    ASSERT_NE(crt::fgets(small, sizeof small, e), nullptr);
    EXPECT_STREQ(small, "\n");
    crt::fclose(e);
    crt::fclose(s);
}

TEST_F(StreamTest, WritingTextModeAndAppending) {
    crt::Stream* s = crt::fopen("C:\\CONFIG.DAT", "w");
    ASSERT_NE(s, nullptr);
    // 12 columns, a blank, three digits and the line end make 17. The line end counts as one
    // character although it takes two bytes on disk.
    EXPECT_EQ(crt::fprintf(s, "%-12s %02x\n", "PORTADDR", 0x100), 17);
    EXPECT_EQ(crt::fputc('Z', s), 'Z');
    EXPECT_EQ(crt::fputs("\n", s), 0);
    EXPECT_EQ(crt::fclose(s), 0);
    EXPECT_EQ(disk.read("CONFIG.DAT"), "PORTADDR     100\r\nZ\r\n");

    // "w" truncates what was there
    s = crt::fopen("C:\\CONFIG.DAT", "w");
    crt::fputs("new\n", s);
    crt::fclose(s);
    EXPECT_EQ(disk.read("CONFIG.DAT"), "new\r\n");

    // "a" adds at the end, creating the file when it is missing
    s = crt::fopen("C:\\CONFIG.DAT", "a");
    crt::fputs("more\n", s);
    crt::fclose(s);
    EXPECT_EQ(disk.read("CONFIG.DAT"), "new\r\nmore\r\n");
    // A final Ctrl-Z would hide what is appended from every text reader.
    disk.write("EDITED.SYS", "FILES=10\r\n\x1A");
    // Opening for append removes the closing 0x1A, so the new line starts exactly where that mark
    // stood.
    s = crt::fopen("C:\\EDITED.SYS", "a");
    crt::fputs("DEVICE=X\n", s);
    crt::fclose(s);
    EXPECT_EQ(disk.read("EDITED.SYS"), "FILES=10\r\nDEVICE=X\r\n");
    s = crt::fopen("C:\\FRESH.SYS", "a");
    ASSERT_NE(s, nullptr);
    crt::fputs("DEVICE=X\n", s);
    crt::fclose(s);
    EXPECT_EQ(disk.read("FRESH.SYS"), "DEVICE=X\r\n");

    // More than a buffer's worth arrives whole and in order.
    std::string big;
    // 300 lines of 9 characters are 2700 bytes, or 3000 on disk once each line end has its CR.
    for (int i = 0; i < 300; ++i) big += crt::format("line %03d\n", i);
    s = crt::fopen("C:\\BIG.TXT", "w");
    crt::fputs(big.c_str(), s);
    crt::fclose(s);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += crt::format("line %03d\r\n", i);
    EXPECT_EQ(disk.read("BIG.TXT"), expected);
}

TEST_F(StreamTest, OpenFailuresAndBadModes) {
    crt::error_number = 0;
    EXPECT_EQ(crt::fopen("C:\\MISSING.TXT", "r"), nullptr);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);
    EXPECT_EQ(crt::fopen("C:\\NODIR\\NEW.TXT", "w"), nullptr);
    EXPECT_EQ(crt::error_number, crt::E_NOENT);
    disk.write("X.TXT", "x");
    // X.TXT exists, so it is the mode that makes each open fail: empty, an unknown first letter,
    // or a valid start followed by a letter that does not belong.
    for (const char* mode : {"", "x", "rw", "r+q"}) {
        crt::error_number = 0;
        EXPECT_EQ(crt::fopen("C:\\X.TXT", mode), nullptr) << mode;
        EXPECT_EQ(crt::error_number, crt::E_INVAL) << mode;
    }
    EXPECT_EQ(crt::fclose(nullptr), crt::END_OF_FILE);
}

TEST_F(StreamTest, UpdateModeSwitchesBetweenReadingAndWriting) {
    disk.write("UPD.DAT", "abcdef");
    crt::Stream* s = crt::fopen("C:\\UPD.DAT", "r+b");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(crt::fgetc(s), 'a');
    EXPECT_EQ(crt::fgetc(s), 'b');
    // The read-ahead has taken in more of the file than the two bytes delivered, so the stream
    // must go back to offset 2 before writing; X then replaces 'c'. Standard C demands a flush or
    // a seek between reading and writing, but here the stream makes the switch itself.
    EXPECT_EQ(crt::fputc('X', s), 'X');  // lands after what was read, not after the read-ahead
    // Switching back to reading goes on at offset 3, just after the byte written.
    EXPECT_EQ(crt::fgetc(s), 'd');
    EXPECT_EQ(crt::fclose(s), 0);
    EXPECT_EQ(disk.read("UPD.DAT"), "abXdef");

    s = crt::fopen("C:\\UPD.DAT", "r");
    // The call fails at once, without waiting for a flush, and sets the indicator.
    EXPECT_EQ(crt::fputc('Q', s), crt::END_OF_FILE);  // a read-only stream
    EXPECT_TRUE(crt::ferror(s));
    crt::clearerr(s);
    EXPECT_FALSE(crt::ferror(s));
    crt::fclose(s);
    EXPECT_EQ(disk.read("UPD.DAT"), "abXdef");
}

TEST_F(StreamTest, ScansFromAStream) {
    disk.write("CONFIG.DAT", "PORTADDR     100\r\nWINADDR      d000\r\nHOTSHF1 7");
    crt::Stream* s = crt::fopen("C:\\CONFIG.DAT", "r");
    ASSERT_NE(s, nullptr);
    char key[100];
    std::uint16_t value = 0;
    EXPECT_EQ(crt::fscanf(s, "%99s %x", key, &value), 2);
    EXPECT_STREQ(key, "PORTADDR");
    EXPECT_EQ(value, 0x100);
    EXPECT_EQ(crt::fscanf(s, "%99s %x", key, &value), 2);
    EXPECT_EQ(value, 0xd000);
    // The last pair ends with the file and not with a line end, and still counts as two items.
    // Only the next call, which finds nothing at all, returns END_OF_FILE.
    EXPECT_EQ(crt::fscanf(s, "%99s %x", key, &value), 2);
    EXPECT_STREQ(key, "HOTSHF1");
    EXPECT_EQ(crt::fscanf(s, "%99s %x", key, &value), crt::END_OF_FILE);
    EXPECT_TRUE(crt::feof(s));
    crt::fclose(s);

    // Tokens of the contents file: the character that ends a token is given back.
    disk.write("CONTENTS", "1\tbin/a.exe\r\n+\tgerm:progde\r\n2c\tlib.dll\r\n");
    s = crt::fopen("C:\\CONTENTS", "r");
    char token[20], tag[10], name[100];
    std::vector<std::string> seen;
    // The widths 19 and 99 leave one byte for the NUL in the arrays of 20 and 100.
    while (crt::fscanf(s, "%19s", token) == 1) {
        seen.push_back(token);
        // A "+" announces a tag and a name joined by a colon, read with a pattern of their own;
        // after any other token comes a plain name. "germ:progde" is thus recorded as
        // "germ=progde".
        if (std::string(token) == "+") {
            ASSERT_EQ(crt::fscanf(s, "%4s:%99s", tag, name), 2);
            seen.push_back(std::string(tag) + "=" + name);
        } else {
            ASSERT_EQ(crt::fscanf(s, "%99s", name), 1);
            seen.push_back(name);
        }
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1", "bin/a.exe", "+", "germ=progde", "2c", "lib.dll"}));
    EXPECT_FALSE(crt::ferror(s));
    crt::fclose(s);
}

TEST_F(StreamTest, FailingWriteSetsTheErrorIndicator) {
    crt::Stream* s = crt::fopen("C:\\OUT.TXT", "w");
    ASSERT_NE(s, nullptr);
    // Armed before fputs, but it strikes at the fflush, since fputs only fills the buffer.
    pc::inject_fault(pc::FaultOp::write, 1, pc::dos_error::ACCESS_DENIED);
    EXPECT_EQ(crt::fputs("lost\n", s), 0);  // still in the buffer
    EXPECT_FALSE(crt::ferror(s));
    EXPECT_EQ(crt::fflush(s), crt::END_OF_FILE);
    EXPECT_TRUE(crt::ferror(s));
    EXPECT_EQ(crt::error_number, crt::E_ACCES);
    // The indicator stays until cleared, and a later good write does not hide it.
    EXPECT_EQ(crt::fputs("kept\n", s), 0);
    EXPECT_EQ(crt::fflush(s), 0);
    EXPECT_TRUE(crt::ferror(s));
    // fclose reports the outcome of its own work, so it returns 0 even though the indicator from
    // the earlier failure is still set.
    EXPECT_EQ(crt::fclose(s), 0);
    // The failed flush discarded "lost"; had it stayed in the buffer, the second flush would have
    // written it ahead of "kept".
    EXPECT_EQ(disk.read("OUT.TXT"), "kept\r\n");

    // The error met on the flush of fclose is its result.
    s = crt::fopen("C:\\OUT.TXT", "w");
    crt::fputs("x", s);
    pc::inject_fault(pc::FaultOp::write, 1, pc::dos_error::ACCESS_DENIED);
    EXPECT_EQ(crt::fclose(s), crt::END_OF_FILE);
}

TEST_F(StreamTest, FailingReadSetsTheErrorIndicator) {
    disk.write("IN.TXT", "line\r\n");
    crt::Stream* s = crt::fopen("C:\\IN.TXT", "r");
    ASSERT_NE(s, nullptr);
    pc::inject_fault(pc::FaultOp::read, 1, pc::dos_error::ACCESS_DENIED);
    char buffer[200];
    // Null alone does not tell an error from the end of input; the two indicators do.
    EXPECT_EQ(crt::fgets(buffer, sizeof buffer, s), nullptr);
    EXPECT_TRUE(crt::ferror(s));
    EXPECT_FALSE(crt::feof(s));
    crt::fclose(s);
}

// The disk fills at every offset of a write: P bytes go first, the room is 2048 bytes.
class ShortWriteTest : public StreamTest {
  protected:
    static constexpr std::uint64_t ROOM = 2048;

    void SetUp() override {
        // The base class resets the machine, so D: is mapped after that call.
        StreamTest::SetUp();
        pc::map_hdd('D', small.path(), ROOM);
        // Line ends everywhere, so that the disk also fills between a CR and its LF.
        for (int i = 0; i < 1800; ++i) text += i % 3 == 0 ? '\n' : static_cast<char>('a' + i % 26);
    }

    // A separate model of the text translation to compare the disk with. The texts passed in
    // contain no CR of their own.
    static std::string on_disk_form(const std::string& s) {
        std::string out;
        for (char c : s) {
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }

    // What reached the disk after the prefix is what the first `count` source bytes give,
    // and at most a CR whose LF found no room.
    void expect_counted(const std::string& disk_bytes, std::size_t prefix, std::size_t count,
                        const std::string& why) {
        // Take a prefix of 3 with all the room used: 2045 bytes remain, 511 groups of CR LF and
        // two letters take 2044, and the last byte is a lone CR. Its line end must not be counted,
        // so count is 1533 and rest is "\r".
        const std::string counted = on_disk_form(text.substr(0, count));
        // Has to come before the substr calls, which throw when they start beyond the end of the
        // string.
        ASSERT_GE(disk_bytes.size(), prefix + counted.size()) << why;
        EXPECT_EQ(disk_bytes.substr(prefix, counted.size()), counted) << why;
        const std::string rest = disk_bytes.substr(prefix + counted.size());
        EXPECT_TRUE(rest.empty() || rest == "\r") << why << " uncounted: " << rest.size();
    }

    testing_support::TempDir small;
    // 1800 characters, every third a line end, become 2400 bytes on disk. That is more than ROOM
    // even without a prefix, so writing it whole can't succeed.
    std::string text;
};

TEST_F(ShortWriteTest, TextHandleCountsTheSourceBytesThatReachedTheDisk) {
    // The room ends anywhere across more than one 512-byte piece of the source.
    for (std::size_t prefix = 0; prefix <= 700; ++prefix) {
        // Removing the file of the previous round gives its space back, so that each round starts
        // with the same room.
        crt::unlink("D:\\T.TXT");
        const int h = crt::open(
            "D:\\T.TXT", crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_TRUNC | crt::OPEN_TEXT);
        ASSERT_GE(h, 0);
        // The prefix has no line ends, so it takes exactly its own length on disk, and with at
        // most 700 bytes it fits.
        ASSERT_EQ(crt::write(h, std::string(prefix, 'p').data(), static_cast<unsigned>(prefix)),
                  static_cast<int>(prefix));
        // The result must count characters of text, not bytes on disk; a caller resuming at text +
        // n would otherwise skip or repeat some.
        const int n = crt::write(h, text.data(), static_cast<unsigned>(text.size()));
        crt::close(h);
        const std::string why = "prefix " + std::to_string(prefix);
        ASSERT_GE(n, 0) << why;
        EXPECT_LT(static_cast<std::size_t>(n), text.size()) << why;
        expect_counted(small.read("T.TXT"), prefix, static_cast<std::size_t>(n), why);
    }
}

TEST_F(ShortWriteTest, EveryStreamWritePathReportsTheFullDisk) {
    struct Path {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        bool (*write)(crt::Stream*, const std::string&);  // false when a call reported failure
    };
    const Path paths[] = {
        {"fputc",
         [](crt::Stream* s, const std::string& t) {
             for (char c : t)
                 if (crt::fputc(c, s) == crt::END_OF_FILE) return false;
             return true;
         }},
        {"fputs",
         [](crt::Stream* s, const std::string& t) { return crt::fputs(t.c_str(), s) == 0; }},
        {"fprintf",
         [](crt::Stream* s, const std::string& t) { return crt::fprintf(s, "%s", t) >= 0; }},
        {"fputs then fflush",
         [](crt::Stream* s, const std::string& t) {
             return crt::fputs(t.c_str(), s) == 0 && crt::fflush(s) == 0;
         }},
    };
    for (const Path& path : paths) {
        // Steps of 7 keep the run short and still let the disk fill at each place in the four-byte
        // group of CR, LF and two letters, because 7 and 4 have no common factor.
        for (std::size_t prefix = 0; prefix <= 700; prefix += 7) {
            const std::string why = std::string(path.name) + ", prefix " + std::to_string(prefix);
            crt::unlink("D:\\T.TXT");
            crt::Stream* s = crt::fopen("D:\\T.TXT", "w");
            ASSERT_NE(s, nullptr) << why;
            const bool wrote = path.write(s, std::string(prefix, 'p') + text);
            // Read before fclose, after which the stream may no longer be used.
            const bool error_seen = crt::ferror(s) != 0;
            const bool closed = crt::fclose(s) == 0;
            // However it shows, the loss is never reported as success.
            EXPECT_FALSE(wrote && closed) << why;
            // The failure may come early and set the indicator, or only when fclose flushes the
            // remainder; one of the two has to show it.
            EXPECT_TRUE(error_seen || !closed) << why;
            const std::string disk_bytes = small.read("T.TXT");
            EXPECT_LE(disk_bytes.size(), ROOM) << why;
            const std::string whole = on_disk_form(std::string(prefix, 'p') + text);
            // What arrived must be an unbroken beginning of the translated text, with no gap and
            // nothing out of order, though it may stop anywhere.
            EXPECT_EQ(whole.compare(0, disk_bytes.size(), disk_bytes), 0) << why;
        }
    }
}

}  // namespace
