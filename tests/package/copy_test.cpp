// The copy of one entry: paths by the name rule, directories made once per
// diskette, data through the one buffer, dates and times carried over, files
// that span diskettes on either side, and the ways a copy stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskette_fixture.h"
#include "package/diskettes.h"

namespace package_test {
namespace {

// An entry as the contents file gives it; its names live beside it.
struct TestEntry {
    ContentsEntry entry;
    std::vector<EntryName> names;
    std::optional<std::string> dir_text;  // what entry.dir points into

    TestEntry(std::uint8_t class_, std::optional<std::string> dir, std::string ext,
              std::vector<std::pair<std::string, std::string>> tagged_names, std::uint8_t flags = 0)
        : names(tagged_names.size()) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            names[i].tag = tagged_names[i].first;
            names[i].name = tagged_names[i].second;
            names[i].next = i + 1 < names.size() ? &names[i + 1] : nullptr;
        }
        entry.class_ = class_;
        entry.flags = flags;
        entry.mark = 1;
        dir_text = std::move(dir);
        entry.dir = dir_text ? dir_text->c_str() : nullptr;
        entry.ext = std::move(ext);
        entry.names = names.data();
    }
    TestEntry(const TestEntry&) = delete;
};

constexpr std::uint16_t DATE1 = dos_date(1994, 3, 15), TIME1 = dos_time(10, 30, 20);
constexpr std::uint16_t DATE2 = dos_date(1995, 11, 2), TIME2 = dos_time(23, 58, 58);

class CopyTest : public PackageTest {
  protected:
    // A source diskette in A: with a label and files (host paths below it).
    void source_diskettes(const std::vector<std::string>& media) {
        std::vector<std::string> paths;
        for (const auto& m : media) paths.push_back(dir.sub(m));
        pc::map_floppy('A', paths);
    }
    std::int16_t copy(const TestEntry& e, std::int16_t continuing, std::int16_t& not_found) {
        return copy_entry(&e.entry, continuing, not_found);
    }
    std::int16_t copy(const TestEntry& e, std::int16_t continuing = 0) {
        std::int16_t not_found = 0;
        const std::int16_t result = copy(e, continuing, not_found);
        EXPECT_EQ(not_found, 0);
        return result;
    }
};

TEST_F(CopyTest, CopiesDataWithDateAndTime) {
    const struct {
        const char* what;
        std::size_t size;
    } cases[] = {
        {"empty", 0},
        {"less than the buffer", 100},
        {"exactly the buffer", COPY_BUFFER_SIZE},
        {"several buffers and a bit", 3 * COPY_BUFFER_SIZE + 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        source_diskettes({"a1"});
        const std::string data = pattern_bytes(c.size);
        dir.write("a1/KEL/PROG.EXE", data);
        // An earlier, longer file of the name is replaced, not written over.
        dir.write("c/KEL/PROG.EXE", pattern_bytes(c.size + 5000, 2));
        use_drives('A', 'C');
        set_pass(SET_PROGRAM, "engl");
        stamp("A:\\KEL\\PROG.EXE", DATE1, TIME1);
        TestEntry e(1, std::nullopt, ".exe", {{"engl", "prog"}});
        EXPECT_EQ(copy(e), 0);
        EXPECT_EQ(dir.read("c/KEL/PROG.EXE"), data);
        EXPECT_EQ(stamp_of("C:\\KEL\\PROG.EXE"), std::make_pair(DATE1, TIME1));
        EXPECT_EQ(progress_lines(), std::vector<std::string>{"Copying C:\\KEL\\PROG.EXE"});
    }
}

TEST_F(CopyTest, DirectoriesAreMadeOncePerDisketteParentsFirst) {
    source_diskettes({"a1"});
    dir.write("a1/KEL/BIN/TOOLS/A.EXE", "a");
    dir.write("a1/KEL/BIN/TOOLS/B.EXE", "b");
    dir.write("a1/KEL/BIN/C.EXE", "c");
    dir.write("a1/README.TXT", "r");
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "engl");
    TestEntry a(1, "bin\\tools", ".exe", {{"engl", "a"}});
    TestEntry b(1, "bin\\tools", ".exe", {{"engl", "b"}});
    TestEntry c(1, "bin", ".exe", {{"engl", "c"}});
    // A directory that begins with '\' lies under the root, not under KEL.
    TestEntry r(1, "\\", ".txt", {{"engl", "readme"}}, ENTRY_ROOT);
    for (const TestEntry* e : {&a, &b, &c, &r}) EXPECT_EQ(copy(*e), 0);
    EXPECT_EQ(progress_lines(), (std::vector<std::string>{
                                    "Copying C:\\KEL\\BIN\\TOOLS\\A.EXE",
                                    "Creating C:\\KEL",
                                    "Creating C:\\KEL\\BIN",
                                    "Creating C:\\KEL\\BIN\\TOOLS",
                                    "Copying C:\\KEL\\BIN\\TOOLS\\B.EXE",
                                    "Copying C:\\KEL\\BIN\\C.EXE",
                                    "Copying C:\\README.TXT",
                                }));
    EXPECT_EQ(dir.read("c/KEL/BIN/TOOLS/B.EXE"), "b");
    EXPECT_EQ(dir.read("c/README.TXT"), "r");
    // Each directory once, newest first.
    std::vector<std::string> made;
    for (const MadeDir* d = made_dirs; d != nullptr; d = d->next) made.push_back(d->path);
    EXPECT_EQ(made, (std::vector<std::string>{"C:\\KEL\\BIN\\TOOLS", "C:\\KEL\\BIN", "C:\\KEL"}));

    // A directory already there is taken as made, without a line.
    forget_made_dirs();
    dir.write("a1/KEL/DRV/D.SYS", "d");
    TestEntry d(1, "drv", ".sys", {{"engl", "d"}});
    EXPECT_EQ(copy(d), 0);
    EXPECT_EQ(progress_lines().back(), "Creating C:\\KEL\\DRV");
    EXPECT_EQ(progress_lines()[progress_lines().size() - 2], "Copying C:\\KEL\\DRV\\D.SYS");
    EXPECT_EQ(made_dirs->next->path, "C:\\KEL");
}

