/*
 * Runs whole sessions and checks what the host sees of them: exit status, screen file, standard
 * output and error messages. run() writes the script to a file and hands it to run_session with
 * echo_program, which draws through INT 10h, prints through crt::printf and reads through INT 16h,
 * so that each path can be told from the others. Machine, BIOS and C runtime are global and are
 * reset around each test.
 */
#include "pc/frontend/session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "../../support/bios_calls.h"
#include "../../support/temp_dir.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/kernel/kernel.h"

namespace {

using testing_support::call_int10;

// Function 09h writes a character without moving the cursor, so 02h sets the position before each
// one, row in the high byte and column in the low.
void show(int row, int col, const char* text) {
    for (int i = 0; text[i]; ++i) {
        call_int10(0x0200, 0, 0, static_cast<std::uint16_t>(row << 8 | (col + i)));
        call_int10(static_cast<std::uint16_t>(0x0900 | static_cast<unsigned char>(text[i])), 0x0007,
                   1);
    }
}

std::uint16_t read_key() {
    pc::Regs r;
    r.set_ah(0x00);
    pc::int16(r);
    return r.ax;
}

// A small program: shows its arguments, prints, then echoes keys until Esc.
int echo_program(int argc, char* argv[]) {
    // Setting mode 3 clears the screen, so it comes before the arguments are drawn.
    call_int10(0x0003);
    for (int i = 0; i < argc; ++i) show(i, 0, argv[i]);
    crt::printf("started %d\n", argc);
    // The loop has no end of its own: Esc returns 0, q exits with 1, and a read past the script's
    // end throws. Each key takes a row from 10 on, so a script can show 15 before the screen is
    // full.
    for (int row = 10;; ++row) {
        const std::uint16_t key = read_key();
        if (key == 0x011B) return 0;
        if ((key & 0xFF) == 'q') crt::exit(1);
        const char text[2] = {static_cast<char>(key & 0xFF), 0};
        show(row, 0, text);
    }
}

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        pc::machine_reset();
        pc::bios_reset();
        crt::reset();
        pc::map_floppy('A', {tmp.sub("disk1")});
    }
    void TearDown() override {
        pc::bios_reset();
        pc::machine_reset();
        crt::reset();
    }
    // The streams belong to the fixture and are not emptied here, so a second run in one test
    // would add to the first one's output.
    int run(const std::string& script, std::vector<std::string> argv = {"A:\\INSTALL.EXE"}) {
        tmp.write("keys", script);
        frontend::SessionOptions o;
        o.keys_file = tmp.path() + "/keys";
        o.screen_file = tmp.path() + "/screen";
        o.argv = std::move(argv);
        return frontend::run_session(o, echo_program, out, err);
    }
    testing_support::TempDir tmp;
    std::ostringstream out, err;
};

TEST_F(Session, NormalEndWritesScreenAndStandardOutput) {
    EXPECT_EQ(run("\"hi\" Esc", {"A:\\INSTALL.EXE", "-m"}), 0);
    EXPECT_EQ(out.str(), "started 2\n");
    EXPECT_EQ(err.str(), "");
    const std::string screen = tmp.read("screen");
    // The 18 characters are the two arguments with their line ends, 15 and 3. The printed line
    // goes to standard output, not to the screen.
    EXPECT_EQ(screen.substr(0, 18), "A:\\INSTALL.EXE\n-m\n");
    EXPECT_NE(screen.find("\nh\ni\n"), std::string::npos) << screen;
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 25);
}

TEST_F(Session, ScriptEndingEarlyExits3AfterWritingTheScreen) {
    EXPECT_EQ(run("x # and nothing more"), 3);
    const std::string screen = tmp.read("screen");
    EXPECT_NE(screen.find("\nx\n"), std::string::npos) << screen;
    EXPECT_EQ(out.str(), "started 1\n");
}

TEST_F(Session, ProgramExitStatusComesThrough) {
    EXPECT_EQ(run("q"), 1);
    EXPECT_EQ(out.str(), "started 1\n");
}

// Prints a line as a translated data file gives it: code page 437 letters
// beside ASCII, a tab and the DOS line end.
int cp437_program(int, char*[]) {
    // The literal is split after 94h because the f that follows is a hex digit.
    crt::printf("%s",
                "Die Datei kann nicht ge\x94"
                "ffnet werden:\tSto\xE1, \x82t\x82\r\n");
    return 1;
}

TEST_F(Session, StandardOutputReachesTheHostAsUtf8) {
    frontend::SessionOptions o;
    o.keys_file = tmp.path() + "/keys";
    // An empty script is enough, as this program reads no key.
    tmp.write("keys", "");
    EXPECT_EQ(frontend::run_session(o, cp437_program, out, err), 1);
    EXPECT_EQ(out.str(), "Die Datei kann nicht geöffnet werden:\tStoß, été\r\n");
}

TEST_F(Session, BadScriptStopsBeforeTheProgramStarts) {
    EXPECT_EQ(run("Enter\n  Entr Esc\n"), 2);
    EXPECT_NE(err.str().find("line 2"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Entr"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(tmp.exists("screen"));
}

TEST_F(Session, UnreadableScriptOrScreenFileIsAUsageError) {
    frontend::SessionOptions o;
    o.keys_file = tmp.path() + "/missing";
    EXPECT_EQ(frontend::run_session(o, echo_program, out, err), 2);
    EXPECT_NE(err.str().find("missing"), std::string::npos);

    tmp.write("keys", "Esc");
    o.keys_file = tmp.path() + "/keys";
    o.screen_file = tmp.path() + "/no/such/dir/screen";
    // The screen file is found to be unwritable before the program starts, which the empty output
    // below shows.
    EXPECT_EQ(frontend::run_session(o, echo_program, out, err), 2);
    EXPECT_NE(err.str().find("/no/such/dir/screen"), std::string::npos);
    EXPECT_EQ(out.str(), "");
}

TEST_F(Session, FrontEndIsUninstalledAfterTheRun) {
    run("Esc");
    // A key put straight into the BIOS buffer is still read. With the buffer empty and no source
    // installed, the next read throws instead of waiting.
    pc::key_push(0x1C0D);
    EXPECT_EQ(read_key(), 0x1C0D);
    EXPECT_THROW(read_key(), pc::ProgramExit);  // no script behind the BIOS any more
}

}  // namespace
