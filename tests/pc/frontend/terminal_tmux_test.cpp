// The terminal front end in a real terminal: this test binary runs itself
// inside a detached tmux session as a small program on the machine, and the
// test reads the pane.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/bios_calls.h"
#include "../../support/pseudo_terminal.h"
#include "../../support/shell.h"
#include "../../support/temp_dir.h"
#include "pc/bios/bios.h"
#include "pc/crt/crt.h"
#include "pc/frontend/session.h"
#include "pc/kernel/kernel.h"

namespace {

// The variable is both the switch and the argument: its value is the directory where the child
// writes its pid and finds its diskettes.
constexpr const char* CHILD_ENV = "INSTKEL_TERMINAL_CHILD";

using testing_support::call_int10;

// Function 09h writes a character with its attribute but leaves the cursor where it is, so the
// cursor is set again for each character. Row 3, column 5 goes in as 0x0305.
void show(int row, int col, const std::string& text, std::uint8_t attr = 0x1F) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        call_int10(0x0200, 0, 0,
                   static_cast<std::uint16_t>(row << 8 | (col + static_cast<int>(i))));
        // Without the unsigned cast, a character above 0x7F could be sign-extended and overwrite
        // the function number in the high byte.
        call_int10(static_cast<std::uint16_t>(0x0900 | static_cast<unsigned char>(text[i])), attr,
                   1);
    }
}

// The program in the pane: a frame, a ready line, then one line per key until Esc.
int child_program(int, char*[]) {
    // Mode 3 first, then a corner at column 0, ten bars from column 1 and a corner at column 11:
    // the twelve characters the first test looks for.
    call_int10(0x0003);
    call_int10(0x0200, 0, 0, 0x0000);
    call_int10(0x09C9, 0x001F, 1);
    call_int10(0x0200, 0, 0, 0x0001);
    call_int10(0x09CD, 0x001F, 10);
    call_int10(0x0200, 0, 0, 0x000B);
    call_int10(0x09BB, 0x001F, 1);
    // Bytes 0x10 and 0x11 are control codes elsewhere, but code page 437 draws them as triangles,
    // which the test expects as U+25BA and U+25C4.
    show(1, 0, "READY \x10\x11");
    for (int n = 0;; ++n) {
        pc::Regs r;
        r.set_ah(0x00);
        pc::int16(r);
        // Esc is scan code 0x01 with character 0x1B. It is the way out of the loop, and its 0 is
        // what the pane later shows as CHILD EXIT 0.
        if (r.ax == 0x011B) return 0;
        char line[16];
        std::snprintf(line, sizeof line, "KEY %04X", r.ax);
        // Lines cycle through rows 3 to 22, so the twenty-first key overwrites the first.
        show(3 + n % 20, 0, line, 0x07);
    }
}

// Started with CHILD_ENV set, the binary runs the program instead of the
// tests; an environment's set-up comes after every static is constructed.
class ChildRun : public ::testing::Environment {
  public:
    // In the parent the variable is unset and this returns at once. In the child it never returns:
    // the machine is set up, the session runs, and the process ends here before any test starts.
    void SetUp() override {
        const char* dir = std::getenv(CHILD_ENV);
        if (!dir) return;
        // The temporary stream closes at the end of the statement, so the pid is on disk before
        // the session draws anything.
        std::ofstream(std::string(dir) + "/pid") << getpid();
        pc::machine_reset();
        pc::map_floppy('A', {std::string(dir) + "/disk1", std::string(dir) + "/disk2"});
        pc::bios_reset(3);
        crt::reset();
        frontend::SessionOptions o;
        o.argv = {"A:\\INSTALL.EXE"};
        const int status = frontend::run_session(o, child_program, std::cout, std::cerr);
        std::cout.flush();
        // _Exit runs no destructors and flushes no streams, hence the flush above.
        std::_Exit(status);
    }
};
// The variable exists for its initialiser, which registers the environment before main runs.
// GoogleTest owns the object and deletes it.
[[maybe_unused]] ::testing::Environment* const child_run =
    ::testing::AddGlobalTestEnvironment(new ChildRun);

