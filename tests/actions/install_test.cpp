// The installation actions as the main menu runs them: the drive check
// first, the three sets of a program installation in order, languages added
// to an installation, and the master menu with its language field.
#include "actions/install.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../package/diskette_fixture.h"
#include "datafile/messages.h"
#include "package/install.h"

namespace package_test {
namespace {

using testing_support::SPACE;

// Looked for as part of a recorded screen. The tests also use its absence as proof that an
// installation did not run to its end.
const std::string NOTICE = "The installation is complete.";
const std::string PROGRESS_TITLE = "Installing";

struct File {
    // Joined to the diskette's directory name by disk(), so it is relative and uses forward
    // slashes.
    std::string path;  // host path below the medium
    std::string bytes;
};

// The main menu open, as the actions find it; A: holds diskettes, C: the
// fixed disk with the data file.
class InstallActionTest : public PackageTest {
  protected:
    // gtest calls this once before a test. Tests that loop over cases call it again at the top of
    // each round, so it must also work on a fixture that has already been used.
    void SetUp() override {
        PackageTest::SetUp();
        progress_close();
        build_product_tags();  // as the start-up does
        // Installing goes from A: to C:. The master menu test turns the two letters round.
        source_slot.letter = 'A';
        destination_slot.letter = 'C';
    }

