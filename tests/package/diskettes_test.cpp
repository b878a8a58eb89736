// Diskette sets as the user meets them: requests by set name and number,
// source diskettes recognised only by their labels, new destination diskettes
// wiped and labelled.
#include "package/diskettes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diskette_fixture.h"

namespace package_test {
namespace {

// Adds a count of the screens captured while the program waited for a key, so the tests can tell
// how often a request appeared as well as what it said. The count runs over input.screens, which
// SetUp clears, so in a table test it covers the current case alone.
class DiskettesTest : public PackageTest {
  protected:
    // The number of waits whose screen shows `text`.
    int boxes_showing(const std::string& text) const {
        int n = 0;
        // A box that comes back after a refused diskette is captured once for each wait and counts
        // each time.
        for (const auto& s : input.screens) n += shows(s, text) ? 1 : 0;
        return n;
    }
};

// The last argument of set_name_parts picks the use: 1 gives the tag written on labels, 0 the tag
// shown in requests. Only the shared set tells them apart, with "shar" on the label and "germ" in
// the request. The dot in a label sits where a DOS name has it: "kelengl_" fills the eight
// characters, "01&" the three of the extension. Read back from a diskette, the same label is
// KELENGL_01&.
TEST_F(DiskettesTest, SetNamesAndLabels) {
    const struct {
        std::int16_t kind;
        const char* language;
        const char* set;
        const char* label_prefix;
        const char* label_tag;
        const char* request_tag;
        int number;
        char state;
        const char* label;
    } cases[] = {
        {SET_PROGRAM, "engl", "????", "kel", "engl", "engl", 1, '&', "kelengl_.01&"},
        // The shared set has one label for every language; the request names the language's.
        {SET_SHARED, "germ", "????", "kel", "shar", "germ", 1, '?', "kelshar_.01?"},
        {SET_LANGUAGE, "engl", "germ", "lng", "germ", "germ", 12, '#', "lnggerm_.12#"},
        {SET_LANGUAGE, "engl", "????", "lng", "????", "????", 2, '?', "lng????_.02?"},
        // A short tag is padded in front, as the pattern's width has it.
        {SET_LANGUAGE, "engl", "ger", "lng", "ger", "ger", 1, '&', "lng ger_.01&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        // The kind and tags must be set first, because set_name_parts and format_set_label take
        // them from the pass's globals and not as arguments.
        set_pass(c.kind, c.language, c.set);
        char prefix[SET_PART_SIZE], tag[SET_PART_SIZE];
        set_name_parts(prefix, tag, 1);
        EXPECT_STREQ(prefix, c.label_prefix);
        EXPECT_STREQ(tag, c.label_tag);
        set_name_parts(prefix, tag, 0);
        EXPECT_STREQ(prefix, c.label_prefix);
        EXPECT_STREQ(tag, c.request_tag);
        char label[SET_LABEL_SIZE];
        format_set_label(label, c.number, c.state);
        EXPECT_STREQ(label, c.label);
    }
}

TEST_F(DiskettesTest, BadSetKindEndsTheProgram) {
    for (std::int16_t kind : {0, 4}) {
        SCOPED_TRACE(kind);
        // The kind before this one ended in a fatal exit, so the next needs the program state
        // built up again.
        SetUp();
        // Written straight to the global, since set_pass would also set the tags, which play no
        // part in refusing the kind.
        set_kind = kind;
        char prefix[SET_PART_SIZE], tag[SET_PART_SIZE];
        EXPECT_EQ(expect_fatal([&] { set_name_parts(prefix, tag, 1); }),
                  fatal_line("The contents file is damaged (bad class, -2)."));
    }
}

// A request returns 0 once confirmed and 1 once the cancel is confirmed. Esc only opens the cancel
// question, and declining that, by the preselected answer or by Esc, brings the request back.
TEST_F(DiskettesTest, RequestAsksUntilAnsweredOrCancelled) {
    const std::string cancel_question = "Stop the work now?";
    const struct {
        const char* what;
        std::int16_t kind;
        const char* set;
        char drive;
        std::int16_t counter;
        std::vector<std::uint16_t> keys;
        const char* request;
        // Trace of the last case: Esc on the request, Esc on the question, Esc on the request
        // again, then y on the question. That makes two requests and a result of 1.
        int requests;  // how often the request was shown
        std::int16_t result;
    } cases[] = {
        {"program set",
         SET_PROGRAM,
         "????",
         'A',
         1,
         {ENTER},
         "Insert diskette KELENGL 1 in drive A:",
         1,
         0},
        {"shared set shows one more",
         SET_SHARED,
         "????",
         'B',
         1,
         {ENTER},
         "Insert diskette KELENGL 2 in drive B:",
         1,
         0},
        {"language set by its name",
         SET_LANGUAGE,
         "germ",
         'A',
         3,
         {ENTER},
         "Insert diskette LNGGERM 3 in drive A:",
         1,
         0},
        {"cancel confirmed",
         SET_PROGRAM,
         "????",
         'A',
         1,
         {ESC, key('y')},
         "Insert diskette KELENGL 1 in drive A:",
         1,
         1},
        {"cancel refused as preselected",
         SET_PROGRAM,
         "????",
         'A',
         2,
         {ESC, ENTER, ENTER},
         "Insert diskette KELENGL 2 in drive A:",
         2,
         0},
        {"Esc on the cancel question",
         SET_PROGRAM,
         "????",
         'A',
         1,
         {ESC, ESC, ESC, key('y')},
         "Insert diskette KELENGL 1 in drive A:",
         2,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        set_pass(c.kind, "engl", c.set);
        DriveSlot slot{static_cast<std::uint16_t>(c.drive), DRIVE_REMOVABLE, 0, c.counter};
        for (auto k : c.keys) input.keys.push_back({k, {}});
        EXPECT_EQ(request_diskette(slot), c.result);
        EXPECT_TRUE(input.keys.empty());
        EXPECT_EQ(boxes_showing(c.request), c.requests);
        // Every key answers one box, either the request or the cancel question, so the keys not
        // spent on requests are the questions. In the last case that is 4 - 2 = 2.
        EXPECT_EQ(boxes_showing(cancel_question), static_cast<int>(c.keys.size()) - c.requests);
    }
}

// A label must match the set's prefix, its tag and the expected number. The state after the number
// then decides how the slot moves on: '&' means more follow, so disk goes from 1 to 2 and
// last_disk stays 0. With '#', another character or none, disk returns to 1 and last_disk becomes
// 1.
TEST_F(DiskettesTest, SourceDiskettesAreKnownByTheirLabels) {
    const struct {
        const char* what;
        std::int16_t kind;
        const char* set;
        const char* label;  // on the diskette in A:, "" for none
        bool accepted;
        std::int16_t counter;  // afterwards
        std::uint16_t last_disk;
        const char* set_after;
    } cases[] = {
        {"first of several", SET_PROGRAM, "????", "KELENGL_01&", true, 2, 0, "????"},
        {"last of its set", SET_PROGRAM, "????", "KELENGL_01#", true, 1, 1, "????"},
        {"any other state is the last too", SET_PROGRAM, "????", "KELENGL_01X", true, 1, 1, "????"},
        {"no state at all", SET_PROGRAM, "????", "KELENGL_01", true, 1, 1, "????"},
        {"wrong number", SET_PROGRAM, "????", "KELENGL_02&", false, 1, 0, "????"},
        {"other language", SET_PROGRAM, "????", "KELGERM_01&", false, 1, 0, "????"},
        {"no label", SET_PROGRAM, "????", "", false, 1, 0, "????"},
        {"the shared set's own label", SET_SHARED, "????", "KELSHAR_01&", true, 2, 0, "????"},
        {"shared set under the language's name", SET_SHARED, "????", "KELENGL_01&", false, 1, 0,
         "????"},
        {"any language set takes its name", SET_LANGUAGE, "????", "LNGGERM_01&", true, 2, 0,
         "GERM"},
        {"a named language set", SET_LANGUAGE, "fren", "LNGFREN_01#", true, 1, 1, "FREN"},
        {"another language set", SET_LANGUAGE, "germ", "LNGFREN_01&", false, 1, 0, "germ"},
        {"a short set tag, padded with blanks", SET_LANGUAGE, "ab", "LNG  AB_01#", true, 1, 1,
         "  AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        pc::map_floppy('A', {diskette("a1", c.label)});
        use_drives('A', 'C');
        set_pass(c.kind, "engl", c.set);
        // A refused diskette brings the request back; the second one is cancelled.
        input.keys = {{ENTER, {}}, {ESC, {}}, {key('y'), {}}};
        EXPECT_EQ(await_source_diskette(), c.accepted ? 0 : 1);
        // An accepted diskette uses the first ENTER and leaves two keys. A refused one uses all
        // three: ENTER, then Esc on the repeated request, then y on the cancel question.
        EXPECT_EQ(input.keys.size(), c.accepted ? 2u : 0u);
        EXPECT_EQ(source_slot.disk, c.counter);
        EXPECT_EQ(source_slot.last_disk, c.last_disk);
        // Accepting a language diskette copies the tag from its label, so "fren" becomes "FREN"
        // and "ab" becomes the blank-padded "  AB". After a refusal the tag is still as set_pass
        // left it, as the lower-case "germ" shows.
        EXPECT_STREQ(set_tag, c.set_after);
    }
}

TEST_F(DiskettesTest, WrongDisketteIsAskedForAgain) {
    // Nothing in the drive, then a diskette of another set, then the right one.
    pc::map_floppy('A', {diskette("a1", "KELGERM_01&"), diskette("a2", "KELENGL_01&")});
    // Mapping puts the first diskette into the drive, so it has to be taken out for the first
    // ENTER to find the drive empty.
    pc::eject_medium('A');
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "engl");
    // A step's action changes the diskette while the box waits, before its key is answered. Media
    // are counted from 0 in the order mapped, so 0 is the German set's diskette and 1 the right
    // one.
    input.keys = {{ENTER, {}},
                  {ENTER, [] { pc::insert_medium('A', 0); }},
                  {ENTER, [] { pc::insert_medium('A', 1); }}};
    EXPECT_EQ(await_source_diskette(), 0);
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(boxes_showing("Insert diskette KELENGL 1 in drive A:"), 3);
    EXPECT_EQ(source_slot.disk, 2);
}

TEST_F(DiskettesTest, AnyLanguageSetKeepsToTheSetFirstFound) {
    pc::map_floppy('A', {diskette("a1", "LNGGERM_01&"), diskette("a2", "LNGFREN_02#"),
                         diskette("a3", "LNGGERM_02#")});
    use_drives('A', 'C');
    set_pass(SET_LANGUAGE, "engl", "????");
    input.keys = {{ENTER, {}}};
    ASSERT_EQ(await_source_diskette(), 0);
    EXPECT_STREQ(set_tag, "GERM");
    input.keys = {{ENTER, [] { pc::insert_medium('A', 1); }},
                  {ENTER, [] { pc::insert_medium('A', 2); }}};
    EXPECT_EQ(await_source_diskette(), 0);
    EXPECT_TRUE(input.keys.empty());
    // The request names LNGGERM and no longer the wildcard, and it appears twice: once before the
    // French diskette and once after it.
    EXPECT_EQ(boxes_showing("Insert diskette LNGGERM 2 in drive A:"), 2);
    EXPECT_STREQ(set_tag, "GERM");
    EXPECT_EQ(source_slot.last_disk, 1);
}

// No keys are scripted, and the empty list of screens shows that no box waited for one.
TEST_F(DiskettesTest, FixedSourceNeedsNoDiskette) {
    use_drives('C', 'C');
    set_pass(SET_PROGRAM, "engl");
    EXPECT_EQ(await_source_diskette(), 0);
    EXPECT_TRUE(input.screens.empty());
    EXPECT_EQ(source_slot.type, DRIVE_FIXED);
}

// Each start with DISK_FOLLOWS asks for a diskette, wipes it, labels it '&' and raises the
// counter. The closing start with DISK_LAST asks for nothing and changes the label of the diskette
// still in the drive from 3& to 3#. Three keys therefore serve four starts.
TEST_F(DiskettesTest, MakingASetWipesAndLabelsEachDiskette) {
    const struct {
        std::int16_t kind;
        const char* set;
        const char* request;  // without the number
        const char* label;    // without the number and state
    } cases[] = {
        {SET_PROGRAM, "????", "Insert diskette KELENGL ", "KELENGL_0"},
        {SET_SHARED, "????", "Insert diskette KELENGL ", "KELSHAR_0"},
        {SET_LANGUAGE, "germ", "Insert diskette LNGGERM ", "LNGGERM_0"},
        {SET_LANGUAGE, "ab", "Insert diskette LNGAB ",
         "LNG  AB_0"},  // a short tag is padded with blanks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        // The first diskette holds an old set: files, a directory tree, another label.
        const std::string b1 = diskette("b1", "OLDDISK");
        dir.write("b1/README.TXT", "old");
        dir.write("b1/KEL/DRV/OLD.SYS", "old driver");
        pc::map_floppy('B', {b1}, pc::FORMAT_360K);
        use_drives('C', 'B');
        set_pass(c.kind, "engl", c.set);
        std::vector<std::string> media;
        const auto new_medium = [&media] { media.push_back(pc::insert_new_medium('B')); };
        input.keys = {{ENTER, {}}, {ENTER, new_medium}, {ENTER, new_medium}};
        for (int i = 0; i < 3; ++i) {
            // A leftover entry stands for a directory made on the previous diskette. Each start
            // must drop it, or the copy would take the directory as present on the newly wiped
            // diskette and not make it.
            made_dirs = new MadeDir{made_dirs, "B:\\KEL"};
            ASSERT_EQ(start_destination_diskette(DISK_FOLLOWS), 0);
            EXPECT_EQ(made_dirs, nullptr);
            // The counter already names the next diskette: 2, 3 and 4 after the three starts.
            EXPECT_EQ(destination_slot.disk, i + 2);
        }
        ASSERT_EQ(start_destination_diskette(DISK_LAST), 0);
        EXPECT_TRUE(input.keys.empty());
        // The first, third and fourth starts were the ones that asked.
        const int shift = c.kind == SET_SHARED ? 1 : 0;
        // For the shared set the requests show 2, 3 and 4 while the labels still count 1, 2 and 3.
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(boxes_showing(c.request + std::to_string(n + shift) + " in drive B:"), 1)
                << n;
        }
        EXPECT_EQ(label_of("b1"), std::string(c.label) + "1&");
        EXPECT_FALSE(dir.exists("b1/README.TXT"));
        EXPECT_FALSE(dir.exists("b1/KEL"));
        ASSERT_EQ(media.size(), 2u);
        // insert_new_medium returns a full host path, while dir.read wants one below the temporary
        // directory, so that directory and the separator are cut off.
        EXPECT_EQ(dir.read(media[0].substr(dir.path().size() + 1) + "/.dos-label"),
                  std::string(c.label) + "2&");
        EXPECT_EQ(dir.read(media[1].substr(dir.path().size() + 1) + "/.dos-label"),
                  std::string(c.label) + "3#");
    }
}

// The second request is confirmed with the first diskette still in the drive. It must be refused
// before the wipe, or the part of the set just written would be lost.
TEST_F(DiskettesTest, DisketteWrittenInThisRunIsAskedForAgain) {
    pc::map_floppy('B', {diskette("b1", "")}, pc::FORMAT_360K);
    use_drives('C', 'B');
    set_pass(SET_PROGRAM, "engl");
    std::string second;
    // The first diskette, then the same one confirmed again, then a new one.
    input.keys = {
        {ENTER, {}}, {ENTER, {}}, {ENTER, [&second] { second = pc::insert_new_medium('B'); }}};
    ASSERT_EQ(start_destination_diskette(DISK_FOLLOWS), 0);
    // Written between the two starts, so that a wipe of the first diskette would show.
    dir.write("b1/CONTENTS", "the set's contents file");
    ASSERT_EQ(start_destination_diskette(DISK_FOLLOWS), 0);
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(boxes_showing("Insert diskette KELENGL 2 in drive B:"), 2);
    EXPECT_EQ(label_of("b1"), "KELENGL_01&");
    EXPECT_EQ(dir.read("b1/CONTENTS"), "the set's contents file");
    EXPECT_EQ(dir.read(second.substr(dir.path().size() + 1) + "/.dos-label"), "KELENGL_02&");
}

// Wiping, labelling and counting come after the request is confirmed, so a cancel returns 1 with
// files, label and counter as they were.
TEST_F(DiskettesTest, CancelledRequestLeavesTheDisketteAlone) {
    const std::string b1 = diskette("b1", "OLDDISK");
    dir.write("b1/README.TXT", "old");
    pc::map_floppy('B', {b1}, pc::FORMAT_360K);
    use_drives('C', 'B');
    set_pass(SET_PROGRAM, "engl");
    input.keys = {{ESC, {}}, {key('y'), {}}};
    EXPECT_EQ(start_destination_diskette(DISK_FOLLOWS), 1);
    EXPECT_EQ(destination_slot.disk, 1);
    EXPECT_EQ(dir.read("b1/README.TXT"), "old");
    EXPECT_EQ(label_of("b1"), "OLDDISK");
}

TEST_F(DiskettesTest, FixedDestination) {
    // Only a program set replaces the installation and writes the start-up lines.
    for (std::int16_t kind : {SET_PROGRAM, SET_SHARED, SET_LANGUAGE}) {
        SCOPED_TRACE(kind);
        SetUp();
        dir.write("c/KEL/OLD.EXE", "old");
        pc::map_floppy('A', {diskette("a1", "KELENGL_01&")});
        use_drives('A', 'C');
        set_pass(kind, "engl", "germ");
        // The start-up file editor may change the files.
        input.keys = {{key('y'), {}}};
        made_dirs = new MadeDir{made_dirs, "C:\\KEL"};
        EXPECT_EQ(start_destination_diskette(DISK_FOLLOWS), 0);
        EXPECT_EQ(made_dirs, nullptr);
        EXPECT_EQ(dir.exists("c/KEL/OLD.EXE"), kind != SET_PROGRAM);
        EXPECT_EQ(shows(dir.read("c/AUTOEXEC.BAT"), "C:\\KEL"), kind == SET_PROGRAM);
        // The scripted y is used up only by the program set. For the other kinds no box opens and
        // the key stays in the script.
        EXPECT_EQ(input.keys.empty(), kind == SET_PROGRAM);
        EXPECT_EQ(destination_slot.type, DRIVE_FIXED);
        // Drops the key the shared and language sets left over, so the closing start has none to
        // answer a box with.
        input.keys.clear();
        const std::size_t waits = input.screens.size();
        // On a fixed disk there is no label to finish, so the closing start returns 0 without a
        // box.
        EXPECT_EQ(start_destination_diskette(DISK_LAST), 0);
        EXPECT_EQ(input.screens.size(), waits);
    }
}

TEST_F(DiskettesTest, LabelThatCannotBeWrittenEndsTheProgram) {
    pc::map_floppy('B', {diskette("b1", "KELENGL_01&")}, pc::FORMAT_360K);
    use_drives('C', 'B');
    set_pass(SET_PROGRAM, "engl");
    // Stands for a set whose first diskette is already written. DISK_LAST then goes to relabel
    // diskette 1, one below the counter, and meets the injected fault there.
    destination_slot.disk = 2;
    pc::inject_fault(pc::FaultOp::set_label, 1, pc::dos_error::ACCESS_DENIED);
    EXPECT_EQ(expect_fatal([] { start_destination_diskette(DISK_LAST); }),
              fatal_line("A disk operation failed (chglabel)."));
}

}  // namespace
}  // namespace package_test