// readlink adds no terminating zero, so the string is built from the returned length. A failure
// gives an empty string.
std::string self_path() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Tmux : public ::testing::Test {
  protected:
    // A skip here leaves out the test body but not TearDown, which then finds started_ false and
    // has no server to kill.
    void SetUp() override {
        if (const std::string why = testing_support::tmux_missing(); !why.empty())
            GTEST_SKIP() << why << "; the terminal front end is not run";
    }
    void TearDown() override {
        if (started_) tmux("kill-server");
    }
    int tmux(const std::string& args) {
        // The null configuration file keeps the user's own tmux settings out of the result. `args`
        // goes to the shell as it is, so callers must quote what needs it.
        const std::string cmd = "LANG=C.UTF-8 tmux -u -f /dev/null -S " + quote(socket_) + " " +
                                args + " >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }
    // `env`: NAME=VALUE words for the program's environment (TERM, say).
    void start(int cols, int rows, const std::string& env = "") {
        // A server of its own each time, its socket in the test's directory:
        // one just killed may still hold its socket.
        socket_ = tmp.path() + "/tmux-" + std::to_string(++servers_);
        // A test may start several children in the same directory; removing the old pid keeps a
        // later round from signalling a process that has already gone.
        std::remove((tmp.path() + "/pid").c_str());
        // The shell outlives the program to report on it: first the exit status, then the terminal
        // modes. grep -x accepts whole words only, so a disabled "-icanon" does not count. The
        // final sleep keeps the pane open long enough to be read.
        const std::string child = "env " + std::string(CHILD_ENV) + "=" + quote(tmp.path()) +
                                  " LANG=C.UTF-8 " + env + " " + quote(self_path()) +
                                  "; echo \"CHILD EXIT $?\"; echo TTY $(stty -a | tr \" ;\" "
                                  "\"\\n\\n\" | grep -x -e icanon -e echo); sleep 60";
        // Quoted twice because two shells read it: the inner quotes make the script one argument
        // of sh -c, the outer ones make the whole command one argument of tmux.
        ASSERT_EQ(tmux("new-session -d -s t -x " + std::to_string(cols) + " -y " +
                       std::to_string(rows) + " " + quote("sh -c " + quote(child))),
                  0);
        started_ = true;
    }
    std::string pane() {
        const std::string cmd =
            "LANG=C.UTF-8 tmux -u -S " + quote(socket_) + " capture-pane -p -t t 2>/dev/null";
        return testing_support::run_command(cmd);
    }
    // The pane once it shows `text`; fails the test after a few seconds.
    std::string wait_for(const std::string& text) {
        std::string last;
        // 200 rounds with 50 ms between them give up after about ten seconds, plus the time the
        // captures take.
        for (int i = 0; i < 200; ++i) {
            last = pane();
            if (last.find(text) != std::string::npos) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // This failure is not fatal: the caller goes on with the last pane it saw.
        ADD_FAILURE() << "the pane never showed \"" << text << "\"; it shows:\n" << last;
        return last;
    }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    std::string pane_title() {
        const std::string cmd =
            "tmux -S " + quote(socket_) + " display -p -t t '#{pane_title}' 2>/dev/null";
        return testing_support::run_command(cmd);
    }

    testing_support::TempDir tmp;
    std::string socket_;
    bool started_ = false;
    int servers_ = 0;
};

TEST_F(Tmux, ScreenAndKeysThroughTheTerminal) {
    start(80, 25);
    const std::string first = wait_for("READY");
    EXPECT_NE(
        first.find("\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557"),
        std::string::npos)
        << first;
    EXPECT_NE(first.find("READY \u25BA\u25C4"), std::string::npos) << first;

    const struct {
        const char* send;
        const char* shown;
    } cases[] = {
        {"a", "KEY 1E61"},   {"Up", "KEY 4800"},    {"F1", "KEY 3B00"},     {"M-x", "KEY 2D00"},
        {"C-l", "KEY 260C"}, {"Enter", "KEY 1C0D"}, {"BSpace", "KEY 0E08"}, {"Home", "KEY 4700"},
    };
    for (const auto& c : cases) {
        // Waiting for each line before sending the next key keeps the keys in step. The expected
        // codes all differ, so an earlier line cannot satisfy a later wait.
        keys(c.send);
        wait_for(c.shown);
    }
    // Esc alone reaches the program at once, not after the second curses waits by default.
    const auto sent = std::chrono::steady_clock::now();
    keys("Escape");
    const std::string end = wait_for("CHILD EXIT 0");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(700));
    // The terminal is given back: the program's screen has gone with it.
    EXPECT_EQ(end.find("READY"), std::string::npos) << end;
}

TEST_F(Tmux, SignalsGiveTheTerminalBack) {
    const struct {
        int sig;
        // The shell's convention is 128 plus the signal number: SIGTERM is 15, so 143.
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGINT, 130}, {SIGHUP, 129}, {SIGSEGV, 139}, {SIGABRT, 134}};
    for (const auto& c : cases) {
        SCOPED_TRACE("signal " + std::to_string(c.sig));
        start(80, 25);
        wait_for("READY");
        // The child writes its pid before it draws READY, so the file is complete by now.
        const std::string pid = tmp.read("pid");
        ASSERT_FALSE(pid.empty());
        ASSERT_EQ(kill(std::stoi(pid), c.sig), 0);
        wait_for("CHILD EXIT " + std::to_string(c.status));
        // The TTY line is printed after the exit line, so it needs a wait of its own.
        const std::string end = wait_for("TTY ");
        EXPECT_EQ(end.find("READY"), std::string::npos) << end;
        EXPECT_NE(end.find("TTY icanon echo"), std::string::npos) << end;
        tmux("kill-server");
        started_ = false;
    }
}

