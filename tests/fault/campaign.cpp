#include "campaign.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "startup/startup.h"
#include "../support/program_machine.h"

namespace campaign {

namespace {

using testing_support::ENTER;
using testing_support::ESC;
using testing_support::key;

// Texts of the shipped data file's boxes, and what the user answers.
struct Answer {
    const char* shows;
    char key;  // 'E' Enter
    bool error;
};
const Answer ANSWERS[] = {
    {"already holds an installation. Replace it?", 'y', false},
    {"Remove the installation from drive", 'y', false},
    {"The installation is complete.", 'E', false},
    {"The installation has been removed.", 'E', false},
    {"Leave the installer and return to DOS?", 'y', false},
    {"Use the default settings?", 'y', false},
    {"The changes have not been saved. Leave anyway?", 'y', false},
    {"May the installer change AUTOEXEC.BAT", 'y', false},
    {"Stop the work now?", 'y', false},
    {"has no name for the language. Copy it", 'y', true},
    {"The destination disk is full.", 'E', true},
    {"does not exist or is not of the kind needed", 'E', true},
    {"holds no installation (no directory", 'E', true},
    {"To install, start the installer from", 'E', true},
};

constexpr int WAIT_LIMIT = 400;
constexpr int SAME_REQUEST_LIMIT = 3;

// Answers what the screen asks; otherwise presses the action's keys.
class User : public pc::KeySource {
public:
    User(const Action& action, const fs::path& run, Outcome& outcome)
        : action_(action), run_(run), outcome_(outcome) {}

    std::uint16_t wait_key() override {
        if (++waits_ > WAIT_LIMIT) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        const std::string screen = frontend::screen_text(pc::video());
        outcome_.screens.push_back(screen);
        if (const std::size_t at = screen.find("Insert diskette "); at != std::string::npos) {
            return request(screen.substr(at + 16));
        }
        last_request_.clear();
        for (const Answer& a : ANSWERS) {
            if (screen.find(a.shows) == std::string::npos) continue;
            if (a.error) outcome_.error_shown = true;
            return a.key == 'E' ? ENTER : key(a.key);
        }
        if (next_ >= action_.keys.size()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        return action_.keys[next_++];
    }
    bool poll_key(std::uint16_t&) override { return false; }

private:
    std::uint16_t request(const std::string& text) {
        std::istringstream in(text);
        std::string name;
        int number = 0;
        in >> name >> number;
        const std::string asked = name + " " + std::to_string(number);
        same_ = asked == last_request_ ? same_ + 1 : 1;
        last_request_ = asked;
        // The same diskette asked for again and again: the user gives up.
        if (same_ > SAME_REQUEST_LIMIT) {
            outcome_.gave_up = true;
            return ESC;
        }
        const std::string medium = action_.diskette(run_, name, number);
        if (medium == "new") {
            pc::insert_new_medium('A');
        } else if (!medium.empty()) {
            const auto& list = pc::media_list('A');
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i] == medium) pc::insert_medium('A', i);
            }
        }
        return ENTER;
    }

    const Action& action_;
    fs::path run_;
    Outcome& outcome_;
    int waits_ = 0;
    std::size_t next_ = 0;
    std::string last_request_;
    int same_ = 0;
};

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The user's own start-up files: lines before and after the PATH line.
const std::string USER_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\UTIL\r\nSET TEMP=C:\\TMP\r\nECHO ready\r\n";
const std::string USER_CONFIG = "BUFFERS=20\r\nFILES=10\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n";

const char* const DISKETTES[] = {"kelengl-1", "kelshar-1", "kelshar-2", "lngengl-1", "lnggerm-1"};

