// The contents file: reading and merging, its damaged forms, the name and path
// rules per slot and language, and the file written for a new set.
#include "package/contents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "dos/drives.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "startup/startup.h"

namespace {

using testing_support::expect_fatal;

// One line per entry: class, flags, mark, directory, extension, names.
std::string dump_lists() {
    std::string out;
    // The class number is the index into class_lists. Slot 0 is walked as well, so an entry filed
    // there by mistake would show up in the dump.
    for (int c = 0; c < 4; ++c) {
        for (const ContentsEntry* e = class_lists[c]; e; e = e->next) {
            out += std::to_string(e->class_);
            out += (e->flags & ENTRY_COMMON) ? "c" : "-";
            out += (e->flags & ENTRY_ROOT) ? "r" : "-";
            out += " m" + std::to_string(e->mark);
            // appended piece by piece: g++ 12 takes chains of + for overlapping copies
            out += " dir=";
            // No directory and an empty directory are different states: "1 x" gives none, while "1
            // \x" gives '' because its path starts at the root.
            if (e->dir) {
                out += '\'';
                out += e->dir;
                out += '\'';
            } else {
                out += "none";
            }
            out += " ext='";
            out += e->ext;
            out += '\'';
            for (const EntryName* n = e->names; n; n = n->next) {
                out += ' ';
                out += n->tag;
                out += ':';
                out += n->name;
            }
            out += "\n";
        }
    }
    return out;
}

// A: a diskette drive, C: a fixed disk. By default A: is the source and C:
// the destination; master-mode tests swap them.
class ContentsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_program_state();
        // These short texts make the expected reports readable. FATAL supplies the "F5.11" prefix,
        // CFILE the "item at line" part, OPEN_ERR the path that failed, and CTRLDIR the KEL
        // directory seen in the expected paths.
        read_message("CTRLDIR", "KEL");
        read_message("FATAL%d%02d", "F%d.%02d");
        read_message("CFILE_'%s'%d", "%s at %d");
        read_message("OPEN_ERR_'%s'", "cannot open %s");
        pc::map_floppy('A', {dir.sub("a")});
        pc::map_hdd('C', dir.sub("c"));
        normal_mode();
    }
    // The lists, slots and language tag are globals, so they are reset after a test as well as
    // before it.
    void TearDown() override { testing_support::reset_program_state(); }

    static void set_slot(DriveSlot& slot, char letter, std::int16_t type) {
        slot.letter = static_cast<std::uint16_t>(letter);
        slot.type = type;
        slot.disk = type == DRIVE_FIXED ? 0 : 1;
        slot.last_disk = type == DRIVE_FIXED ? 1 : 0;
    }
    // The slots alone select the mode in these tests: a removable source with a fixed destination
    // is an ordinary run, the reverse is master mode. Any test that changes them must do so before
    // reading or building paths.
    static void normal_mode() {
        set_slot(source_slot, 'A', DRIVE_REMOVABLE);
        set_slot(destination_slot, 'C', DRIVE_FIXED);
    }
    static void master_mode_slots() {
        set_slot(source_slot, 'C', DRIVE_FIXED);
        set_slot(destination_slot, 'A', DRIVE_REMOVABLE);
    }

    // Works only while A: is the source slot, because the text is written to the directory mapped
    // as A:.
    void read_text(const std::string& text) {
        dir.write("a/CONTENTS", text);
        read_contents();
    }

    testing_support::TempDir dir;
};