TEST_F(Tmux, SmallTerminalAsksForRoomAndRedrawsOnResize) {
    start(70, 20);
    wait_for("at least 80 columns and 25 rows");
    keys("a");  // not for the program while it cannot be seen
    // An ignored key leaves nothing to wait for, so a fixed pause lets it arrive while the
    // terminal is still too small.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux("resize-window -t t -x 80 -y 25");
    const std::string p = wait_for("READY");
    EXPECT_EQ(p.find("KEY"), std::string::npos) << p;
    // A second key shows that input does reach the program after the resize: 'b' is scan code
    // 0x30, character 0x62.
    keys("b");
    wait_for("KEY 3062");
}

TEST_F(Tmux, SmallTerminalIsLeftWithEscOrCtrlC) {
    for (const char* key : {"Escape", "C-c"}) {
        SCOPED_TRACE(key);
        // One row short of the 25 that the program's screen needs.
        start(80, 24);
        const std::string asked = wait_for("or press Esc to quit");
        EXPECT_NE(asked.find("80x24"), std::string::npos) << asked;
        keys(key);
        wait_for("CHILD EXIT 130");
        const std::string end = wait_for("TTY ");
        EXPECT_EQ(end.find("Please enlarge"), std::string::npos) << end;
        EXPECT_NE(end.find("TTY icanon echo"), std::string::npos) << end;
        tmux("kill-server");
        started_ = false;
    }
}

TEST_F(Tmux, MachineMenuChangesTheDisketteAndGivesTheScreenBack) {
    // Only the second diskette gets a label, so the test sees both forms: disk1 goes by its
    // directory name, disk2 by label and name.
    tmp.write("disk2/.dos-label", "KELSHAR_01");
    // One row more than the program's 25 leaves room for the status line.
    start(80, 26);
    std::string before = wait_for("READY");
    EXPECT_NE(before.find("A: disk1 (1 of 2)"), std::string::npos) << before;
    EXPECT_NE(before.find("F12"), std::string::npos) << before;

    keys("F12");
    const std::string menu = wait_for("Machine");
    // Each medium by its label and the end of its path.
    EXPECT_NE(menu.find(" * 1  (no label)   " + tmp.path() + "/disk1"), std::string::npos) << menu;
    EXPECT_NE(menu.find("   2  KELSHAR_01   " + tmp.path() + "/disk2"), std::string::npos) << menu;
    keys("Down");
    keys("Enter");
    wait_for("A: KELSHAR_01 disk2 (2 of 2)");
    keys("Escape");
    std::string after = wait_for("READY");
    // READY can already be visible while part of the menu is still on the screen, so the pane is
    // read again until the menu has gone, for about two seconds at most.
    for (int i = 0; i < 40 && after.find("Machine") != std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = pane();
    }
    // Rows 0-24 are the program's again, exactly; only the status line changed.
    auto rows = [](const std::string& s) {
        // Finds the 25th line break and returns the text before it. If there are fewer, `end`
        // becomes npos and the whole text is returned.
        std::size_t end = 0;
        for (int row = 0; row < 25 && end != std::string::npos; ++row) end = s.find('\n', end + 1);
        return s.substr(0, end);
    };
    EXPECT_EQ(rows(after), rows(before));
    EXPECT_NE(after.find("A: KELSHAR_01 disk2 (2 of 2)"), std::string::npos) << after;
    // F12 and the menu's keys never reached the program.
    EXPECT_EQ(after.find("KEY"), std::string::npos) << after;
    keys("Escape");
    wait_for("CHILD EXIT 0");
}

TEST_F(Tmux, WithoutARowForTheStatusLineTheTitleTellsIt) {
    // Terminals whose terminfo has a status line, and xterm-like ones.
    for (const char* term : {"tmux-256color", "xterm-256color"}) {
        SCOPED_TRACE(term);
        start(80, 25, std::string("TERM=") + term);
        wait_for("READY");
        std::string title;
        // The title is not part of the captured pane, so wait_for cannot see it and it is polled
        // separately.
        for (int i = 0; i < 100 && title.find("F12") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            title = pane_title();
        }
        EXPECT_NE(title.find("A: disk1 (1 of 2)"), std::string::npos) << title;
        EXPECT_NE(title.find("F12: machine menu"), std::string::npos) << title;
        keys("F12");
        wait_for("Machine");
        keys("Down");
        keys("Enter");
        // `title` still holds the text naming disk1, so the loop runs until the change shows.
        for (int i = 0; i < 100 && title.find("disk2") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            title = pane_title();
        }
        EXPECT_NE(title.find("A: disk2 (2 of 2)"), std::string::npos) << title;
        // The first Esc closes the menu, the second reaches the program and ends it.
        keys("Escape");
        keys("Escape");
        wait_for("CHILD EXIT 0");
        EXPECT_EQ(pane_title().find("F12"), std::string::npos) << "the title stays after the run";
        tmux("kill-server");
        started_ = false;
    }
}

}  // namespace