    // Makes the medium first and then writes the files below the same name. What comes back is the
    // host path, in the form pc::map_floppy takes.
    std::string disk(const std::string& name, const std::string& label,
                     const std::vector<File>& files) {
        const std::string path = diskette(name, label);
        for (const File& f : files) dir.write(name + "/" + f.path, f.bytes);
        return path;
    }
    // A: with a program, a shared and a language diskette for engl, the first inserted.
    void distribution() {
        // The order matters: insert(1) and insert(2) in the tests mean the shared and the language
        // diskette by their position here. CONTENTS gives the file names in lower case and
        // relative to KEL, while the files themselves lie in upper case below KEL.
        pc::map_floppy('A',
                       {disk("prog", "KELENGL_01#",
                             {{"CONTENTS", "1\tkelread.exe\r\n"}, {"KEL/KELREAD.EXE", "reader"}}),
                        disk("shar", "KELSHAR_01#",
                             {{"CONTENTS", "2c\tkelocr.fnt\r\n"}, {"KEL/KELOCR.FNT", "font"}}),
                        disk("lang", "LNGENGL_01#",
                             {{"CONTENTS", "3\tenglmsg.txt\r\n"}, {"KEL/ENGLMSG.TXT", "msg"}})});
    }
    // Makes the action that goes with a scripted key, so that the diskette is changed in the same
    // step that answers the prompt. The index is captured by value because the action runs after
    // this function has returned. The lambda returns nothing, as ASSERT_TRUE requires.
    static std::function<void()> insert(std::size_t index) {
        return [index] { ASSERT_TRUE(pc::insert_medium('A', index)); };
    }
    // Looks through the screens recorded at the key waits. A false result says that the text was
    // not up at a wait; it says nothing of what was drawn and wiped between two waits.
    bool any_wait_shows(const std::string& text) const {
        for (const std::string& s : input.screens) {
            if (shows(s, text)) return true;
        }
        return false;
    }
    // The menu row holding `label`, trailing frame and blanks cut.
    static std::string row_with(const std::string& screen, const std::string& label) {
        // An absent label gives an empty row, so a check with ends_with for a tag such as "germ"
        // fails instead of matching by chance.
        const std::size_t at = screen.find(label);
        if (at == std::string::npos) return "";
        const std::size_t end = screen.find('\n', at);
        // If no line end follows, `end` is npos and the length is larger than what is left; substr
        // then stops at the end of the screen.
        std::string row = screen.substr(at, end - at);
        // The row is cut at the first double vertical frame character after the label. With the
        // blanks cut too, "Language of the set  germ  " and its frame end in "germ", which is what
        // the callers compare.
        const std::size_t frame = row.find("\u2551");
        if (frame != std::string::npos) row.erase(frame);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        return row;
    }
};

// The same script runs onto an empty disk and over an existing KEL directory. The second round has
// one more question at the front, which moves every later screen by one.
TEST_F(InstallActionTest, ProgramInstallationRunsTheThreeSetsThenNotifies) {
    for (bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over an installation" : "onto an empty disk");
        SetUp();
        // The file makes the KEL directory exist, which brings up the question. Its absence at the
        // end shows that the old contents were cleared out and not just written over.
        if (replacing) dir.write("c/KEL/OLD.EXE", "old");
        distribution();
        // Has to be queued first, because the drive check asks before the first diskette prompt.
        if (replacing) input.keys.push_back({key('y'), {}});
        input.keys.push_back({ENTER, {}});         // KELENGL 1
        input.keys.push_back({key('y'), {}});      // the start-up files may change
        input.keys.push_back({ENTER, insert(1)});  // KELENGL 2: the shared set
        input.keys.push_back({ENTER, insert(2)});  // LNGENGL 1
        input.keys.push_back({ENTER, {}});         // the notice
        install_program();
        // A key left over would mean that one of the expected prompts did not come.
        EXPECT_TRUE(input.keys.empty());

        const std::vector<std::string>& s = input.screens;
        // Five waits are three diskette prompts, the question about the start-up files and the
        // notice; the replace question makes six. This is an ASSERT because the lines below index
        // into the list.
        ASSERT_EQ(s.size(), replacing ? 6u : 5u);
        const std::size_t first = replacing ? 1 : 0;
        EXPECT_TRUE(shows(s[first], "Insert diskette KELENGL 1 in drive A:"));
        EXPECT_TRUE(shows(s[first + 1], "May the installer change AUTOEXEC.BAT and CONFIG.SYS?"));
        EXPECT_TRUE(shows(s[first + 2], "Insert diskette KELENGL 2 in drive A:"));
        EXPECT_TRUE(shows(s[first + 3], "Insert diskette LNGENGL 1 in drive A:"));
        EXPECT_TRUE(shows(s.back(), NOTICE));
        // The notice stands over the progress window while that is still open. The window has to
        // be closed, and its title gone from the screen, only once the action has returned.
        EXPECT_TRUE(shows(s.back(), PROGRESS_TITLE));
        EXPECT_FALSE(progress_window.open);
        EXPECT_FALSE(shows(frontend::screen_text(pc::video()), PROGRESS_TITLE));

        EXPECT_FALSE(dir.exists("c/KEL/OLD.EXE"));
        EXPECT_EQ(dir.read("c/KEL/KELREAD.EXE"), "reader");
        EXPECT_EQ(dir.read("c/KEL/KELOCR.FNT"), "font");
        EXPECT_EQ(dir.read("c/KEL/ENGLMSG.TXT"), "msg");
    }
}

// Esc at a diskette prompt, confirmed with y, must end the whole installation and not just the
// current set. Files of a set that was already finished stay on the disk.
TEST_F(InstallActionTest, SetThatStopsEndsTheInstallationWithoutNotice) {
    const struct {
        const char* what;
        std::vector<Step> steps;
        // Also tells whether the prompt for KELENGL 2 is reached, since that comes only after the
        // program set is done.
        bool program_set_installed;
    } cases[] = {
        {"program set cancelled", {{ESC, {}}, {key('y'), {}}}, false},
        {"shared set cancelled",
         {{ENTER, {}}, {key('y'), {}}, {ESC, insert(1)}, {key('y'), {}}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        distribution();
        input.keys.assign(c.steps.begin(), c.steps.end());
        install_program();
        EXPECT_TRUE(input.keys.empty());
        EXPECT_FALSE(any_wait_shows(NOTICE));
        // The language set comes last, so its prompt must be missing whichever of the two earlier
        // sets was cancelled.
        EXPECT_FALSE(any_wait_shows("Insert diskette LNGENGL 1"));
        EXPECT_EQ(any_wait_shows("Insert diskette KELENGL 2"), c.program_set_installed);
        EXPECT_FALSE(progress_window.open);
        EXPECT_EQ(dir.exists("c/KEL/KELREAD.EXE"), c.program_set_installed);
        EXPECT_FALSE(dir.exists("c/KEL/KELOCR.FNT"));
    }
}

// Refusing the replacement, or adding languages where nothing is installed, must end the action at
// its first box: no progress window, no diskette prompt and no change on C:.
TEST_F(InstallActionTest, DriveCheckComesBeforeAnything) {
    const struct {
        const char* what;
        void (*action)();
        bool installation;
        // The one key that answers the box. In the first case Enter takes the preselected NO, so a
        // careless Enter does not replace an installation.
        std::uint16_t answer;
        const char* box;
    } cases[] = {
        {"program over an installation: NO preselected", install_program, true, ENTER,
         "Drive C: already holds an installation. Replace it?"},
        {"program over an installation: Esc", install_program, true, ESC,
         "Drive C: already holds an installation. Replace it?"},
        {"languages without an installation", install_languages, false, ENTER,
         "Drive C: holds no installation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.installation) dir.write("c/KEL/OLD.EXE", "old");
        distribution();
        input.keys = {{c.answer, {}}};
        c.action();
        // One screen means that the action returned straight after the box, although a full
        // distribution was ready in A:.
        ASSERT_EQ(input.screens.size(), 1u);
        EXPECT_TRUE(shows(input.screens[0], c.box)) << input.screens[0];
        EXPECT_FALSE(shows(input.screens[0], PROGRESS_TITLE));
        // In the last case OLD.EXE was not written, and the expected text for the absent file is
        // empty.
        EXPECT_EQ(dir.read("c/KEL/OLD.EXE"), c.installation ? "old" : "");
        EXPECT_FALSE(dir.exists("c/KEL/KELREAD.EXE"));
        EXPECT_FALSE(dir.exists("c/AUTOEXEC.BAT"));
    }
}

// Languages go into an existing installation from whatever language diskette is in the drive, and
// the rest of the installation is left as it was.
TEST_F(InstallActionTest, LanguageAddedFromAnyLanguageSet) {
    // The text differs from what a reader file would hold elsewhere in these tests, so the check
    // at the end can tell an untouched file from a copied one.
    dir.write("c/KEL/KELREAD.EXE", "installed");
    dir.write("c/AUTOEXEC.BAT", "PATH C:\\KEL\r\n");
    pc::map_floppy('A', {disk("prog", "KELENGL_01#", {{"CONTENTS", "1\tkelread.exe\r\n"}}),
                         disk("germ", "LNGGERM_01#",
                              {{"CONTENTS", "3\tgermmsg.txt\r\n3\tdict/germdict.dat\r\n"},
                               {"KEL/GERMMSG.TXT", "Meldungen"},
                               {"KEL/DICT/GERMDICT.DAT", "Woerter"}})});
    // The program diskette is not a language diskette: asked again.
    input.keys = {{ENTER, {}}, {ENTER, insert(1)}, {ENTER, {}}};
    install_languages();
    EXPECT_TRUE(input.keys.empty());
    // Two prompts and the notice. There is no wait for a question about the start-up files, which
    // a language set leaves alone.
    ASSERT_EQ(input.screens.size(), 3u);
    // The question marks stand where a language tag would be: no language is chosen beforehand,
    // and the diskette labelled LNGGERM_01# is accepted.
    EXPECT_TRUE(shows(input.screens[0], "Insert diskette LNG???? 1 in drive A:"));
    EXPECT_TRUE(shows(input.screens[1], "Insert diskette LNG???? 1 in drive A:"));
    EXPECT_TRUE(shows(input.screens[2], NOTICE));
    EXPECT_FALSE(progress_window.open);
    EXPECT_EQ(dir.read("c/KEL/GERMMSG.TXT"), "Meldungen");
    // The entry "dict/germdict.dat" names a subdirectory that C: did not have, so the copying has
    // to create it.
    EXPECT_EQ(dir.read("c/KEL/DICT/GERMDICT.DAT"), "Woerter");
    EXPECT_EQ(dir.read("c/KEL/KELREAD.EXE"), "installed");
    EXPECT_EQ(dir.read("c/AUTOEXEC.BAT"), "PATH C:\\KEL\r\n");
}

// Drives the field through the real menu loop: Enter starts the edit, the keys of the case follow,
// and a last Esc leaves the menu. In the wrapping case the tag goes from 1 (germ) to 2 (fren) and
// on to 0 (engl), where Enter keeps it.
TEST_F(InstallActionTest, LanguageFieldStepsThroughTheProductTags) {
    const struct {
        const char* what;
        const char* tags;  // PTAGLIST
        // An index into the tags of this case, as is `result`.
        std::int16_t start;
        std::vector<std::uint16_t> keys;
        std::int16_t result;
        // One entry for each key of the case, because the screen is recorded before the key is
        // taken; the first entry is therefore the starting tag.
        std::vector<std::string> shown;  // the field at each wait
    } cases[] = {
        {"Space steps on", "engl germ fren", 0, {SPACE, ENTER}, 1, {"engl", "germ"}},
        {"wraps from the last to the first",
         "engl germ fren",
         1,
         {SPACE, SPACE, ENTER},
         0,
         {"germ", "fren", "engl"}},
        {"Esc puts the old tag back",
         "engl germ fren",
         0,
         {SPACE, SPACE, ESC},
         0,
         {"engl", "germ", "fren"}},
        {"other keys are ignored",
         "engl germ fren",
         0,
         {key('x'), key('2'), ENTER},
         0,
         {"engl", "engl", "engl"}},
        {"a single tag stays", "engl", 0, {SPACE, ENTER}, 0, {"engl", "engl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // SetUp has already built the tags from the earlier text, so they are built again after
        // the message is replaced. The current tag is set after that, as an index into the new
        // list.
        read_message("PTAGLIST", c.tags);
        build_product_tags();
        current_product_tag = c.start;
        menu_open("MASTER", "LANGUAGE", language_field_edit, language_field_draw);
        // Enter on the field edits it; after the edit, Esc leaves the menu.
        input.keys.push_back({ENTER, {}});
        for (std::uint16_t k : c.keys) input.keys.push_back({k, {}});
        input.keys.push_back({ESC, {}});
        // Esc leaves the menu with -1. An Esc inside the edit must not get this far, or the last
        // scripted key would be left over and a screen would be missing.
        EXPECT_EQ(menu_run(), -1);
        EXPECT_EQ(current_product_tag, c.result);
        // Two more than the edit's own waits: the menu before the field is entered and the menu
        // after it is left. That is why the loop reads screen i + 1.
        ASSERT_EQ(input.screens.size(), c.shown.size() + 2);
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const std::string& screen = input.screens[i + 1];
            EXPECT_TRUE(row_with(screen, "Language of the set").ends_with(c.shown[i])) << screen;
            EXPECT_TRUE(shows(screen, "Press Space for the next choice,")) << screen;
        }
        EXPECT_TRUE(row_with(input.screens.back(), "Language of the set")
                        .ends_with(product_tags[static_cast<std::size_t>(c.result)]))
            << input.screens.back();
        // The hint belongs to the edit and must go when the edit ends, whether by Enter or by Esc.
        EXPECT_FALSE(shows(input.screens.back(), "Press Space for the next choice,"));
        // Every round opens its own menu, so it is closed before the next round sets up again.
        menu_close();
    }
}

// Goes through the master menu once with a language set made and a program set cancelled, then
// opens it again to see that the chosen language was kept.
TEST_F(InstallActionTest, MasterMenuMakesTheChosenSet) {
    // One list covers all the sets. The entry marked c has its file below COMMON, the others below
    // the directory of their language.
    dir.write("c/MASTKEL/CONTENTS", "1c\tkelread.exe\r\n3\tenglmsg.txt\r\n3\tgermmsg.txt\r\n");
    dir.write("c/MASTKEL/COMMON/KELREAD.EXE", "reader");
    dir.write("c/MASTKEL/ENGL/ENGLMSG.TXT", "messages");
    dir.write("c/MASTKEL/GERM/GERMMSG.TXT", "Meldungen");
    source_slot.letter = 'C';
    destination_slot.letter = 'A';
    pc::map_floppy('A', {dir.sub("a1")});
    std::vector<std::string> made;
    // Puts a fresh diskette in A: and keeps its host path, so that the test can look into it
    // afterwards.
    const auto new_diskette = [&made] { made.push_back(pc::insert_new_medium('A')); };
    // Kept to check that the master menu gives way to the same main menu when it is left.
    const MenuState* main_menu = current_menu;

    // German chosen, its language set made; a cancelled program set; then Esc.
    input.keys = {{key('1'), {}}, {SPACE, {}},         {ENTER, {}},    {key('4'), {}}, {ENTER, {}},
                  {key('2'), {}}, {ESC, new_diskette}, {key('y'), {}}, {ESC, {}}};
    run_master_menu();
    EXPECT_TRUE(input.keys.empty());
    EXPECT_EQ(current_menu, main_menu);
    EXPECT_FALSE(progress_window.open);
    EXPECT_EQ(current_product_tag, 1);
    // Screen n is what stood when key n was taken, counted from 0. Key 3 chose the language set,
    // so its prompt is screen 4; key 5 chose the program set, so its prompt is screen 6.
    EXPECT_TRUE(shows(input.screens[4], "Insert diskette LNGGERM 1 in drive A:"));
    EXPECT_TRUE(shows(input.screens[6], "Insert diskette KELGERM 1 in drive A:"));
    EXPECT_FALSE(any_wait_shows(NOTICE));
    EXPECT_EQ(label_of("a1"), "LNGGERM_01#");
    // Only the German line of the master list is carried over; the program and English entries do
    // not belong to this set.
    EXPECT_EQ(dir.read("a1/CONTENTS"), "3\tgermmsg.txt\r\n");
    EXPECT_EQ(dir.read("a1/KEL/GERMMSG.TXT"), "Meldungen");
    ASSERT_EQ(made.size(), 1u);
    // The program set was cancelled at its prompt, so the diskette put in with that key must not
    // have been written to.
    EXPECT_TRUE(std::filesystem::is_empty(made[0]));

    // The menu opens again on the language last chosen; Esc leaves at once.
    input.screens.clear();
    // No language is chosen in this second run; the tag seen on the screen comes from the first.
    input.keys = {{ESC, {}}};
    run_master_menu();
    ASSERT_EQ(input.screens.size(), 1u);
    EXPECT_TRUE(row_with(input.screens[0], "Language of the set").ends_with("germ"))
        << input.screens[0];
    EXPECT_EQ(current_menu, main_menu);
}

}  // namespace
}  // namespace package_test
