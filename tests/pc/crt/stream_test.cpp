#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine.h"

namespace {

using StreamTest = CrtMachine;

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
        EXPECT_EQ(read_all_lines(s, 1024), c.lines) << c.name;
        EXPECT_TRUE(crt::feof(s)) << c.name;
        EXPECT_FALSE(crt::ferror(s)) << c.name;
        EXPECT_EQ(crt::fclose(s), 0) << c.name;
    }
}

TEST_F(StreamTest, BinaryModeKeepsEveryByte) {
    const std::string bytes("a\r\nb\x1A\rc\0d", 10);
    disk.write("BIN.DAT", bytes);
    crt::Stream* s = crt::fopen("C:\\BIN.DAT", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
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
    EXPECT_EQ(crt::fputc('X', s), 'X');  // lands after what was read, not after the read-ahead
    EXPECT_EQ(crt::fgetc(s), 'd');
    EXPECT_EQ(crt::fclose(s), 0);
    EXPECT_EQ(disk.read("UPD.DAT"), "abXdef");

    s = crt::fopen("C:\\UPD.DAT", "r");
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
    while (crt::fscanf(s, "%19s", token) == 1) {
        seen.push_back(token);
        if (std::string(token) == "+") {
            ASSERT_EQ(crt::fscanf(s, "%4s:%99s", tag, name), 2);
            seen.push_back(std::string(tag) + "=" + name);
        } else {
            ASSERT_EQ(crt::fscanf(s, "%99s", name), 1);
            seen.push_back(name);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "bin/a.exe", "+", "germ=progde", "2c", "lib.dll"}));
    EXPECT_FALSE(crt::ferror(s));
    crt::fclose(s);
}

TEST_F(StreamTest, FailingWriteSetsTheErrorIndicator) {
    crt::Stream* s = crt::fopen("C:\\OUT.TXT", "w");
    ASSERT_NE(s, nullptr);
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
    EXPECT_EQ(crt::fclose(s), 0);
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
    EXPECT_EQ(crt::fgets(buffer, sizeof buffer, s), nullptr);
    EXPECT_TRUE(crt::ferror(s));
    EXPECT_FALSE(crt::feof(s));
    crt::fclose(s);
}

}  // namespace