std::string sample_diskette(const fs::path& run, const std::string& name, int number) {
    const fs::path d = run / "sample/diskettes";
    if (name == "KELENGL") {
        // The shared set is handed out as the program set's second and third diskettes.
        if (number >= 1 && number <= 3) return (d / DISKETTES[number - 1]).string();
    }
    if ((name == "LNGENGL" || name == "LNG????") && number == 1) return (d / "lngengl-1").string();
    if (name == "LNGGERM" && number == 1) return (d / "lnggerm-1").string();
    return {};
}

void map_sample(const fs::path& run) {
    std::vector<std::string> media;
    for (const char* d : DISKETTES) media.push_back((run / "sample/diskettes" / d).string());
    pc::map_floppy('A', media);
    pc::map_hdd('C', (run / "c").string());
}

std::vector<std::uint16_t> keys_of(const std::string& text) {
    std::vector<std::uint16_t> keys;
    for (char c : text) keys.push_back(c == '\n' ? ENTER : c == '\x1b' ? ESC : c == ' ' ? testing_support::SPACE : key(c));
    return keys;
}

}  // namespace

Outcome run_action(const Action& action, const fs::path& run, const std::function<void()>& arm) {
    Outcome outcome;
    User user(action, run, outcome);
    testing_support::reset_program_state(&user);
    action.map_drives(run);
    if (pc::set_current_directory(action.cwd) != 0) throw std::runtime_error("no directory " + action.cwd);
    std::vector<std::string> args = action.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (arm) arm();
    try {
        outcome.status = program_main(static_cast<int>(args.size()), argv.data());
    } catch (const pc::ProgramExit& e) {
        outcome.status = e.status;
    } catch (const std::exception& e) {
        outcome.status = -1;
        outcome.internal = e.what();
    }
    outcome.kernel_calls = pc::fault_op_calls();
    pc::clear_faults();
    crt::close_all();
    outcome.printed = crt::standard_output();
    outcome.media = pc::media_list('A');
    pc::set_key_source(nullptr);
    // The media leave the drives, as at the launcher's exit.
    pc::machine_reset();
    return outcome;
}

