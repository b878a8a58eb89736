// Recordings and pictures of the sample installation, looked at from
// outside: a recording played back by asciinema in a terminal shows what the
// terminal front end shows for the same keys, and ends on the screen file.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/shell.h"
#include "sample_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;

// A terminal of 80x25: tmux with a server of its own.
class Pane {
  public:
    Pane(const std::string& dir, const std::string& command) : socket_(dir + "/tmux") {
        tmux("new-session -d -s t -x 80 -y 25 " + sh_quote(command + "; sleep 60"));
    }
    ~Pane() { tmux("kill-server"); }
    // With -e: the cells' colours as SGR sequences.
    std::string capture(bool colours) {
        return testing_support::run_command("tmux -u -S " + sh_quote(socket_) +
                                            " capture-pane -p " + (colours ? "-e " : "") +
                                            "-t t 2>/dev/null");
    }
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            if (capture(false).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void type(const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            tmux("send-keys -t t " + k);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

  private:
    int tmux(const std::string& args) {
        return std::system(("LANG=C.UTF-8 tmux -u -f /dev/null -S " + sh_quote(socket_) + " " +
                            args + " >/dev/null 2>&1")
                               .c_str());
    }
    std::string socket_;
};

// What a capture with colours shows, cell by cell: the glyph and its
// colours as the terminal holds them; a blank's foreground cannot be seen.
std::vector<std::string> cells(const std::string& capture) {
    std::vector<std::string> out;
    std::string fg = "39", bg = "49";
    const std::regex sgr("^\x1b\\[([0-9;]*)m");
    for (std::size_t i = 0; i < capture.size();) {
        std::smatch m;
        const std::string rest = capture.substr(i, 32);
        if (std::regex_search(rest, m, sgr)) {
            std::string params = m[1].str() + ";";
            for (std::size_t p = 0; p < params.size();) {
                const std::size_t semi = params.find(';', p);
                const std::string n = params.substr(p, semi - p);
                p = semi + 1;
                const int v = n.empty() ? 0 : std::stoi(n);
                if (v == 0)
                    fg = "39", bg = "49";
                else if ((v >= 30 && v <= 39) || (v >= 90 && v <= 97))
                    fg = n;
                else if ((v >= 40 && v <= 49) || (v >= 100 && v <= 107))
                    bg = n;
            }
            i += static_cast<std::size_t>(m.length(0));
            continue;
        }
        std::size_t len = 1;
        while (i + len < capture.size() &&
               (static_cast<unsigned char>(capture[i + len]) & 0xC0) == 0x80)
            ++len;
        const std::string ch = capture.substr(i, len);
        i += len;
        if (ch == "\n") continue;
        out.push_back(ch == " " ? " /" + bg : ch + "/" + fg + "/" + bg);
    }
    return out;
}

std::string trimmed(const std::string& text) {
    return std::regex_replace(text, std::regex(" +\n"), "\n");
}

class RecordingE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing_support::run_command("command -v tmux >/dev/null && command -v asciinema "
                                         ">/dev/null && echo yes") != "yes\n")
            GTEST_SKIP() << "tmux or asciinema is not installed (scripts/prereqs installs them)";
        sample = e2e::copy_sample(tmp);
        fs::create_directory(tmp.path() + "/c");
    }
    std::vector<std::string> machine() {
        return e2e::machine(e2e::sample_diskettes(sample), tmp.path() + "/c");
    }
    // The recording as asciinema writes it out, in a terminal.
    std::string played(const std::string& cast, bool colours) {
        Pane pane(tmp.path(), "asciinema cat " + sh_quote(cast));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        return pane.capture(colours);
    }

    testing_support::TempDir tmp;
    fs::path sample;
};

TEST_F(RecordingE2e, PlaysBackAsTheTerminalShowsIt) {
    // Up to the request for the second diskette, in the terminal...
    std::string command =
        "cd " + sh_quote(tmp.path()) + " && TERM=tmux-256color " + sh_quote(INSTKEL_BINARY);
    for (const std::string& a : machine()) command += " " + sh_quote(a);
    std::string terminal;
    {
        Pane pane(tmp.path(), command);
        ASSERT_TRUE(pane.wait_for("Main Menu")) << pane.capture(false);
        pane.type({"3", "Enter", "y"});
        ASSERT_TRUE(pane.wait_for("Insert diskette")) << pane.capture(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        terminal = pane.capture(true);
    }
    // ... and headless, recorded with the same keys.
    fs::remove_all(tmp.path() + "/c");
    fs::create_directory(tmp.path() + "/c");
    std::vector<std::string> args = machine();
    args.insert(args.end(), {"--record", tmp.path() + "/r.cast", "--record-step", "0.25"});
    const e2e::Result r = e2e::run_headless(tmp, args, "3 Enter y");
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(cells(played(tmp.path() + "/r.cast", true)), cells(terminal)) << terminal;

    // Each key a quarter of a second: the last screen at three quarters.
    const std::string cast = tmp.read("r.cast");
    EXPECT_EQ(cast.substr(0, cast.find('\n')), "{\"version\": 2, \"width\": 80, \"height\": 25}");
    const std::size_t last = cast.rfind("\n[", cast.size() - 2);
    EXPECT_EQ(cast.substr(last + 1, 8), "[0.75, \"") << cast.substr(last);
}

TEST_F(RecordingE2e, EndsOnTheScreenFileAfterANormalEnd) {
    const std::string keys =
        "3 Enter y insert:A:2 Enter insert:A:3 Enter insert:A:4 Enter Enter Esc y";
    std::vector<std::string> args = machine();
    args.insert(args.end(), {"--record", tmp.path() + "/r.cast"});
    const e2e::Result r = e2e::run_headless(tmp, args, keys);
    ASSERT_EQ(r.status, 0) << r.err;
    // The last screen the installer drew, not the blank one it leaves.
    EXPECT_NE(r.screen.find("KEL Scanner Software Setup"), std::string::npos) << r.screen;
    EXPECT_EQ(trimmed(played(tmp.path() + "/r.cast", false)), r.screen);

    // The picture of the same end is drawn too.
    fs::remove_all(tmp.path() + "/c");
    fs::create_directory(tmp.path() + "/c");
    std::vector<std::string> picture = machine();
    picture.insert(picture.end(), {"--screen", tmp.path() + "/end.png"});
    ASSERT_EQ(e2e::run_headless(tmp, picture, keys).status, 0);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (tmp.path() + "/end.png").c_str()));
    image.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> grey(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr));
    EXPECT_EQ(image.width * image.height, 640u * 400u);
    // The frame's top line runs through the middle of the first row of cells.
    const std::size_t lit = static_cast<std::size_t>(
        std::count_if(grey.begin(), grey.begin() + 16 * 640, [](png_byte g) { return g != 0; }));
    EXPECT_GT(lit, 640u) << "the picture of a blank screen";
}

}  // namespace