TEST_F(ContentsTest, ReadsControlTokensPathsAndAliases) {
    // The control token is a class digit from 1 to 3, then optionally c for common and a backslash
    // for root. The path token is split at its last separator and the file name at its first dot,
    // so a.b.c gives the name a and the extension .b.c. Slashes become backslashes, a lone
    // trailing dot stays in the name, and the first name is filed under engl.
    struct Case {
        std::string text;
        std::string lists;
    } cases[] = {
        {"", ""},
        {"1 prog.exe", "1-- m1 dir=none ext='.exe' engl:prog\n"},
        {"2c data.dat", "2c- m1 dir=none ext='.dat' engl:data\n"},
        {"3c\\ read.me", "3cr m1 dir=none ext='.me' engl:read\n"},
        {"12 x", "2-- m1 dir=none ext='' engl:x\n"},  // the last digit counts
        {"1 bin/tools\\scan.exe", "1-- m1 dir='bin\\tools' ext='.exe' engl:scan\n"},
        {"1 \\readme.txt", "1-- m1 dir='' ext='.txt' engl:readme\n"},
        {"1 name.", "1-- m1 dir=none ext='' engl:name.\n"},
        {"1 a.b.c", "1-- m1 dir=none ext='.b.c' engl:a\n"},
        {"1 d.x/file", "1-- m1 dir='d.x' ext='' engl:file\n"},
        // Line ends mean nothing to the reader; aliases keep their order.
        {"3 help.hlp\r\n+ germ:hilfe +\tfren:aide\n\n2 x.y",
         "2-- m1 dir=none ext='.y' engl:x\n3-- m1 dir=none ext='.hlp' engl:help germ:hilfe "
         "fren:aide\n"},
        {"3 h.x + germ: spaced", "3-- m1 dir=none ext='.x' engl:h germ:spaced\n"},
        // A control token is cut at 19 characters and the rest is the path token.
        {std::string(19, '1') + "2 3 y.txt",
         "1-- m1 dir=none ext='' engl:2\n3-- m1 dir=none ext='.txt' engl:y\n"},
        // A path token is cut at 99 characters and the rest is the next token.
        {"1 " + std::string(94, 'd') + "\\a.ex" + "1 b.exe",
         "1-- m1 dir='" + std::string(94, 'd') +
             "' ext='.ex' engl:a\n1-- m1 dir=none ext='.exe' engl:b\n"},
    };
    for (const Case& c : cases) {
        // Without this, the entries of earlier cases would stay in the lists, unmarked, and appear
        // in the dump.
        reset_contents_state();
        read_text(c.text);
        EXPECT_EQ(dump_lists(), c.lists) << c.text;
        // The counter returns to -1 once a file has been read, which is why errors outside the
        // parsing report "at -1".
        EXPECT_EQ(contents_line, -1) << c.text;
    }
}

TEST_F(ContentsTest, DamagedFilesEndTheProgramWithTheItemAndLine) {
    // Each text breaks one rule. An alias needs a four-character tag with a colon in fifth place,
    // so ger:progde fails on its p. A name may have 8 characters and an extension 3 after the dot,
    // so progdeuts and .text are each one too long. The embedded zero byte needs the explicit
    // length of 16; it leaves the colon in its place but cuts the tag to g, which fails the
    // separate length check.
    struct Case {
        std::string text;
        std::string fatal;
    } cases[] = {
        {"+ germ:x\n1 a.exe", "F5.11:  alias entry at 1"},
        {"c a.b", "F5.11:  class number at 1"},
        {"4 a.b", "F5.11:  class number at 1"},
        {"0c\\ a.b", "F5.11:  class number at 1"},
        {"1x a.b", "F5.11:  control flags at 1"},
        {"1/ a.b", "F5.11:  control flags at 1"},
        {"1 a.exe\n2", "F5.11:  pathname entry at 2"},
        {"1 report.text", "F5.11:  extension length at 1"},
        {"1 verylongname.txt", "F5.11:  filename length at 1"},
        {"1 dir/verylongname", "F5.11:  filename length at 1"},
        {"1 a.exe\n+ ger:progde", "F5.11:  alias entry at 2"},
        {"1 a.exe\n+ german:nm", "F5.11:  alias entry at 2"},
        {"1 a.exe\n+ germ progde", "F5.11:  alias entry at 2"},
        {"1 a.exe\n+", "F5.11:  alias entry at 2"},
        {"1 a.exe\n+ germ:progdeuts", "F5.11:  filename length at 2"},
        {std::string("1 a.exe\n+ g\0rm:x", 16), "F5.11:  alias tag length at 2"},
        // Alias lines count as lines.
        {"1 a.exe\n+ germ:b\n+ fren:c\n2 c.d\n2c\\x e.f", "F5.11:  control flags at 5"},
    };
    for (const Case& c : cases) {
        crt::reset();
        reset_contents_state();
        // The fatal error of the previous case leaves its in-progress flag set; it has to be
        // cleared before the next one can be raised and caught in the normal way.
        in_fatal_error = 0;
        EXPECT_EQ(expect_fatal([&] { read_text(c.text); }), c.fatal) << c.text;
    }
}