TEST_F(CopyTest, FileThatDoesNotFitGoesOnOnTheNextDiskette) {
    source_diskettes({"a1"});
    const std::string data = pattern_bytes(400000);
    dir.write("a1/KEL/BIG.DAT", data);
    const std::string b1 = diskette("b1", "");
    pc::map_floppy('B', {b1}, pc::FORMAT_360K);
    use_drives('A', 'B');
    set_pass(SET_PROGRAM, "engl");
    stamp("A:\\KEL\\BIG.DAT", DATE1, TIME1);
    input.keys = {{ENTER, {}}};
    ASSERT_EQ(start_destination_diskette(DISK_FOLLOWS), 0);

    std::string b2;
    input.keys = {{ENTER, [&b2] { b2 = pc::insert_new_medium('B'); }}};
    TestEntry e(1, std::nullopt, ".dat", {{"engl", "big"}});
    EXPECT_EQ(copy(e), 0);
    EXPECT_TRUE(input.keys.empty());
    ASSERT_FALSE(b2.empty());
    EXPECT_TRUE(shows(input.screens.back(), "Insert diskette KELENGL 2 in drive B:"));

    // The first diskette is full: the data less one cluster for KEL.
    const std::string first = dir.read("b1/KEL/BIG.DAT");
    EXPECT_EQ(first.size(), pc::FORMAT_360K.data_bytes - pc::FORMAT_360K.cluster_bytes);
    const std::string b2_name = b2.substr(dir.path().size() + 1);
    const std::string second = dir.read(b2_name + "/KEL/BIG.DAT");
    EXPECT_EQ(first + second, data);
    EXPECT_EQ(stamp_of("B:\\KEL\\BIG.DAT"), std::make_pair(DATE1, TIME1));
    pc::insert_medium('B', 0);
    EXPECT_EQ(stamp_of("B:\\KEL\\BIG.DAT"), std::make_pair(DATE1, TIME1));
    EXPECT_EQ(label_of(b2_name), "KELENGL_02&");
    EXPECT_EQ(destination_slot.disk, 3);
    // The new diskette got its directory made anew.
    EXPECT_EQ(progress_lines(), (std::vector<std::string>{
                                    "Copying B:\\KEL\\BIG.DAT",
                                    "Creating B:\\KEL",
                                    "Creating B:\\KEL",
                                }));
}

