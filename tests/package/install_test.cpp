// One installation pass: the set's diskettes asked for in turn, the contents
// read, what the destination needs selected and copied, files that go on
// from one source diskette to the next, and the ways a pass stops.
#include "package/install.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diskette_fixture.h"

namespace package_test {
namespace {

// Two different pairs, so a stamp check can tell which source file, or which part of a split file,
// a copy took its date from. Both times have even seconds because a DOS time stores seconds in
// steps of two; an odd value could not be read back unchanged.
constexpr std::uint16_t DATE1 = dos_date(1994, 3, 15), TIME1 = dos_time(10, 30, 20);
constexpr std::uint16_t DATE2 = dos_date(1995, 11, 2), TIME2 = dos_time(23, 58, 58);

// One file to be placed on a diskette directory. The path uses forward slashes and has no leading
// one, because disk() joins it to the directory name with "/".
struct File {
    std::string path;  // host path below the medium
    std::string bytes;
};

// The tests here share one order of work: build the media, map the drives, set source_slot and
// destination_slot, queue the keys, then call install_set. The keys must be queued first because
// the pass takes them while it runs. Afterwards the tests look at the screens recorded at the key
// waits, the progress lines and the host files.
class InstallSetTest : public PackageTest {
  protected:
    // A diskette directory with its label and files; returns its host path.
    std::string disk(const std::string& name, const std::string& label,
                     const std::vector<File>& files) {
        const std::string path = diskette(name, label);
        for (const File& f : files) dir.write(name + "/" + f.path, f.bytes);
        return path;
    }
    // How many of the screens seen at key waits show the text.
    int waits_showing(const std::string& text) const {
        // Counts screens, not occurrences: a screen showing the text twice adds one, while the
        // same request made at two waits adds two. Expecting 1 therefore also proves that a
        // diskette was not asked for again.
        int n = 0;
        for (const std::string& s : input.screens) n += shows(s, text) ? 1 : 0;
        return n;
    }
    // Returns the change of diskette as an action to attach to a queued key, so it happens in the
    // middle of a pass and not while the test is being prepared. The index counts from zero in the
    // list given to map_floppy: insert('A', 1) puts in the second diskette. The values are
    // captured by copy because the action runs after this function has returned.
    static std::function<void()> insert(char drive, std::size_t index) {
        return [drive, index] { ASSERT_TRUE(pc::insert_medium(drive, index)); };
    }
    // Compares whole lines, so a progress line that merely contains the text is not counted.
    int count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST_F(InstallSetTest, ProgramSetReplacesTheInstallationBeforeItsFirstFile) {
    dir.write("c/KEL/OLD.EXE", "old program");
    // The contents list names the files in lower case with forward slashes, while the files
    // themselves are upper case below KEL. The pass has to bring the two together, as the DOS
    // paths in the progress lines below show.
    pc::map_floppy('A', {disk("a1", "KELGERM_01#",
                              {{"CONTENTS", "1\tliesmich.txt\r\n1c\tdrv/kelhs2.sys\r\n"},
                               {"KEL/LIESMICH.TXT", "Lies mich"},
                               {"KEL/DRV/KELHS2.SYS", "driver"}})});
    // Stamping goes through the DOS path, so it has to come after drive A: is mapped.
    stamp("A:\\KEL\\LIESMICH.TXT", DATE1, TIME1);
    stamp("A:\\KEL\\DRV\\KELHS2.SYS", DATE2, TIME2);
    source_slot.letter = 'A';
    destination_slot.letter = 'C';
    // The diskette, then leave to change the start-up files.
    input.keys = {{ENTER, {}}, {key('y'), {}}};

    EXPECT_EQ(install_set(SET_PROGRAM, "germ", "germ"), 0);
    // No key left over means that both waits took place, the diskette request and the question
    // about the start-up files.
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(waits_showing("Insert diskette KELGERM 1 in drive A:"), 1);

    const std::vector<std::string> lines = progress_lines();
    // Gives the position of the first matching line, or lines.size() if there is none. A missing
    // line thus sorts after each one that was found.
    const auto at = [&lines](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // Asserted first, because a missing "Removing" line would get the position lines.size() and
    // the next comparison would then pass for the wrong reason.
    ASSERT_LT(at("Removing C:\\KEL"), static_cast<long>(lines.size()))
        << testing::PrintToString(lines);
    EXPECT_LT(at("Deleting C:\\KEL\\OLD.EXE"), at("Removing C:\\KEL"));
    EXPECT_LT(at("Removing C:\\KEL"), at("Copying C:\\KEL\\LIESMICH.TXT"));
    EXPECT_LT(at("Copying C:\\KEL\\LIESMICH.TXT"), at("Copying C:\\KEL\\DRV\\KELHS2.SYS"));
    // Closes the chain: each position above is below the next one, and this last one is a real
    // line, so none of the lines compared can be missing.
    EXPECT_LT(at("Copying C:\\KEL\\DRV\\KELHS2.SYS"), static_cast<long>(lines.size()));

    EXPECT_FALSE(dir.exists("c/KEL/OLD.EXE"));
    EXPECT_EQ(dir.read("c/KEL/LIESMICH.TXT"), "Lies mich");
    EXPECT_EQ(dir.read("c/KEL/DRV/KELHS2.SYS"), "driver");
    // A copy carries the date and time of its source file, not the moment of copying. Each file
    // has its own pair, so a stamp carried over from the other file would show.
    EXPECT_EQ(stamp_of("C:\\KEL\\LIESMICH.TXT"), std::make_pair(DATE1, TIME1));
    EXPECT_EQ(stamp_of("C:\\KEL\\DRV\\KELHS2.SYS"), std::make_pair(DATE2, TIME2));
    EXPECT_TRUE(shows(dir.read("c/AUTOEXEC.BAT"), "PATH C:\\KEL")) << dir.read("c/AUTOEXEC.BAT");
    EXPECT_TRUE(shows(dir.read("c/CONFIG.SYS"), "DEVICE=C:\\KEL\\DRV\\"))
        << dir.read("c/CONFIG.SYS");
}

TEST_F(InstallSetTest, SharedAndLanguageSetsAddToTheInstallation) {
    // The file path serves twice: below the diskette directory as the source, and behind "c/" as
    // the expected copy.
    const struct {
        std::int16_t kind;
        const char* label;
        const char* contents;
        const char* file;  // host path of the one file, on the diskette and below C:
    } cases[] = {
        {SET_SHARED, "KELSHAR_01#", "2c\tfonts/kelocr.fnt\r\n", "KEL/FONTS/KELOCR.FNT"},
        {SET_LANGUAGE, "LNGGERM_01#", "3\tgermmsg.txt\r\n", "KEL/GERMMSG.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // GoogleTest calls SetUp once for the whole test, so each round of the loop calls it again
        // before it builds its own files.
        SetUp();
        dir.write("c/KEL/KELREAD.EXE", "installed");
        dir.write("c/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        pc::map_floppy('A', {disk("a1", c.label, {{"CONTENTS", c.contents}, {c.file, "new"}})});
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        input.keys = {{ENTER, {}}};  // the diskette; nothing else is asked
        // Only the language set is asked for with ANY_LANGUAGE_SET; the shared set gets the same
        // code as the language.
        EXPECT_EQ(install_set(c.kind, "engl", c.kind == SET_LANGUAGE ? ANY_LANGUAGE_SET : "engl"),
                  0);
        EXPECT_EQ(input.screens.size(), 1u);
        EXPECT_EQ(dir.read(std::string("c/") + c.file), "new");
        // The older file has to survive: unlike the program set, these two kinds do not remove
        // C:\KEL first. The unchanged AUTOEXEC.BAT below shows that they leave the start-up file
        // alone too.
        EXPECT_EQ(dir.read("c/KEL/KELREAD.EXE"), "installed");
        EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), "PATH C:\\DOS\r\n");
    }
}

TEST_F(InstallSetTest, NothingToCopyCompletesWhenTheSetEnds) {
    const struct {
        const char* what;
        char source;                        // 'A' diskettes, 'C' the master directory
        std::vector<const char*> labels;    // of the source diskettes
        // The first request has question marks in place of the language, since no label has been
        // read yet. Once LNGGERM_01& has been seen, the next request names LNGGERM.
        std::vector<std::string> requests;  // shown, in order
    } cases[] = {
        {"master directory without the class", 'C', {}, {}},
        {"the last diskette of its set",
         'A',
         {"LNGGERM_01#"},
         {"Insert diskette LNG???? 1 in drive A:"}},
        // Nothing was copied that could go on: the remaining diskettes are
        // asked for until the set's last, under the name found on the first.
        {"a further diskette announced",
         'A',
         {"LNGGERM_01&", "LNGGERM_02#"},
         {"Insert diskette LNG???? 1 in drive A:", "Insert diskette LNGGERM 2 in drive A:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has entries of classes 1 and 2 only, while a language set takes class 3, so nothing is
        // selected in any of the cases.
        const char* contents = "1c\tkelread.exe\r\n2c\tfonts/kelocr.fnt\r\n";
        dir.write("c/MASTKEL/CONTENTS", contents);
        std::vector<std::string> media;
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            // g++ 12 at -O3 warns of an overlapping copy in "literal" + string that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            const std::string name = "a" + std::to_string(i + 1);
#pragma GCC diagnostic pop
            // Only the first diskette of a set carries CONTENTS; the later ones are recognized by
            // their labels.
            media.push_back(
                disk(name, c.labels[i],
                     i == 0 ? std::vector<File>{{"CONTENTS", contents}} : std::vector<File>{}));
        }
        // The master directory case has no diskettes, and drive A: then stays unmapped.
        if (!media.empty()) pc::map_floppy('A', media);
        pc::map_hdd('D', dir.sub("d"));
        source_slot.letter = static_cast<std::uint16_t>(c.source);
        destination_slot.letter = 'D';
        // Queues one ENTER for each expected request, and the answer to request i puts in diskette
        // i. A request too many would find no key here, and the screen count below would also
        // differ.
        for (std::size_t i = 0; i < c.requests.size(); ++i)
            input.keys.push_back({ENTER, insert('A', i)});
        EXPECT_EQ(install_set(SET_LANGUAGE, "engl", ANY_LANGUAGE_SET), 0);
        ASSERT_EQ(input.screens.size(), c.requests.size());
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            EXPECT_TRUE(shows(input.screens[i], c.requests[i])) << input.screens[i];
        }
        // With nothing to copy, not even the KEL directory is created on the destination.
        EXPECT_FALSE(dir.exists("d/KEL"));
        EXPECT_TRUE(progress_lines().empty());
    }
}

TEST_F(InstallSetTest, FixedDiskGetsOnlyWhatTheSourceJustListed) {
    // A German set first, then a French one: the German entry stays in the
    // class list, unmarked, and is not looked for on the French diskette.
    pc::map_floppy('A', {disk("a1", "LNGGERM_01#",
                              {{"CONTENTS", "3\tgermmsg.txt\r\n"}, {"KEL/GERMMSG.TXT", "de"}}),
                         disk("a2", "LNGFREN_01#",
                              {{"CONTENTS", "3\tfrenmsg.txt\r\n"}, {"KEL/FRENMSG.TXT", "fr"}})});
    source_slot.letter = 'A';
    destination_slot.letter = 'C';
    input.keys = {{ENTER, {}}};
    // Asserted, because the second pass is about the state this one leaves behind, namely set_tag
    // and the class lists.
    ASSERT_EQ(install_set(SET_LANGUAGE, "engl", ANY_LANGUAGE_SET), 0);
    EXPECT_STREQ(set_tag, "GERM");
    // With the installed copy gone, a German file found after the second pass could only have been
    // written by that pass.
    std::filesystem::remove(dir.path() + "/c/KEL/GERMMSG.TXT");

    input.keys = {{ENTER, insert('A', 1)}};
    EXPECT_EQ(install_set(SET_LANGUAGE, "engl", ANY_LANGUAGE_SET), 0);
    EXPECT_STREQ(set_tag, "FREN");
    EXPECT_EQ(dir.read("c/KEL/FRENMSG.TXT"), "fr");
    EXPECT_FALSE(dir.exists("c/KEL/GERMMSG.TXT"));
    // The class lists outlive a pass and are indexed by class number. The first name is still the
    // German one, and its list has mark 0, so the entry was kept but not selected for the French
    // diskette.
    ASSERT_NE(class_lists[3], nullptr);
    EXPECT_EQ(class_lists[3]->names->name, "germmsg");
    EXPECT_EQ(class_lists[3]->mark, 0);
}

TEST_F(InstallSetTest, MasterLanguageSetHoldsOnlyThatLanguage) {
    dir.write("c/MASTKEL/CONTENTS",
              "1c\tkelread.exe\r\n3\tgermmsg.txt\r\n3\tenglmsg.txt\r\n3\tGermHelp.txt\r\n3\tdict/"
              "germdict.dat\r\n");
    // On the master directory the language files lie below a directory named after the language,
    // here GERM, while class 1 files lie below COMMON. On the diskette both levels are gone and
    // the files go directly below KEL.
    dir.write("c/MASTKEL/GERM/GERMMSG.TXT", "Meldungen");
    dir.write("c/MASTKEL/GERM/GERMHELP.TXT", "Hilfe");
    dir.write("c/MASTKEL/GERM/DICT/GERMDICT.DAT", "Woerter");
    // Neither of these belongs on the new diskettes; they would be copied if selected.
    dir.write("c/MASTKEL/GERM/ENGLMSG.TXT", "messages");
    dir.write("c/MASTKEL/COMMON/KELREAD.EXE", "reader");
    // The new diskette still holds an old set.
    pc::map_floppy('A', {disk("a1", "OLDSET", {{"OLD.TXT", "old"}, {"KEL/OLD.SYS", "old"}})});
    source_slot.letter = 'C';
    destination_slot.letter = 'A';
    input.keys = {{ENTER, {}}};

    EXPECT_EQ(install_set(SET_LANGUAGE, "germ", "germ"), 0);
    EXPECT_EQ(waits_showing("Insert diskette LNGGERM 1 in drive A:"), 1);
    EXPECT_EQ(label_of("a1"), "LNGGERM_01#");
    // The new contents list is written from the selected entries, not copied. Of the five entries
    // three remain: the match on "germ" ignores case, as GermHelp shows, and looks at the file
    // name behind the directory, as dict/germdict.dat shows. The spelling is kept, but the slash
    // becomes a backslash.
    EXPECT_EQ(dir.read("a1/CONTENTS"),
              "3\tgermmsg.txt\r\n3\tGermHelp.txt\r\n3\tdict\\germdict.dat\r\n");
    EXPECT_EQ(dir.read("a1/KEL/GERMMSG.TXT"), "Meldungen");
    EXPECT_EQ(dir.read("a1/KEL/GERMHELP.TXT"), "Hilfe");
    EXPECT_EQ(dir.read("a1/KEL/DICT/GERMDICT.DAT"), "Woerter");
    EXPECT_FALSE(dir.exists("a1/KEL/ENGLMSG.TXT"));
    EXPECT_FALSE(dir.exists("a1/KEL/KELREAD.EXE"));
    // The old set is wiped from the diskette before the new one is written, in the root directory
    // as well as below KEL.
    EXPECT_FALSE(dir.exists("a1/OLD.TXT"));
    EXPECT_FALSE(dir.exists("a1/KEL/OLD.SYS"));
}

TEST_F(InstallSetTest, DisketteSetCopiedOntoNewDiskettes) {
    // The list includes a "+" line that names no file to copy. It still has to arrive on the new
    // diskette, since the contents are compared byte for byte below.
    const std::string contents = "2c\tfonts\\kelocr.fnt\r\n+\tgerm:kelschr\r\n";
    pc::map_floppy('A', {disk("a1", "KELSHAR_01#",
                              {{"CONTENTS", contents}, {"KEL/FONTS/KELOCR.FNT", "font"}})});
    pc::map_floppy('B', {dir.sub("b1")});
    source_slot.letter = 'A';
    destination_slot.letter = 'B';
    input.keys = {{ENTER, {}}, {ENTER, {}}};
    EXPECT_EQ(install_set(SET_SHARED, "germ", "germ"), 0);
    // The request calls the diskette KELGERM 2 although its label is KELSHAR_01#: the shared set
    // is numbered on from the program diskette. The copy gets the label of its own set again.
    EXPECT_EQ(waits_showing("Insert diskette KELGERM 2 in drive A:"), 1);
    EXPECT_EQ(waits_showing("Insert diskette KELGERM 2 in drive B:"), 1);
    EXPECT_EQ(label_of("b1"), "KELSHAR_01#");
    EXPECT_EQ(dir.read("b1/CONTENTS"), contents);
    EXPECT_EQ(dir.read("b1/KEL/FONTS/KELOCR.FNT"), "font");
}

TEST_F(InstallSetTest, FilesGoOnFromTheNextSourceDiskette) {
    // Three thousand bytes divided into 1000 and 2000. The unequal parts make a lost, repeated or
    // swapped part visible when the joined file is compared with the whole.
    const std::string big = pattern_bytes(3000), head = big.substr(0, 1000),
                      tail = big.substr(1000);
    const struct {
        const char* what;
        const char* contents;
        std::vector<File> first, second;
        bool split;
    } cases[] = {
        {"the first of two files split",
         "2\tbig.dat\r\n2\tsmall.txt\r\n",
         {{"KEL/BIG.DAT", head}},
         {{"KEL/BIG.DAT", tail}, {"KEL/SMALL.TXT", "small"}},
         true},
        {"no file split",
         "2\tbig.dat\r\n2\tsmall.txt\r\n",
         {{"KEL/BIG.DAT", big}},
         {{"KEL/SMALL.TXT", "small"}},
         false},
        {"the last file split",
         "2\tsmall.txt\r\n2\tbig.dat\r\n",
         {{"KEL/SMALL.TXT", "small"}, {"KEL/BIG.DAT", head}},
         {{"KEL/BIG.DAT", tail}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<File> first = c.first;
        first.push_back({"CONTENTS", c.contents});
        // The last character of the label steers the pass: "&" means that another diskette
        // follows, "#" marks the last one of the set.
        pc::map_floppy('A',
                       {disk("a1", "KELSHAR_01&", first), disk("a2", "KELSHAR_02#", c.second)});
        stamp("A:\\KEL\\BIG.DAT", DATE1, TIME1);
        // A stamp reaches only the diskette now in the drive, so the second is put in for its part
        // and the first put back, because the pass starts with that one. Without a split the
        // second diskette has no BIG.DAT to stamp.
        if (c.split) {
            pc::insert_medium('A', 1);
            stamp("A:\\KEL\\BIG.DAT", DATE2, TIME2);
            pc::insert_medium('A', 0);
        }
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        input.keys = {{ENTER, {}}, {ENTER, insert('A', 1)}};

        EXPECT_EQ(install_set(SET_SHARED, "engl", "engl"), 0);
        EXPECT_TRUE(input.keys.empty());
        // The shared set is handed out as the program diskette's followers.
        EXPECT_EQ(waits_showing("Insert diskette KELENGL 2 in drive A:"), 1);
        EXPECT_EQ(waits_showing("Insert diskette KELENGL 3 in drive A:"), 1);
        // The second part has to be appended to what the first diskette delivered; creating the
        // file anew would leave only the 2000 bytes of the tail.
        EXPECT_EQ(dir.read("c/KEL/BIG.DAT"), big);
        EXPECT_EQ(dir.read("c/KEL/SMALL.TXT"), "small");
        // The whole file has the date and time of its last part.
        EXPECT_EQ(stamp_of("C:\\KEL\\BIG.DAT"),
                  c.split ? std::make_pair(DATE2, TIME2) : std::make_pair(DATE1, TIME1));
        const std::vector<std::string> lines = progress_lines();
        // A file that goes on from the next diskette is announced once, not once for each part.
        EXPECT_EQ(count(lines, "Copying C:\\KEL\\BIG.DAT"), 1) << testing::PrintToString(lines);
        EXPECT_EQ(count(lines, "Copying C:\\KEL\\SMALL.TXT"), 1) << testing::PrintToString(lines);
    }
}

TEST_F(InstallSetTest, FileMissingWhereItMustBeEndsTheProgram) {
    const struct {
        const char* what;
        const char* contents;
        const char* first_label;
        std::vector<File> first, second;
        // Which file is named depends on where the pass stood. In the third case SMALL.TXT is
        // sought on the second diskette after it was not found on the first. In the fourth the
        // list is used up but the label promises another diskette, so BIG.DAT is expected to go on
        // there.
        const char* missing;  // the source path in the fatal line
        // Separates the cases by how far the pass got: a missing first entry, or a "#" label, ends
        // the program without asking for a second diskette.
        std::size_t requests;
    } cases[] = {
        {"the first entry is not on the first diskette",
         "2\tbig.dat\r\n",
         "KELSHAR_01&",
         {},
         {},
         "A:\\KEL\\BIG.DAT",
         1},
        {"an entry is not on the last diskette",
         "2\tbig.dat\r\n2\tsmall.txt\r\n",
         "KELSHAR_01#",
         {{"KEL/BIG.DAT", "big"}},
         {},
         "A:\\KEL\\SMALL.TXT",
         1},
        {"the entry missing on the first diskette is not on the second",
         "2\tbig.dat\r\n2\tsmall.txt\r\n",
         "KELSHAR_01&",
         {{"KEL/BIG.DAT", "big"}},
         {{"KEL/OTHER.TXT", "other"}},
         "A:\\KEL\\SMALL.TXT",
         2},
        {"the list ends before the set and the last file does not go on",
         "2\tbig.dat\r\n",
         "KELSHAR_01&",
         {{"KEL/BIG.DAT", "big"}},
         {},
         "A:\\KEL\\BIG.DAT",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<File> first = c.first;
        first.push_back({"CONTENTS", c.contents});
        pc::map_floppy('A',
                       {disk("a1", c.first_label, first), disk("a2", "KELSHAR_02#", c.second)});
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        // The second key stays unused where only one diskette is asked for, so the screens are
        // counted here and the key queue is not checked.
        input.keys = {{ENTER, {}}, {ENTER, insert('A', 1)}};
        const std::string out = expect_fatal([] { install_set(SET_SHARED, "engl", "engl"); });
        EXPECT_EQ(out, fatal_line(std::string("Cannot open the file ") + c.missing + "."));
        EXPECT_EQ(input.screens.size(), c.requests);
    }
}

TEST_F(InstallSetTest, CancelStopsThePassAndKeepsWhatWasCopied) {
    const std::string big = pattern_bytes(2000);
    const struct {
        const char* what;
        // In the second case ESC is put into the key buffer while the first diskette is being
        // confirmed, so it is found before BIG.DAT is copied. In each case the "y" confirms the
        // question about stopping.
        std::vector<Step> steps;
        const char* big_installed;  // "": absent
    } cases[] = {
        {"at the first diskette", {{ESC, {}}, {key('y'), {}}}, ""},
        {"between two files", {{ENTER, [] { pc::key_push(ESC); }}, {key('y'), {}}}, ""},
        {"at the second diskette", {{ENTER, {}}, {ESC, {}}, {key('y'), {}}}, "head"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        pc::map_floppy(
            'A',
            {disk("a1", "KELSHAR_01&",
                  {{"CONTENTS", "2\tbig.dat\r\n2\tsmall.txt\r\n"}, {"KEL/BIG.DAT", "head"}}),
             disk("a2", "KELSHAR_02#", {{"KEL/BIG.DAT", "tail"}, {"KEL/SMALL.TXT", "small"}})});
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        input.keys.assign(c.steps.begin(), c.steps.end());
        // A cancelled pass returns 1 to its caller; it does not end the program as a missing file
        // does.
        EXPECT_EQ(install_set(SET_SHARED, "engl", "engl"), 1);
        EXPECT_TRUE(input.keys.empty());
        // After a stop at the second diskette the first part of BIG.DAT stays as it was copied,
        // "head" without "tail"; it is not removed as incomplete.
        EXPECT_EQ(dir.read("c/KEL/BIG.DAT"), c.big_installed);
        EXPECT_FALSE(dir.exists("c/KEL/SMALL.TXT"));
    }
}

TEST_F(InstallSetTest, OneDisketteDriveAsSourceAndDestinationIsRefused) {
    // The new set would be wiped onto the diskette it is read from.
    pc::map_floppy('A',
                   {disk("a1", "KELENGL_01#",
                         {{"CONTENTS", "1\tkelread.exe\r\n"}, {"KEL/KELREAD.EXE", "reader"}})});
    source_slot.letter = 'A';
    destination_slot.letter = 'A';
    // The only key answers the message; the pass returns before it asks for a diskette.
    input.keys = {{ENTER, {}}};
    EXPECT_EQ(install_set(SET_PROGRAM, "engl", "engl"), 1);
    EXPECT_TRUE(input.keys.empty());
    ASSERT_EQ(input.screens.size(), 1u);
    EXPECT_TRUE(
        shows(input.screens[0], "Drive A: does not exist or is not of the kind needed here."))
        << input.screens[0];
    // The files, the contents list and the label are all compared, because preparing a destination
    // diskette would change each of them.
    EXPECT_EQ(dir.read("a1/KEL/KELREAD.EXE"), "reader");
    EXPECT_EQ(dir.read("a1/CONTENTS"), "1\tkelread.exe\r\n");
    EXPECT_EQ(label_of("a1"), "KELENGL_01#");
}

TEST_F(InstallSetTest, PassOutsideItsLimitsEndsTheProgram) {
    // The kinds 0 and 4 lie just outside the accepted 1 to 3. The two ten-letter names are refused
    // as language and as set in turn, each with the other argument valid, so each argument is
    // shown to have its own check.
    const struct {
        std::int16_t kind;
        const char* language;
        const char* set;
        const char* text;
    } cases[] = {
        {0, "engl", "engl", "The contents file is damaged (bad class, -2)."},
        {4, "engl", "engl", "The contents file is damaged (bad class, -2)."},
        {SET_PROGRAM, "englishmen", "engl", "The installer data file INSTKEL.DAT is damaged."},
        {SET_LANGUAGE, "engl", "germanfolk", "The installer data file INSTKEL.DAT is damaged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language + std::string("/") + c.set + " " + std::to_string(c.kind));
        SetUp();
        pc::map_floppy('A', {disk("a1", "KELENGL_01#", {{"CONTENTS", "1\tx.txt\r\n"}})});
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
        const std::string out = expect_fatal([&c] { install_set(c.kind, c.language, c.set); });
        EXPECT_EQ(out, fatal_line(c.text));
        EXPECT_TRUE(input.screens.empty());  // refused before anything was asked
    }
}

}  // namespace
}  // namespace package_test