TEST_F(ContentsTest, UnreadableOrMissingFileEndsTheProgram) {
    // Nothing has been written to A: yet, so the open itself fails.
    EXPECT_EQ(expect_fatal([] { read_contents(); }), "F5.11:  cannot open A:\\CONTENTS");

    crt::reset();
    in_fatal_error = 0;
    dir.write("a/CONTENTS", "1 a.exe\n");
    // The file now opens, and the failure comes from reading it.
    pc::inject_fault(pc::FaultOp::read, 1, pc::dos_error::NOT_READY);
    EXPECT_EQ(expect_fatal([] { read_contents(); }), "F5.11:  read error at -1");
}

TEST_F(ContentsTest, SuccessiveReadsMergeAndMarkWhatTheLastOneListed) {
    // Two entries are the same when class, name and extension agree; the directory takes no part.
    // The second dup.dat therefore adds only its germ alias, and its c and root flags are dropped
    // along with its directory.
    read_text(
        "3 help.hlp + germ:hilfe\n"
        "1 prog.exe\n"
        "1 tool.com\n"
        "2 first/dup.dat\n"
        "2c\\ second/dup.dat + germ:zwei\n");  // merges into the first, its directory lost
    EXPECT_EQ(dump_lists(),
              "1-- m1 dir=none ext='.exe' engl:prog\n"
              "1-- m1 dir=none ext='.com' engl:tool\n"
              "2-- m1 dir='first' ext='.dat' engl:dup germ:zwei\n"
              "3-- m1 dir=none ext='.hlp' engl:help germ:hilfe\n");

    // An empty file keeps everything, unmarked.
    read_text("");
    // The mark is 1 only for entries listed in the latest read, so here each one falls back to 0.
    EXPECT_EQ(dump_lists(),
              "1-- m0 dir=none ext='.exe' engl:prog\n"
              "1-- m0 dir=none ext='.com' engl:tool\n"
              "2-- m0 dir='first' ext='.dat' engl:dup germ:zwei\n"
              "3-- m0 dir=none ext='.hlp' engl:help germ:hilfe\n");

    // Matching is exact (case counts) and per class; only new tags join.
    read_text(
        "3 doc/help.hlp + germ:other + fren:aide\n"
        "1 PROG.exe\n"
        "2 prog.exe\n"
        "1 tool.com\n");
    // help.hlp keeps hilfe, because a tag it already has is not replaced, and gains only
    // fren:aide. PROG.exe is a new entry and goes to the end of its class, behind tool.com.
    EXPECT_EQ(dump_lists(),
              "1-- m0 dir=none ext='.exe' engl:prog\n"
              "1-- m1 dir=none ext='.com' engl:tool\n"
              "1-- m1 dir=none ext='.exe' engl:PROG\n"
              "2-- m0 dir='first' ext='.dat' engl:dup germ:zwei\n"
              "2-- m1 dir=none ext='.exe' engl:prog\n"
              "3-- m1 dir=none ext='.hlp' engl:help germ:hilfe fren:aide\n");

    // The heads must be null afterwards, or the next read would merge into freed entries.
    free_class_lists();
    for (ContentsEntry* head : class_lists) EXPECT_EQ(head, nullptr);
}

// An entry with the names prog (engl) and progde (germ), or prog alone.
class EntryFixture {
  public:
    // A null dir leaves the entry's own default in place, which differs from passing an empty
    // string.
    EntryFixture(std::uint8_t cls, std::uint8_t flags, bool alias, const char* dir = nullptr) {
        entry.class_ = cls;
        entry.flags = flags;
        entry.ext = ".exe";
        if (dir) entry.dir = dir;
        first.tag = "engl";
        first.name = "prog";
        second.tag = "germ";
        second.name = "progde";
        if (alias) first.next = &second;
        entry.names = &first;
    }
    // entry.names points at a member of this same object, so a copy would refer to the names of
    // the original.
    EntryFixture(const EntryFixture&) = delete;
    ContentsEntry entry;

  private:
    EntryName first, second;
};