TEST_F(CopyTest, RefusedNextDisketteStopsTheCopy) {
    source_diskettes({"a1"});
    dir.write("a1/KEL/BIG.DAT", pattern_bytes(400000));
    pc::map_floppy('B', {diskette("b1", "KELENGL_01&")}, pc::FORMAT_360K);
    use_drives('A', 'B');
    set_pass(SET_PROGRAM, "engl");
    destination_slot.disk = 2;
    input.keys = {{ESC, {}}, {key('y'), {}}};
    TestEntry e(1, std::nullopt, ".dat", {{"engl", "big"}});
    EXPECT_EQ(copy(e), 1);
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(dir.read("b1/KEL/BIG.DAT").size(),
              pc::FORMAT_360K.data_bytes - pc::FORMAT_360K.cluster_bytes);
}

TEST_F(CopyTest, FileThatCannotBeCreatedGoesOnTheNextDiskette) {
    const struct {
        const char* what;
        int root_files;         // empty files in the root of the first diskette
        std::size_t fill;       // bytes of one more file there
        const char* entry_dir;  // or a root entry
        const char* path;       // of the copy on the second diskette
    } cases[] = {
        // The root of a 360K diskette holds 112 entries.
        {"root directory full", 112, 0, nullptr, "README.TXT"},
        // No cluster left for the directory: DOS refuses it as it refuses one that is there.
        {"no room for the directory", 0, pc::FORMAT_360K.data_bytes, "doc", "KEL/DOC/README.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        source_diskettes({"a1"});
        dir.write(c.entry_dir ? "a1/KEL/DOC/README.TXT" : "a1/README.TXT", "read me");
        const std::string b1 = diskette("b1", "KELENGL_01&");
        for (int i = 0; i < c.root_files; ++i) dir.write("b1/F" + std::to_string(i), "");
        if (c.fill != 0) dir.write("b1/FILL.DAT", std::string(c.fill, 'x'));
        pc::map_floppy('B', {b1}, pc::FORMAT_360K);
        use_drives('A', 'B');
        set_pass(SET_PROGRAM, "engl");
        destination_slot.disk = 2;
        std::string b2;
        input.keys = {{ENTER, [&b2] { b2 = pc::insert_new_medium('B'); }}};
        TestEntry e(1, c.entry_dir ? std::optional<std::string>(c.entry_dir) : std::nullopt, ".txt",
                    {{"engl", "readme"}}, c.entry_dir ? 0 : ENTRY_ROOT);
        EXPECT_EQ(copy(e), 0);
        ASSERT_FALSE(b2.empty());
        EXPECT_EQ(dir.read(b2.substr(dir.path().size() + 1) + "/" + c.path), "read me");
        EXPECT_FALSE(dir.exists(std::string("b1/") + c.path));
    }
}

TEST_F(CopyTest, FileContinuedFromTheNextSourceDisketteIsAppended) {
    source_diskettes({"a1", "a2"});
    const std::string data = pattern_bytes(30000);
    dir.write("a1/KEL/PART.DAT", data.substr(0, 12345));
    dir.write("a2/KEL/PART.DAT", data.substr(12345));
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "engl");
    stamp("A:\\KEL\\PART.DAT", DATE1, TIME1);
    TestEntry e(1, std::nullopt, ".dat", {{"engl", "part"}});
    EXPECT_EQ(copy(e), 0);
    pc::insert_medium('A', 1);
    stamp("A:\\KEL\\PART.DAT", DATE2, TIME2);
    EXPECT_EQ(copy(e, 1), 0);
    EXPECT_EQ(dir.read("c/KEL/PART.DAT"), data);
    EXPECT_EQ(stamp_of("C:\\KEL\\PART.DAT"), std::make_pair(DATE2, TIME2));
    EXPECT_EQ(progress_lines(),
              (std::vector<std::string>{"Copying C:\\KEL\\PART.DAT", "Creating C:\\KEL"}));
}