std::vector<Action> sample_actions(const fs::path& base) {
    // The sample made whole once: the shipped data file beside the installer
    // on the first program diskette and in the master directory.
    const fs::path sample = base / "sample";
    if (!fs::exists(sample)) {
        fs::copy(fs::path(INSTKEL_SOURCE_DIR) / "sample", sample, fs::copy_options::recursive);
        for (const fs::path& d : {sample / "diskettes/kelengl-1", sample / "MASTKEL/COMMON"})
            testing_support::copy_shipped_data(d.string());
    }
    const auto sample_with_c = [sample](const fs::path& run, const Tree& c) {
        fs::copy(sample, run / "sample", fs::copy_options::recursive);
        fs::create_directories(run / "c");
        for (const auto& [name, bytes] : c) write_file(run / "c" / name, bytes);
    };
    const Tree user_files = {{"AUTOEXEC.BAT", USER_AUTOEXEC}, {"CONFIG.SYS", USER_CONFIG}};

    Action install;
    install.name = "install";
    install.lay_out = [=](const fs::path& run) { sample_with_c(run, user_files); };
    install.map_drives = map_sample;
    install.cwd = "A:\\";
    install.argv = {"A:\\INSTALL.EXE"};
    install.keys = keys_of("3\x1b");
    install.diskette = sample_diskette;
    install.user_files = {"c/AUTOEXEC.BAT", "c/CONFIG.SYS"};
    install.sources = {"sample"};
    install.results = {"c"};

    // The other hard-disk actions start from what a whole installation left.
    const fs::path installed = base / "installed";
    if (!fs::exists(installed)) {
        fs::create_directories(installed);
        install.lay_out(installed);
        const Outcome o = run_action(install, installed);
        if (o.status != 0) throw std::runtime_error("the sample installation failed: " + o.printed);
    }
    const Tree installed_c = read_tree(installed / "c");

    Action language = install;
    language.name = "add a language";
    language.lay_out = [=](const fs::path& run) { sample_with_c(run, installed_c); };
    language.keys = keys_of("4\x1b");
    language.diskette = [](const fs::path& run, const std::string& name, int number) {
        return name == "LNG????" && number == 1 ? (run / "sample/diskettes/lnggerm-1").string() : std::string{};
    };

    Action remove = language;
    remove.name = "remove";
    remove.keys = keys_of("5\x1b");

    Action configure = language;
    configure.name = "configure and save";
    // The port typed, saved: the same keys give the same file whatever it held.
    configure.keys = keys_of("651234\n2\x1b");

    Action master;
    master.name = "master mode";
    master.lay_out = [sample](const fs::path& run) {
        fs::create_directories(run / "m");
        fs::copy(sample / "MASTKEL", run / "m/MASTKEL", fs::copy_options::recursive);
        fs::copy_file(fs::path(INSTKEL_SOURCE_DIR) / "data/instkel.dat", run / "m/INSTKEL.DAT");
    };
    master.map_drives = [](const fs::path& run) {
        pc::map_hdd('C', (run / "m").string());
        // Small diskettes: the shared set takes two, its font split across them.
        pc::map_floppy('A', {(run / "disks/d1").string()}, pc::MediumFormat{32768, 512, 224});
    };
    master.cwd = "C:\\";
    master.argv = {"C:\\INSTALL.EXE", "-m"};
    // The program set in English, then the shared set; every diskette a blank one.
    master.keys = keys_of("323\x1b\x1b");
    master.diskette = [](const fs::path&, const std::string&, int) { return std::string("new"); };
    master.user_files = {};
    master.sources = {"m"};
    master.results = {"disks"};

    std::vector<Action> actions = {install, language, remove, configure, master};
    // The same actions where the host directories hold other spellings too:
    // a second autoexec.bat and config.sys of other bytes beside the user's,
    // a readme.txt beside the installation's, a data file and a contents
    // file beside the master directory's. DOS sees the upper-case ones only.
    const Tree startup_others = {{"c/autoexec.bat", "REM the other autoexec.bat\r\n"},
                                 {"c/Config.Sys", "REM the other config.sys\r\n"}};
    for (std::size_t i = 0; i < 5; ++i) {
        Action a = actions[i];
        a.name += " (other spellings)";
        if (a.results.front() == "disks") {
            a.others = {{"m/instkel.dat", "not the data file\r\n"},
                        {"m/MASTKEL/contents", "not the contents\r\n"}};
        } else {
            a.others = startup_others;
            // Inside the control directory only where the action keeps it: a
            // removal run again after one that went through rightly takes a
            // lone readme.txt for the README.TXT it removes.
            if (i == 1 || i == 3) a.others["c/KEL/readme.txt"] = "not the installed README.TXT\r\n";
        }
        const auto lay_out = a.lay_out;
        const Tree others = a.others;
        a.lay_out = [=](const fs::path& run) {
            lay_out(run);
            for (const auto& [path, bytes] : others) write_file(run / path, bytes);
        };
        actions.push_back(std::move(a));
    }
    return actions;
}

std::string action_test_name(int index) {
    const char* names[] = {"Install", "AddLanguage", "Remove", "ConfigureAndSave", "MasterMode"};
    return std::string(names[index % 5]) + (index >= 5 ? "WithOtherSpellings" : "");
}

std::map<std::string, Tree> results_of(const Action& action, const fs::path& run, const Outcome& outcome) {
    std::map<std::string, Tree> results;
    for (const std::string& dir : action.results) {
        if (dir != "disks") {
            results[dir] = read_tree(run / dir);
            continue;
        }
        // Diskettes in the order the run used them, the ones left blank left out.
        int n = 0;
        for (const std::string& medium : outcome.media) {
            Tree t = read_tree(medium);
            if (!t.empty()) results["disk " + std::to_string(++n)] = std::move(t);
        }
    }
    return results;
}