TEST_F(ContentsTest, NameRuleChoosesTheLanguagesNameBySlotAndClass) {
    enum Slot { SOURCE_FIXED, SOURCE_REMOVABLE, DEST_FIXED, DEST_REMOVABLE };
    // On a diskette, classes 2 and 3 use the first name and only class 1 goes by language. On a
    // fixed disk the language decides, except that a common entry in the master source uses its
    // first name. An entry with a single name uses that name for any language.
    struct Case {
        Slot slot;
        std::uint8_t cls;
        std::uint8_t flags;
        bool alias;
        const char* tag;
        const char* name;
        // 0 when the name was settled by the rule, -1 when several names exist but none has the
        // wanted tag. In that case the first name is still filled in, as for fren with class 2.
        int report;
    } cases[] = {
        {DEST_FIXED, 1, 0, false, "fren", "prog.exe", 0},  // the only name
        {DEST_FIXED, 1, 0, true, "germ", "progde.exe", 0},
        {DEST_FIXED, 3, 0, true, "GeRm", "progde.exe", 0},
        {DEST_FIXED, 2, 0, true, "fren", "prog.exe", -1},
        {DEST_FIXED, 1, ENTRY_COMMON, true, "germ", "progde.exe", 0},  // common only in the master
        {SOURCE_FIXED, 1, ENTRY_COMMON, true, "fren", "prog.exe", 0},
        {SOURCE_FIXED, 3, 0, true, "germ", "progde.exe", 0},
        {SOURCE_FIXED, 3, 0, true, "fren", "prog.exe", -1},
        {DEST_REMOVABLE, 2, 0, true, "germ", "prog.exe", 0},  // diskettes: first name
        {DEST_REMOVABLE, 3, 0, true, "germ", "prog.exe", 0},
        {SOURCE_REMOVABLE, 3, 0, true, "germ", "prog.exe", 0},
        {DEST_REMOVABLE, 1, 0, true, "germ", "progde.exe", 0},  // but program files by language
        {SOURCE_REMOVABLE, 1, ENTRY_COMMON, true, "fren", "prog.exe", -1},
    };
    for (const Case& c : cases) {
        // A fixed source and a removable destination occur together only in master mode, so the
        // slot under test determines the whole setup.
        const bool master = c.slot == SOURCE_FIXED || c.slot == DEST_REMOVABLE;
        if (master)
            master_mode_slots();
        else
            normal_mode();
        const DriveSlot& slot =
            (c.slot == SOURCE_FIXED || c.slot == SOURCE_REMOVABLE) ? source_slot : destination_slot;
        // Tags match without regard to case, as the GeRm case shows.
        std::strcpy(language_tag, c.tag);
        EntryFixture e(c.cls, c.flags, c.alias);
        char name[FILE_NAME_SIZE];
        EXPECT_EQ(entry_file_name(name, e.entry, slot), c.report)
            << c.slot << " class " << int(c.cls) << " " << c.tag;
        EXPECT_STREQ(name, c.name) << c.slot << " class " << int(c.cls) << " " << c.tag;
    }
}

