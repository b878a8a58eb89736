#include "pc/frontend/recording.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../../support/bios_calls.h"
#include "../../support/temp_dir.h"
#include "pc/exit.h"
#include "pc/frontend/key_script.h"

namespace {

using testing_support::call_int10;

// Text written with INT 10h as the installer writes it: a position, then 09h.
void write_at(int row, int col, const std::string& text, std::uint8_t attr = 0x07) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        call_int10(0x0200, 0, 0,
                   static_cast<std::uint16_t>(row << 8 | (col + static_cast<int>(i))));
        call_int10(static_cast<std::uint16_t>(0x0900 | static_cast<unsigned char>(text[i])), attr,
                   1);
    }
}

TEST(FrameEncoder, SendsOnlyWhatChanged) {
    pc::bios_reset(3);
    frontend::FrameEncoder enc;
    const std::string first = enc.update(frontend::frame_of(pc::video()));
    // From a cleared terminal in the blank's colours.
    EXPECT_EQ(first.rfind("\x1b[37;40m\x1b[H\x1b[2J", 0), 0u) << first;
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())), "");

    // One cell, bright white on blue, where the cursor shows: its place, its
    // colours, its glyph as UTF-8, the cursor back on it.
    write_at(3, 10, "\xC9", 0x1F);
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())),
              "\x1b[4;11H\x1b[97;44m\xE2\x95\x94\x1b[4;11H");
    // The next cell, of another foreground: the one between written again
    // rather than jumped, only the foreground sent. The cursor goes off the
    // screen as the installer takes it off.
    write_at(3, 11, "A", 0x17);
    call_int10(0x0100, 0, 0x0F00);
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())), "\xE2\x95\x94\x1b[37mA\x1b[?25l");
    // Runs of blanks are erased, not written: within a row, and to its end.
    write_at(5, 0, std::string(30, 'x') + "y", 0x17);
    write_at(6, 70, "zzzz");
    enc.update(frontend::frame_of(pc::video()));
    write_at(5, 0, std::string(30, ' '), 0x17);
    write_at(6, 70, "    ");
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())),
              "\x1b[6H\x1b[44m\x1b[30X\x1b[7;71H\x1b[40m\x1b[K");
    // The blink bit is a bright background.
    write_at(0, 0, "B", 0xCE);
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())), "\x1b[H\x1b[93;101mB");
}

TEST(FrameEncoder, MonochromeAndGraphicsModes) {
    pc::bios_reset(7);
    frontend::FrameEncoder enc;
    enc.update(frontend::frame_of(pc::video()));
    call_int10(0x0100, 0, 0x2000);  // no cursor
    write_at(0, 0, "R", 0x70);      // reverse
    write_at(0, 1, "U", 0x09);      // bright and underlined
    write_at(0, 2, "I", 0x00);      // invisible: a blank
    EXPECT_EQ(enc.update(frontend::frame_of(pc::video())), "\x1b[0;7mR\x1b[0;1;4mU\x1b[?25l");

    // A graphics mode shows no text: the terminal is cleared anew.
    pc::bios_reset(3);
    write_at(0, 0, "T");
    frontend::FrameEncoder colour;
    colour.update(frontend::frame_of(pc::video()));
    call_int10(0x0012);
    EXPECT_EQ(frontend::frame_of(pc::video()), frontend::frame_of([] {
                  pc::VideoState v;
                  v.text = false;
                  return v;
              }()));
}

TEST(Recording, JsonStrings) {
    EXPECT_EQ(frontend::json_string("a\"b\\c\x1b\n\xE2\x95\x94"),
              "\"a\\\"b\\\\c\\u001b\\u000a\xE2\x95\x94\"");
}

// Headless, each key of the script moves the clock on by the step; what the
// program draws between two keys shows at once when the next key is asked
// for, and the last event is the screen drawn before the final mode set.
TEST(Recording, HeadlessClockAndTheLastScreen) {
    testing_support::TempDir tmp;
    pc::bios_reset(3);
    frontend::ScriptKeySource keys(frontend::parse_key_script("a b"));
    pc::set_key_source(&keys);
    frontend::Recorder recorder;
    std::string why;
    ASSERT_TRUE(recorder.open(tmp.path() + "/rec.cast", why)) << why;
    {
        frontend::RecordingTap tap(recorder, 0.25);
        call_int10(0x0003);
        write_at(0, 0, "one");
        const auto read_key = [] {
            pc::Regs r;
            r.set_ah(0x00);
            pc::int16(r);
        };
        read_key();
        write_at(1, 0, "two");
        write_at(2, 0, "three");
        read_key();
        write_at(3, 0, "four");
        call_int10(0x0003);  // the video mode given back clears the screen
        tap.finish();
    }
    ASSERT_TRUE(recorder.close(why)) << why;
    pc::set_key_source(nullptr);

    const std::string cast = tmp.read("rec.cast");
    EXPECT_EQ(cast.substr(0, cast.find('\n')), "{\"version\": 2, \"width\": 80, \"height\": 25}");
    std::vector<std::string> times, data;
    const std::regex event(R"re(\[([0-9.]+), "o", "(.*)"\]\n)re");
    for (auto it = std::sregex_iterator(cast.begin(), cast.end(), event);
         it != std::sregex_iterator(); ++it) {
        times.push_back((*it)[1]);
        data.push_back((*it)[2]);
    }
    ASSERT_EQ(times, (std::vector<std::string>{"0.0", "0.25", "0.5"})) << cast;
    EXPECT_NE(data[0].find("one"), std::string::npos);
    EXPECT_NE(data[1].find("two"), std::string::npos);
    EXPECT_NE(data[1].find("three"), std::string::npos);
    EXPECT_NE(data[2].find("four"), std::string::npos);
    EXPECT_EQ(data[2].find("2J"), std::string::npos) << "the last screen is the one drawn";
}

}  // namespace