TEST_F(CopyTest, FullFixedDiskStopsThePass) {
    source_diskettes({"a1"});
    const std::string data = pattern_bytes(20000);
    dir.write("a1/KEL/BIG.DAT", data);
    pc::map_hdd('D', dir.sub("d"), 8192);
    use_drives('A', 'D');
    set_pass(SET_PROGRAM, "engl");
    TestEntry e(1, std::nullopt, ".dat", {{"engl", "big"}});
    input.keys = {{ENTER, {}}};
    EXPECT_EQ(copy(e), 1);
    EXPECT_TRUE(input.keys.empty());
    ASSERT_EQ(input.screens.size(), 1u);
    EXPECT_TRUE(shows(input.screens[0], "The destination disk is full.")) << input.screens[0];
    // What fitted stays.
    const std::string part = dir.read("d/KEL/BIG.DAT");
    EXPECT_EQ(part.size(), 8192u - 512u);
    EXPECT_EQ(part, data.substr(0, part.size()));

    // A file that cannot be created is a full disk too.
    dir.write("a1/KEL/SMALL.DAT", "small");
    TestEntry small(1, std::nullopt, ".dat", {{"engl", "small"}});
    pc::inject_fault(pc::FaultOp::create, 1, pc::dos_error::ACCESS_DENIED);
    input.keys = {{ENTER, {}}};
    EXPECT_EQ(copy(small), 1);
    ASSERT_EQ(input.screens.size(), 2u);
    EXPECT_TRUE(shows(input.screens[1], "The destination disk is full."));
    EXPECT_FALSE(dir.exists("d/KEL/SMALL.DAT"));
}

TEST_F(CopyTest, MissingLanguageName) {
    // A shared file: a diskette knows it by its first name, an installation by its
    // language's. The question names it as the contents file lists it.
    const std::string question = "This file has no name for the language. Copy it as shared.dat?";
    const struct {
        const char* what;
        std::vector<std::uint16_t> answers;
        std::int16_t result;
    } cases[] = {
        {"first answer, preselected", {ENTER}, 0},
        {"yes by its key", {key('y')}, 0},
        {"no", {key('n')}, 1},
        {"Esc", {ESC}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        source_diskettes({"a1"});
        dir.write("a1/KEL/SHARED.DAT", "shared");
        use_drives('A', 'C');
        set_pass(SET_SHARED, "fren");
        TestEntry e(2, std::nullopt, ".dat", {{"engl", "shared"}, {"germ", "geteilt"}});
        for (auto k : c.answers) input.keys.push_back({k, {}});
        EXPECT_EQ(copy(e), c.result);
        ASSERT_EQ(input.screens.size(), 1u);
        EXPECT_TRUE(shows(input.screens[0], question)) << input.screens[0];
        EXPECT_EQ(dir.exists("c/KEL/SHARED.DAT"), c.result == 0);
        EXPECT_FALSE(dir.exists("c/KEL/GETEILT.DAT"));
        if (c.result != 0) continue;

        // The rest of the same file is not asked about again.
        pc::insert_medium('A', 0);
        EXPECT_EQ(copy(e, 1), 0);
        EXPECT_EQ(input.screens.size(), 1u);
        EXPECT_EQ(dir.read("c/KEL/SHARED.DAT"), "sharedshared");
    }
}

TEST_F(CopyTest, MissingSourceIsReportedToTheCaller) {
    source_diskettes({"a1"});
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "engl");
    TestEntry e(1, std::nullopt, ".exe", {{"engl", "gone"}});
    for (const std::uint16_t error :
         {pc::dos_error::FILE_NOT_FOUND, pc::dos_error::PATH_NOT_FOUND}) {
        if (error == pc::dos_error::PATH_NOT_FOUND) {
            dir.write("a1/KEL/GONE.EXE", "there, but DOS says the path is not");
            pc::inject_fault(pc::FaultOp::open, 1, error);
        }
        std::int16_t not_found = 0;
        EXPECT_EQ(copy(e, 0, not_found), 1) << error;
        EXPECT_EQ(not_found, 1) << error;
        EXPECT_TRUE(progress_lines().empty()) << error;
        EXPECT_FALSE(dir.exists("c/KEL")) << error;
    }
}