TEST_F(ContentsTest, PathRulePlacesEntriesPerSlot) {
    enum Slot { MASTER_SOURCE, DISKETTE_SOURCE, DISK_DESTINATION, DISKETTE_DESTINATION };
    // The master source adds COMMON or the language tag below MASTKEL and ignores the root flag.
    // On diskettes the root flag puts the file in the root and drops its directory, so bin
    // disappears from A:\PROGDE.EXE. The destination disk ignores both flags, and a directory with
    // a leading backslash replaces KEL instead of going below it. Paths come out in upper case.
    struct Case {
        Slot slot;
        std::uint8_t cls;
        std::uint8_t flags;
        const char* dir;
        const char* path;
    } cases[] = {
        {MASTER_SOURCE, 1, ENTRY_COMMON, "bin\\x", "C:\\MASTKEL\\COMMON\\BIN\\X\\PROG.EXE"},
        {MASTER_SOURCE, 1, ENTRY_COMMON | ENTRY_ROOT, nullptr, "C:\\MASTKEL\\COMMON\\PROG.EXE"},
        {MASTER_SOURCE, 3, 0, "bin", "C:\\MASTKEL\\GERM\\BIN\\PROGDE.EXE"},
        {DISKETTE_SOURCE, 1, ENTRY_ROOT, "bin", "A:\\PROGDE.EXE"},
        {DISKETTE_SOURCE, 2, 0, "bin", "A:\\KEL\\BIN\\PROG.EXE"},
        {DISKETTE_DESTINATION, 2, ENTRY_ROOT | ENTRY_COMMON, nullptr, "A:\\PROG.EXE"},
        {DISKETTE_DESTINATION, 1, ENTRY_COMMON, nullptr, "A:\\KEL\\PROGDE.EXE"},
        {DISK_DESTINATION, 3, ENTRY_ROOT | ENTRY_COMMON, "bin", "C:\\KEL\\BIN\\PROGDE.EXE"},
        {DISK_DESTINATION, 1, 0, "", "C:\\KEL\\PROGDE.EXE"},
        {DISK_DESTINATION, 1, 0, "\\top\\sub", "C:\\TOP\\SUB\\PROGDE.EXE"},
    };
    // With germ set, PROGDE or PROG in an expected path also shows which way the name rule went.
    std::strcpy(language_tag, "germ");
    for (const Case& c : cases) {
        const bool master = c.slot == MASTER_SOURCE || c.slot == DISKETTE_DESTINATION;
        if (master)
            master_mode_slots();
        else
            normal_mode();
        const DriveSlot& slot =
            (c.slot == MASTER_SOURCE || c.slot == DISKETTE_SOURCE) ? source_slot : destination_slot;
        EntryFixture e(c.cls, c.flags, true, c.dir);
        char path[PATH_SIZE];
        EXPECT_EQ(entry_path(path, e.entry, slot), 0) << c.path;
        EXPECT_STREQ(path, c.path);
    }

    // The rule's report comes back with the path.
    std::strcpy(language_tag, "fren");
    // There is no fren name, so the path is built with the first name and is complete despite the
    // -1.
    EntryFixture e(1, 0, true);
    char path[PATH_SIZE];
    EXPECT_EQ(entry_path(path, e.entry, destination_slot), -1);
    EXPECT_STREQ(path, "C:\\KEL\\PROG.EXE");
}

TEST_F(ContentsTest, PathThatWouldNotFitEndsTheProgram) {
    // C:\KEL, a separator, the directory, a separator and PROG.EXE.
    const std::string fits(99 - 6 - 1 - 1 - 8, 'd'), too_long(fits + "d");
    // 83 d's give 6 + 1 + 83 + 1 + 8 = 99 characters, the longest path accepted; one more ends the
    // program.
    EntryFixture ok(1, 0, false, fits.c_str());
    char path[PATH_SIZE];
    EXPECT_EQ(entry_path(path, ok.entry, destination_slot), 0);
    EXPECT_EQ(std::strlen(path), 99u);

    EntryFixture bad(1, 0, false, too_long.c_str());
    EXPECT_EQ(expect_fatal([&] { entry_path(path, bad.entry, destination_slot); }),
              "F5.11:  path length at -2");
}

// The master directory of a small package, for the writing tests.
const char* const MASTER_CONTENTS =
    "1 prog.exe\n+ germ:progde\n"
    "1\\ setup.exe\n"
    "2c drv/scan.sys\n"
    "2 \\readme.txt\n"
    "3 germtxt.dat\n"
    "3 frentxt.dat\n"
    "3c GeRmx.ovl\n+ fren:frenx\n+ span:espx\n";

TEST_F(ContentsTest, WritesTheContentsFileOfASet) {
    // Must come before read_contents, which looks for the file on the source slot: here
    // C:\MASTKEL\CONTENTS instead of A:\CONTENTS.
    master_mode_slots();
    dir.write("c/MASTKEL/CONTENTS", MASTER_CONTENTS);
    read_contents();
    std::strcpy(language_tag, "germ");

    // A program set lists all three classes, a shared set only class 2, and a language set the
    // class 3 entries whose first name starts with the tag in any case. Hence GERM selects germtxt
    // and GeRmx, while span selects nothing although GeRmx has a span alias. An unknown kind such
    // as 4 gives an empty file.
    struct Case {
        std::int16_t kind;
        const char* tag;
        // Class 1 entries are written under the chosen language's name and without aliases, so
        // prog becomes progde. Classes 2 and 3 keep their first name and their aliases.
        std::string bytes;
    } cases[] = {
        {SET_PROGRAM, "germ",
         "1\tprogde.exe\r\n"
         "1\\\tsetup.exe\r\n"
         "2c\tdrv\\scan.sys\r\n"
         "2\t\\readme.txt\r\n"
         "3\tgermtxt.dat\r\n"
         "3\tfrentxt.dat\r\n"
         "3c\tGeRmx.ovl\r\n+\tfren:frenx\r\n+\tspan:espx\r\n"},
        {SET_SHARED, "shar", "2c\tdrv\\scan.sys\r\n2\t\\readme.txt\r\n"},
        {SET_LANGUAGE, "GERM",
         "3\tgermtxt.dat\r\n3c\tGeRmx.ovl\r\n+\tfren:frenx\r\n+\tspan:espx\r\n"},
        {SET_LANGUAGE, "span", ""},
        {4, "germ", ""},
    };
    for (const Case& c : cases) {
        // The old file is longer than some of the results, so bytes left over from it would show
        // if the file were not truncated.
        dir.write("a/CONTENTS", "old contents, longer than what replaces it\r\n");
        write_contents(c.kind, c.tag);
        EXPECT_EQ(dir.read("a/CONTENTS"), c.bytes) << c.kind << " " << c.tag;
        EXPECT_EQ(contents_line, -1);
    }
}