std::optional<Tree> joined_sets(const std::map<std::string, Tree>& results) {
    std::map<std::string, std::vector<const Tree*>> sets;  // by the label's first 8 characters, in order
    std::vector<std::pair<std::string, const Tree*>> disks;
    for (int n = 1;; ++n) {
        const auto d = results.find("disk " + std::to_string(n));
        if (d == results.end()) break;
        const auto label = d->second.find(".dos-label");
        if (label == d->second.end() || label->second.size() != 11) return std::nullopt;
        disks.emplace_back(label->second, &d->second);
    }
    Tree joined;
    std::map<std::string, int> count;
    std::map<std::string, char> last_state;
    for (const auto& [label, tree] : disks) {
        const std::string set = label.substr(0, 8);
        const int number = ++count[set];
        char digits[12];
        std::snprintf(digits, sizeof digits, "%02d", number);
        if (label.substr(8, 2) != digits) return std::nullopt;
        if (last_state.count(set) && last_state[set] != '&') return std::nullopt;
        last_state[set] = label[10];
        for (const auto& [path, bytes] : *tree) {
            if (path != ".dos-label") joined[set + "/" + path] += bytes;
        }
    }
    for (const auto& [set, state] : last_state) {
        if (state != '#') return std::nullopt;
    }
    return joined;
}

std::string lost_files(const Action& action, const fs::path& before, const fs::path& after) {
    std::string lost;
    for (const std::string& file : action.user_files) {
        if (!fs::exists(before / file)) continue;
        const std::string had = slurp(before / file);
        fs::path backup = after / file;
        backup.replace_extension(".BAK");
        const bool kept = (fs::exists(after / file) && slurp(after / file) == had) ||
                          (fs::exists(backup) && slurp(backup) == had);
        if (!kept) lost += file + " ";
    }
    for (const auto& [file, bytes] : action.others) {
        if (!fs::exists(after / file) || slurp(after / file) != bytes) lost += file + " ";
    }
    for (const std::string& dir : action.sources) {
        if (read_tree(before / dir) != read_tree(after / dir)) lost += dir + "/ ";
    }
    return lost;
}

std::string differences(const std::map<std::string, Tree>& a, const std::map<std::string, Tree>& b) {
    std::string out;
    std::map<std::string, bool> names;
    for (const auto& [dir, tree] : a)
        for (const auto& [f, bytes] : tree) names[dir + "/" + f] = true;
    for (const auto& [dir, tree] : b)
        for (const auto& [f, bytes] : tree) names[dir + "/" + f] = true;
    const auto get = [](const std::map<std::string, Tree>& m, const std::string& path) -> std::optional<std::string> {
        const auto slash = path.find('/');
        const auto d = m.find(path.substr(0, slash));
        if (d == m.end()) return std::nullopt;
        const auto f = d->second.find(path.substr(slash + 1));
        if (f == d->second.end()) return std::nullopt;
        return f->second;
    };
    for (const auto& [path, unused] : names) {
        const auto x = get(a, path), y = get(b, path);
        if (x == y) continue;
        out += path + (x ? (y ? " differs" : " only in the first") : " only in the second") + "\n";
        if (x && y && x->size() < 600 && y->size() < 600) out += "  [" + *x + "]\n  [" + *y + "]\n";
    }
    return out;
}

bool full_sweep() {
    const char* s = std::getenv("INSTKEL_SWEEP");
    return s != nullptr && std::string(s) == "full";
}

std::uint64_t sweep_stride(std::uint64_t short_stride) { return full_sweep() ? 1 : short_stride; }

std::string Tally::line() const {
    std::ostringstream out;
    out << "[sweep] " << loop << " / " << action << ": runs " << runs << ", faults " << faults << ", completed "
        << completed << ", fatal " << fatal << ", stopped " << stopped << ", crashes " << crashes
        << ", files lost " << files_lost;
    return out.str();
}

}  // namespace campaign