TEST_F(CopyTest, EscBeforeTheEntry) {
    source_diskettes({"a1"});
    dir.write("a1/KEL/PROG.EXE", "prog");
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "engl");
    TestEntry e(1, std::nullopt, ".exe", {{"engl", "prog"}});

    // The cancel confirmed: nothing is touched and the not-found flag stays as it was.
    pc::key_push(ESC);
    input.keys = {{key('y'), {}}};
    std::int16_t not_found = 7;
    EXPECT_EQ(copy(e, 0, not_found), 1);
    EXPECT_EQ(not_found, 7);
    EXPECT_FALSE(dir.exists("c/KEL"));

    // Declined: the copy goes ahead.
    pc::key_push(ESC);
    input.keys = {{key('n'), {}}};
    EXPECT_EQ(copy(e), 0);
    EXPECT_EQ(dir.read("c/KEL/PROG.EXE"), "prog");
}

TEST_F(CopyTest, NoSourceNameEndsTheProgram) {
    // A program file on a diskette carries the name of its set's language.
    source_diskettes({"a1"});
    use_drives('A', 'C');
    set_pass(SET_PROGRAM, "fren");
    TestEntry e(1, std::nullopt, ".exe", {{"engl", "prog"}, {"germ", "progde"}});
    EXPECT_EQ(expect_fatal([&] { copy(e); }),
              fatal_line("The contents file is damaged (no src xlat, -2)."));
}

TEST_F(CopyTest, FailingFileOperationsEndTheProgram) {
    const struct {
        const char* what;
        pc::FaultOp op;
        int nth;
        std::uint16_t error;
        std::int16_t continuing;
        const char* dir;  // of the entry
        const char* printed;
    } cases[] = {
        {"date and time unreadable", pc::FaultOp::get_time, 1, pc::dos_error::INVALID_HANDLE, 0,
         nullptr, "A disk operation failed (getfdttm)."},
        {"a directory that cannot be made", pc::FaultOp::mkdir, 1, pc::dos_error::PATH_NOT_FOUND, 0,
         "sub", "A disk operation failed (mkdir)."},
        {"a write failing", pc::FaultOp::write, 1, pc::dos_error::ACCESS_DENIED, 0, nullptr,
         "A disk operation failed (write)."},
        // the last of the data may reach the disk only when the written file closes
        {"the written file failing at its close", pc::FaultOp::close, 1,
         pc::dos_error::ACCESS_DENIED, 0, nullptr, "A disk operation failed (write)."},
        {"a read failing", pc::FaultOp::read, 1, pc::dos_error::ACCESS_DENIED, 0, nullptr,
         "A disk operation failed (read)."},
        {"the end of the file to append to", pc::FaultOp::lseek, 1, pc::dos_error::INVALID_HANDLE,
         1, nullptr, "A disk operation failed (lseek)."},
        {"date and time not set", pc::FaultOp::set_time, 1, pc::dos_error::INVALID_HANDLE, 0,
         nullptr, "A disk operation failed (setfdttm)."},
        // The source, then the written file again (the destination is created).
        {"the written file not opened again", pc::FaultOp::open, 2, pc::dos_error::ACCESS_DENIED, 0,
         nullptr, "Cannot open the file C:\\KEL\\PROG.EXE."},
        // Only a file that is not there lies on another diskette; one that is
        // there and cannot be read would leave the copy cut short.
        {"the source refused", pc::FaultOp::open, 1, pc::dos_error::ACCESS_DENIED, 0, nullptr,
         "Cannot open the file A:\\KEL\\PROG.EXE."},
        {"the source drive not ready", pc::FaultOp::open, 1, pc::dos_error::NOT_READY, 1, nullptr,
         "Cannot open the file A:\\KEL\\PROG.EXE."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        source_diskettes({"a1"});
        dir.write(c.dir ? "a1/KEL/SUB/PROG.EXE" : "a1/KEL/PROG.EXE", "prog");
        dir.write("c/KEL/PROG.EXE", "old");
        use_drives('A', 'C');
        set_pass(SET_PROGRAM, "engl");
        TestEntry e(1, c.dir ? std::optional<std::string>(c.dir) : std::nullopt, ".exe",
                    {{"engl", "prog"}});
        pc::inject_fault(c.op, c.nth, c.error);
        EXPECT_EQ(expect_fatal([&] { copy(e, c.continuing); }), fatal_line(c.printed));
    }
}

}  // namespace
}  // namespace package_test