TEST_F(ContentsTest, AWrittenSetReadsBackAsItWasListed) {
    master_mode_slots();
    dir.write("c/MASTKEL/CONTENTS", MASTER_CONTENTS);
    read_contents();
    std::strcpy(language_tag, "germ");
    // The file goes to A:, the destination in master mode, and the same drive serves as the source
    // below.
    write_contents(SET_LANGUAGE, "germ");
    const std::string written = dir.read("a/CONTENTS");

    // The new diskette as the source of the next run.
    free_class_lists();
    // The lists are already empty at this point; otherwise the master's entries would remain,
    // unmarked, beside those of the diskette.
    normal_mode();
    read_contents();
    EXPECT_EQ(dump_lists(),
              "3-- m1 dir=none ext='.dat' engl:germtxt\n"
              "3c- m1 dir=none ext='.ovl' engl:GeRmx fren:frenx span:espx\n");

    // Copied onto a further diskette set, the file comes out the same.
    pc::map_floppy('B', {dir.sub("b")});
    // Source and destination are now both removable, the case of copying one diskette set to
    // another.
    set_slot(destination_slot, 'B', DRIVE_REMOVABLE);
    write_contents(SET_LANGUAGE, "germ");
    EXPECT_EQ(dir.read("b/CONTENTS"), written);
}

TEST_F(ContentsTest, WritingFailuresEndTheProgram) {
    master_mode_slots();
    dir.write("c/MASTKEL/CONTENTS", MASTER_CONTENTS);
    read_contents();

    // The first program entry has no fren name; the counter names the entry.
    std::strcpy(language_tag, "fren");
    // prog has a germ alias but no fren one. entry_file_name would fall back to the first name and
    // report -1; writing a program set treats the same gap as fatal. setup.exe, with its single
    // name, would pass.
    EXPECT_EQ(expect_fatal([] { write_contents(SET_PROGRAM, "fren"); }),
              "F5.11:  missing alias at 1");

    crt::reset();
    in_fatal_error = 0;
    // Back to a language that prog has a name for, so the write is reached and the injected fault
    // is what ends the program.
    std::strcpy(language_tag, "germ");
    pc::inject_fault(pc::FaultOp::write, 1, pc::dos_error::ACCESS_DENIED);
    EXPECT_EQ(expect_fatal([] { write_contents(SET_PROGRAM, "germ"); }),
              "F5.11:  write error at -1");

    crt::reset();
    in_fatal_error = 0;
    // With no diskette in the drive the open fails before anything is written.
    pc::eject_medium('A');
    EXPECT_EQ(expect_fatal([] { write_contents(SET_PROGRAM, "germ"); }),
              "F5.11:  cannot open A:\\CONTENTS");
}

TEST(ContentsTags, CopyTagRefusesWhatDoesNotFit) {
    char buffer[TAG_SIZE] = "old";
    EXPECT_TRUE(copy_tag(buffer, "germ"));
    EXPECT_STREQ(buffer, "germ");
    EXPECT_TRUE(copy_tag(buffer, "123456789"));
    EXPECT_STREQ(buffer, "123456789");
    // Nine characters is the most a tag buffer takes. Ten are refused outright, not cut, and the
    // earlier content must survive.
    EXPECT_FALSE(copy_tag(buffer, "0123456789"));
    EXPECT_STREQ(buffer, "123456789");
}

}  // namespace
