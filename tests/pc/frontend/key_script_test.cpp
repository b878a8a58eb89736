/*
 * Checks key scripts from their text to their timing on a running machine. The parse tests compare
 * the steps a script gives, or the line and wording of the error it raises. The fixture's run()
 * then parses, checks and installs a script as the key source, and INT 16h calls draw on it:
 * AH=00h is the blocking read, AH=01h the test for a waiting key. The machine is global state and
 * holds only a plain pointer to the source, so the fixture resets it around each test and
 * withdraws the pointer before the source goes.
 */
#include "pc/frontend/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/temp_dir.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"

namespace {

using frontend::ScriptStep;
using Kind = frontend::ScriptStep::Kind;

// A step of another kind is reported but does not stop the loop; its key field is pushed too, so
// the result keeps one entry for each step.
std::vector<std::uint16_t> keys_of(const std::vector<ScriptStep>& steps) {
    std::vector<std::uint16_t> keys;
    for (const ScriptStep& s : steps) {
        EXPECT_EQ(s.kind, Kind::key);
        keys.push_back(s.key);
    }
    return keys;
}

// Script and expected codes are built from the same table, so an entry added there is tested with
// no change here.
TEST(KeyScriptParse, EveryKeyOfTheTableByItsName) {
    std::string script;
    std::vector<std::uint16_t> expected;
    for (const pc::KeyName& k : pc::key_table()) {
        const std::string name = k.name;
        if (name == " " || name == "#") continue;  // a blank separates, '#' starts a comment
        script += name + "\n";
        expected.push_back(k.code);
    }
    EXPECT_EQ(keys_of(frontend::parse_key_script(script)), expected);
}

TEST(KeyScriptParse, TokensTextsAndComments) {
    struct Case {
        const char* script;
        std::vector<std::uint16_t> keys;
    };
    // A code is the scan code in the high byte and the character in the low one: Enter is 1Ch and
    // 0Dh, while ALT+a and F1 have no character and end in 00h. Case counts for a single letter,
    // as D gives 2044h, but not for key names. In "!!" the first mark means ahead and the second
    // is the key, so it gives one step.
    const Case cases[] = {
        {"enter ESC ctrl+l ALT+a f1", {0x1C0D, 0x011B, 0x260C, 0x1E00, 0x3B00}},
        {"y 3 D", {0x1579, 0x0433, 0x2044}},
        {"\"Ab 1\"", {0x1E41, 0x3062, 0x3920, 0x0231}},
        {"\"a#b\" # a comment with \"quotes\" Enter", {0x1E61, 0x0423, 0x3062}},
        {"Enter#comment\nEsc", {0x1C0D, 0x011B}},
        {"# only a comment\n\n   \t\n", {}},
        {"\" Enter", {0x2822, 0x1C0D}},  // a lone quote is the quote key
        {"\"\"", {}},
        {"! !!", {0x0221, 0x0221}},
        {"Space\r\nTab\r\n", {0x3920, 0x0F09}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(keys_of(frontend::parse_key_script(c.script)), c.keys);
    }
}

TEST(KeyScriptParse, ActionsAndAheadMarks) {
    const auto steps =
        frontend::parse_key_script("insert:a:2 INSERT:B:new eject:A\n!Esc !eject:b !\"ok\"");
    // Three steps come from the first line and four from the second, as the quoted "ok" gives a
    // step for each letter. The test stops here on another count, since the indexes below would
    // run past the end.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].kind, Kind::insert);
    EXPECT_EQ(steps[0].drive, 'A');
    EXPECT_EQ(steps[0].medium, 2u);
    EXPECT_EQ(steps[1].kind, Kind::insert_new);
    EXPECT_EQ(steps[1].drive, 'B');
    EXPECT_EQ(steps[2].kind, Kind::eject);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(steps[i].ahead);
        EXPECT_EQ(steps[i].line, 1);
    }
    EXPECT_EQ(steps[3].key, 0x011B);
    EXPECT_EQ(steps[4].kind, Kind::eject);
    EXPECT_EQ(steps[4].drive, 'B');
    EXPECT_EQ(steps[5].key, 0x186F);
    EXPECT_EQ(steps[6].key, 0x256B);
    // One mark before a quoted text holds for each of its characters, here steps 5 and 6.
    for (int i = 3; i < 7; ++i) {
        EXPECT_TRUE(steps[i].ahead);
        EXPECT_EQ(steps[i].line, 2);
    }
}

TEST(KeyScriptParse, ErrorsNameTheLine) {
    struct Case {
        const char* script;
        int line;
        const char* part;  // of the message
    };
    const Case cases[] = {
        {"Enter\nEntr", 2, "Entr"},
        {"\n\n  F13", 3, "F13"},
        {"ab", 1, "ab"},
        {"\"open text", 1, "unterminated"},
        {"\"ab\"c", 1, "blank"},
        {"Esc\ninsert:A", 2, "insert:A"},
        {"insert:A:0", 1, "insert:A:0"},
        {"insert:A:x", 1, "insert:A:x"},
        {"insert:1:2", 1, "insert:1:2"},
        {"eject:", 1, "eject:"},
        {"eject:AB", 1, "eject:AB"},
        {"\"caf\xC3\xA9\"", 1, "no key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            frontend::parse_key_script(c.script);
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const frontend::KeyScriptError& e) {
            EXPECT_EQ(e.line, c.line);
            EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << e.what();
        }
    }
}

// The timing of a script on a machine with a diskette drive.
class KeyScriptRun : public ::testing::Test {
  protected:
    // Drive B: stays unmapped and C: is a hard disk; the test of refused actions needs both. The
    // first medium of A: is the one inserted at the start.
    void SetUp() override {
        pc::machine_reset();
        pc::bios_reset();
        pc::map_floppy('A', {tmp.sub("disk1"), tmp.sub("disk2")});
        pc::map_hdd('C', tmp.sub("c"));
    }
    void TearDown() override {
        // The fixture destroys the source only after TearDown, so the pointer must be withdrawn
        // here.
        pc::set_key_source(nullptr);
        pc::bios_reset();
        pc::machine_reset();
    }
    // The check looks at the mapped drives, so SetUp must have run. A script it refuses throws
    // before anything is installed. The source must outlive its use by the BIOS, hence the member
    // that owns it.
    void run(const char* script) {
        auto steps = frontend::parse_key_script(script);
        frontend::check_key_script(steps);
        source = std::make_unique<frontend::ScriptKeySource>(std::move(steps));
        pc::set_key_source(source.get());
    }
    static std::uint16_t read_key() {
        pc::Regs r;
        r.set_ah(0x00);
        pc::int16(r);
        return r.ax;
    }
    // INT 16h, AH=01h, sets the zero flag when no key waits.
    static bool key_waiting() {
        pc::Regs r;
        r.set_ah(0x01);
        pc::int16(r);
        return !r.zero;
    }
    testing_support::TempDir tmp;
    std::unique_ptr<frontend::ScriptKeySource> source;
};

// Scripts count media from 1 and inserted_medium from 0, so insert:A:2 ends as 1; an empty drive
// has no value. The second read does the eject and then returns y, the third does the insert and
// then returns n.
TEST_F(KeyScriptRun, ActionsHappenAtTheNextBlockingRead) {
    run("Enter eject:A y insert:A:2 n");
    EXPECT_EQ(read_key(), 0x1C0D);
    EXPECT_EQ(pc::inserted_medium('A'), 0u);  // not yet: nobody waited
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(pc::inserted_medium('A'), 0u);
    EXPECT_EQ(read_key(), 0x1579);
    EXPECT_FALSE(pc::inserted_medium('A').has_value());
    EXPECT_EQ(read_key(), 0x316E);
    EXPECT_EQ(pc::inserted_medium('A'), 1u);
}

TEST_F(KeyScriptRun, KeyTestFindsOnlyKeysMarkedAhead) {
    run("Esc !Esc Enter !eject:A !y !insert:A:2 n");
    // Esc is next but carries no mark, so only a blocking read gets it.
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(read_key(), 0x011B);
    EXPECT_TRUE(key_waiting());  // !Esc taken into the buffer
    EXPECT_TRUE(key_waiting());  // and still there, once
    EXPECT_EQ(read_key(), 0x011B);
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(read_key(), 0x1C0D);
    // An ahead action before an ahead key is done by the key test that takes the key.
    EXPECT_TRUE(key_waiting());
    EXPECT_FALSE(pc::inserted_medium('A').has_value());
    EXPECT_EQ(read_key(), 0x1579);
    // An ahead action alone: done by the key test, which still finds no key.
    EXPECT_FALSE(key_waiting());
    EXPECT_EQ(pc::inserted_medium('A'), 1u);
    EXPECT_EQ(read_key(), 0x316E);
}

TEST_F(KeyScriptRun, NewBlankMediumIsInserted) {
    run("insert:A:new Enter");
    EXPECT_EQ(read_key(), 0x1C0D);
    // The new medium goes to the end of the list: after disk1 and disk2 it has index 2 and is
    // named disk3.
    ASSERT_EQ(pc::media_list('A').size(), 3u);
    EXPECT_EQ(pc::inserted_medium('A'), 2u);
    EXPECT_EQ(pc::media_list('A')[2], tmp.path() + "/disk3");
}

TEST_F(KeyScriptRun, ScriptRunOutEndsWithStatus3EvenAfterActions) {
    run("a eject:A");
    EXPECT_EQ(read_key(), 0x1E61);
    try {
        // This read carries out the eject that ends the script, then finds no key left and throws.
        read_key();
        FAIL() << "read past the end";
    } catch (const pc::ProgramExit& e) {
        EXPECT_EQ(e.status, pc::EXIT_KEYS_EXHAUSTED);
    }
    EXPECT_FALSE(pc::inserted_medium('A').has_value());
}

TEST_F(KeyScriptRun, ActionsNeedAFloppyDriveAndAMediumOfItsList) {
    // A: has two media; each insert:A:new adds one from where it stands.
    struct Case {
        const char* script;
        int bad_line;  // 0: accepted
    };
    for (const Case& k :
         std::vector<Case>{{"eject:C", 1},
                           {"insert:B:1", 1},
                           {"\n!insert:C:new", 2},
                           {"insert:A:2 Enter\ninsert:A:3", 2},
                           {"insert:A:3 insert:A:new", 1},
                           {"insert:A:new\ninsert:A:new insert:A:5", 2},
                           {"insert:A:new insert:A:3 !insert:A:new\n!insert:A:4", 0}}) {
        SCOPED_TRACE(k.script);
        const auto steps = frontend::parse_key_script(k.script);
        try {
            frontend::check_key_script(steps);
            EXPECT_EQ(k.bad_line, 0) << "accepted";
        } catch (const frontend::KeyScriptError& e) {
            EXPECT_EQ(e.line, k.bad_line) << e.what();
        }
    }
    EXPECT_EQ(pc::media_list('A').size(), 2u);  // checking changes nothing
}

}  // namespace
