// The manual's examples, pasted as a user pastes them: into an interactive
// shell in a terminal, from the top of a copy of the source tree, one after
// the other, answering the installer in the terminal where an example runs it
// there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../support/shell.h"
#include "../support/temp_dir.h"
#include "sample_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::sh_quote;

// The text of every .nf/.fi block of the EXAMPLES section, as man shows it.
std::vector<std::string> example_blocks(const std::string& manual) {
    const std::size_t from = manual.find("\n.SH EXAMPLES\n");
    const std::size_t to = manual.find("\n.SH ", from + 1);
    std::vector<std::string> blocks;
    std::string block;
    bool in = false;
    std::size_t start = from;
    while (start < to) {
        const std::size_t nl = manual.find('\n', start + 1);
        const std::string line = manual.substr(start + 1, nl - start - 1);
        start = nl;
        if (line == ".nf") {
            in = true;
            block.clear();
        } else if (line == ".fi") {
            in = false;
            blocks.push_back(block);
        } else if (in) {
            block += line + '\n';
        }
    }
    for (std::string& b : blocks) {
        b = std::regex_replace(b, std::regex(R"(\\\(aq)"), "'");
        b = std::regex_replace(b, std::regex(R"(\\-)"), "-");
        b = std::regex_replace(b, std::regex(R"(\\&)"), "");
        b = std::regex_replace(b, std::regex(R"(\\e)"), "\\");
    }
    return blocks;
}

class ManualExamples : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing_support::run_command("command -v tmux >/dev/null && command -v asciinema "
                                         ">/dev/null && echo yes") != "yes\n")
            GTEST_SKIP() << "tmux or asciinema is not installed (scripts/prereqs installs them)";
    }
    void TearDown() override {
        if (started_) tmux("kill-server");
    }
    int tmux(const std::string& args) {
        return std::system(("tmux -u -f /dev/null -S " + sh_quote(tmp.path() + "/tmux") + " " +
                            args + " >/dev/null 2>&1")
                               .c_str());
    }
    std::string pane() {
        return testing_support::run_command("tmux -u -S " + sh_quote(tmp.path() + "/tmux") +
                                            " capture-pane -p -t t 2>/dev/null");
    }
    // Waits for the pane to show `text` (or for a file, when `file`).
    bool wait_for(const std::string& text, bool file = false, int seconds = 30) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (file ? fs::exists(text) : pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never came: " << text << "\nthe pane:\n" << pane();
        return false;
    }
    void keys(const std::string& k) { tmux("send-keys -t t " + k); }
    // Keys one at a time, as typed: an Esc with a key right behind it is Alt and the key.
    void type(const std::vector<std::string>& ks) {
        for (const std::string& k : ks) {
            keys(k);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }

    testing_support::TempDir tmp;
    bool started_ = false;
};

TEST_F(ManualExamples, EachWorksWhenPasted) {
    const std::vector<std::string> blocks =
        example_blocks(e2e::slurp(e2e::SOURCE_DIR / "doc/instkel.1"));
    ASSERT_GE(blocks.size(), 5u);
    const fs::path top = tmp.path() + "/tree";
    fs::create_directories(top);
    fs::copy(e2e::SOURCE_DIR / "sample", top / "sample", fs::copy_options::recursive);
    fs::copy(e2e::SOURCE_DIR / "data", top / "data", fs::copy_options::recursive);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        tmp.write("example" + std::to_string(i), blocks[i]);

    const std::string shell = "cd " + sh_quote(top.string()) + " && PATH=" +
                              sh_quote(fs::path(INSTKEL_BINARY).parent_path().string()) +
                              ":$PATH LANG=C.UTF-8 PS1='$ ' exec bash --norc --noprofile -i";
    ASSERT_EQ(tmux("new-session -d -s t -x 80 -y 25 " + sh_quote(shell)), 0);
    started_ = true;

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::string& block = blocks[i];
        SCOPED_TRACE("example:\n" + block);
        const std::string status = tmp.path() + "/status" + std::to_string(i);
        keys(sh_quote("source " + tmp.path() + "/example" + std::to_string(i) + "; echo $? >" +
                      status) +
             " Enter");
        const bool in_terminal = block.find("instkel ") != std::string::npos &&
                                 block.find("--keys") == std::string::npos;
        if (in_terminal && block.find(" -m") != std::string::npos) {
            // Master mode: the program diskette of the first language, then leave.
            ASSERT_TRUE(wait_for("[Master]"));
            keys("3");
            ASSERT_TRUE(wait_for("Make the program diskettes"));
            type({"1", "Enter", "2", "Enter"});
            ASSERT_TRUE(wait_for(top.string() + "/kel/new/disk1/CONTENTS", true));
            type({"Escape", "Escape", "y"});
        } else if (in_terminal) {
            ASSERT_TRUE(wait_for("Main Menu"));
            type({"Escape", "y"});
        }
        ASSERT_TRUE(wait_for(status, true));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // written whole
        EXPECT_EQ(tmp.read("status" + std::to_string(i)), "0\n") << pane();
    }

    // What the examples made: a program diskette with the data file on it,
    // an installation, a recording and a picture.
    const fs::path kel = top / "kel";
    EXPECT_EQ(e2e::slurp(kel / "new/disk1/INSTKEL.DAT"), e2e::slurp(top / "data/instkel.dat"));
    EXPECT_TRUE(fs::exists(kel / "c/KEL/KELREAD.EXE"));
    EXPECT_EQ(e2e::slurp(kel / "install.cast").rfind("{\"version\": 2", 0), 0u);
    EXPECT_EQ(e2e::slurp(kel / "install.png").substr(1, 3), "PNG");
}

}  // namespace
