/*
 * Runs one installer action at a time inside the test process and turns what it leaves on disk
 * into values that can be compared. sample_actions builds the scenarios as bundles of closures; a
 * caller fills a run directory with an action's lay_out, then run_action maps the drives, lets
 * User answer the screens and returns an Outcome. results_of and image_damage need that Outcome,
 * because its media list names the diskettes used. The readers take a host directory or a FAT
 * image file at the same path, so the comparisons work alike on both kinds of run.
 */
#include "campaign.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "../support/program_machine.h"
#include "../support/shell.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/frontend/screen_file.h"
#include "pc/kernel/kernel.h"
#include "pc/media/dos_name.h"
#include "pc/media/fat_medium.h"
#include "pc/media/fat_table.h"
#include "pc/media/raw_file_store.h"
#include "startup/startup.h"

namespace campaign {

namespace {

using testing_support::ENTER;
using testing_support::ESC;
using testing_support::key;

// Texts of the shipped data file's boxes, and what the user answers.
struct Answer {
    // Looked for as one unbroken substring of the screen's text, so it has to be a piece that the
    // box shows without a break.
    const char* shows;
    // Anything but 'E' goes through key(), so a capital E itself cannot be given as an answer
    // here.
    char key;  // 'E' Enter
    // A match sets Outcome::error_shown, which then stays set for the rest of the run.
    bool error;
};
// Searched from the top and the first match wins, so when two of these texts are on one screen the
// earlier row decides the key.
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

// Bounds a run whose program keeps asking: the wait after this many throws instead of returning a
// key.
constexpr int WAIT_LIMIT = 400;
// Requests in a row for the same diskette that are still served: with 3, the first three get Enter
// and the fourth gets Esc.
constexpr int SAME_REQUEST_LIMIT = 3;

// Answers what the screen asks; otherwise presses the action's keys.
class User : public pc::KeySource {
  public:
    // The action and the outcome are held by reference and must outlive this object; run_action
    // keeps both alive until it has taken the key source away.
    User(const Action& action, const fs::path& run, Outcome& outcome)
        : action_(action), run_(run), outcome_(outcome) {}

    // Decides in a fixed order: a diskette request first, then a known box, and last the next
    // scripted key. Scripted keys are thus not used up by boxes, and a box that a fault brings up
    // does not shift the rest of the script.
    std::uint16_t wait_key() override {
        // The exception unwinds through the installer into run_action, which turns it into the
        // outcome's status.
        if (++waits_ > WAIT_LIMIT) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        const std::string screen = frontend::screen_text(pc::video());
        outcome_.screens.push_back(screen);
        // 16 is the length of "Insert diskette ", so request() gets the text from the diskette's
        // name onward.
        if (const std::size_t at = screen.find("Insert diskette "); at != std::string::npos) {
            return request(screen.substr(at + 16));
        }
        // A screen that is no request breaks the series: the next request differs from the empty
        // string and counts from 1 again.
        last_request_.clear();
        for (const Answer& a : ANSWERS) {
            if (screen.find(a.shows) == std::string::npos) continue;
            if (a.error) outcome_.error_shown = true;
            return a.key == 'E' ? ENTER : key(a.key);
        }
        if (next_ >= action_.keys.size()) throw pc::ProgramExit{pc::EXIT_KEYS_EXHAUSTED};
        return action_.keys[next_++];
    }
    // Polling finds an empty keyboard, so scripted keys are handed out at blocking waits and a
    // poll cannot swallow one.
    bool poll_key(std::uint16_t&) override { return false; }

  private:
    // Takes the first two words after the prompt: "KELENGL 2" gives the name KELENGL and the
    // number 2. Where no number can be read it is 0, which the diskette functions of the sample
    // refuse.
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
        // An empty answer means the user has no such diskette: the drive stays as it is and Enter
        // is pressed all the same, so a program that insists runs into the limit on equal
        // requests.
        const std::string medium = action_.diskette(run_, name, number);
        if (medium == "new") {
            pc::insert_new_medium('A');
        } else if (!medium.empty()) {
            // The medium is found by exact comparison of path strings; a path that was not mapped
            // changes nothing in the drive.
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
    // Index of the next scripted key; it moves only when neither a request nor a known box was on
    // the screen.
    std::size_t next_ = 0;
    std::string last_request_;
    int same_ = 0;
};

// Makes missing parent directories first, since a Tree's keys may lead through subdirectories, and
// replaces a file that is already there.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The user's own start-up files: lines before and after the PATH line.
const std::string USER_AUTOEXEC =
    "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS;C:\\UTIL\r\nSET TEMP=C:\\TMP\r\nECHO ready\r\n";
const std::string USER_CONFIG = "BUFFERS=20\r\nFILES=10\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n";

// Directory names below sample/diskettes. The order counts: sample_diskette takes the first three
// by index as KELENGL 1 to 3.
const char* const DISKETTES[] = {"kelengl-1", "kelshar-1", "kelshar-2", "lngengl-1", "lnggerm-1"};

// Number 2 of KELENGL gives DISKETTES[1], the directory kelshar-1. A name or number outside the
// cases below gives an empty string, which refuses the request.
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

// Builds the diskette paths from the same parts as sample_diskette, so that the strings are equal;
// otherwise User::request would not find the medium in the drive's list.
void map_sample(const fs::path& run) {
    std::vector<std::string> media;
    for (const char* d : DISKETTES) media.push_back((run / "sample/diskettes" / d).string());
    pc::map_floppy('A', media);
    pc::map_hdd('C', (run / "c").string());
}

// ---- images

// What takes up the room a free-space run on an image denies; never a result.
const char* const FILLER = "FILLER.BIN";

using pc::media::Medium;

// Walks the medium depth first and stores each file under its path with '/' between the names, the
// form file_at looks up. Directories get no entry of their own, so an empty one leaves no trace in
// the tree.
void image_tree(Medium& m, const pc::media::Path& dir, const std::string& prefix, Tree& out) {
    std::vector<pc::media::Entry> all;
    if (m.list(dir, all)) return;
    for (const auto& e : all) {
        pc::media::Path p = dir;
        p.push_back(e.name);
        if (e.attr & pc::dos_attr::DIRECTORY) {
            image_tree(m, p, prefix + e.name + "/", out);
            continue;
        }
        // Skipped in the root alone, where fill_image puts it, so a shrunken run compares equal to
        // one that had all the room.
        if (dir.empty() && e.name == FILLER) continue;
        std::unique_ptr<pc::media::File> f;
        std::string bytes;
        if (m.open(p, false, f) == 0) {
            char buf[8192];
            // The step appends the chunk before the next read takes bytes.size() as its offset.
            // With full reads, 10000 bytes are read at 0 and 8192, and the read at 10000 returns
            // none and ends the loop.
            for (std::uint32_t done = 0;; bytes.append(buf, done))
                if (f->read(bytes.size(), buf, sizeof buf, done) || done == 0) break;
        } else {
            // A marker instead of no entry, so a file that is listed but cannot be opened shows up
            // as a difference in its content.
            bytes = "<unreadable>";
        }
        out[prefix + e.name] = bytes;
    }
}

Tree read_image(const fs::path& image) {
    Tree tree;
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tree;
    {
        // The block destroys the medium before the descriptor it works on is closed below.
        auto m = pc::media::make_fat_image_medium_on_fd(fd, false, false);
        if (auto label = m->label()) tree[".dos-label"] = *label;
        image_tree(*m, {}, "", tree);
    }
    ::close(fd);
    return tree;
}

// Writes what the host directory `dir` holds into the medium, below `at`.
void copy_into(Medium& m, const fs::path& dir, const pc::media::Path& at) {
    // A directory iterator gives entries in no set order; sorting them makes the files go onto the
    // image in the same order each time.
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    for (const fs::path& p : entries) {
        const std::string host = p.filename().string();
        // The label file is special at the top level only, where it becomes the volume label
        // instead of a file.
        if (host == ".dos-label" && at.empty()) {
            if (m.set_label(slurp(p)))
                throw std::runtime_error("cannot label an image for " + dir.string());
            continue;
        }
        // A host name that has no DOS form is left off the image.
        const auto name = pc::media::canonical_name(host);
        if (!name) continue;
        pc::media::Path target = at;
        target.push_back(*name);
        if (fs::is_directory(p)) {
            if (m.make_dir(target))
                throw std::runtime_error("cannot make " + p.string() + " on an image");
            copy_into(m, p, target);
            continue;
        }
        const std::string bytes = slurp(p);
        std::unique_ptr<pc::media::File> f;
        // Stays 0 for an empty file, for which the write is skipped, so the size check below still
        // holds. For other files a short write fails that check.
        std::uint32_t done = 0;
        if (m.create(target, 0, f) ||
            (!bytes.empty() &&
             f->write(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), done)) ||
            done != bytes.size() || f->close())
            throw std::runtime_error("cannot copy " + p.string() + " onto an image");
    }
}

// Replaces the host directory `dir` by an image file of the same name that
// holds what it held: a 1.44M diskette, or a copy of the blank hard disk `hdd`.
void to_image(const fs::path& dir, const fs::path& hdd) {
    // The image is built beside the directory and takes its name at the end, since copy_into still
    // reads the directory. Paths such as run / "c" then lead to the image, and the mapping
    // functions need no change.
    const fs::path made = dir.string() + ".new";
    if (hdd.empty()) {
        if (pc::media::create_blank_image(made.string(), pc::FORMAT_1440K))
            throw std::runtime_error("cannot make " + made.string());
    } else {
        fs::copy_file(hdd, made);
    }
    {
        // Destroyed at the end of the block, before the image is renamed, so no medium is still
        // open on it when it moves.
        auto m = pc::media::make_fat_image_medium(made.string(), hdd.empty(), pc::FORMAT_1440K);
        copy_into(*m, dir, {});
    }
    fs::remove_all(dir);
    fs::rename(made, dir);
}

// Leaves `room` bytes free on the hard-disk image by a file that takes the rest.
void fill_image(const fs::path& image, std::uint64_t room) {
    // Counted in a block of its own, so that the read-only store is gone before the image is
    // opened for writing.
    std::uint64_t free_bytes = 0;
    {
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        pc::media::RawFileStore store(pc::media::Fd(fd), false);
        pc::media::FatLayout layout;
        pc::media::FatTable fat;
        if (!pc::media::probe_fat_image(store, true, layout).empty() || !fat.load(store, layout))
            throw std::runtime_error("not an image: " + image.string());
        // Room is given out in whole clusters. With 100 free clusters of 512 bytes, 51200 are
        // free; for a room of 20000 the filler gets 31200 bytes and takes 61 clusters, which
        // leaves 39, or 19968 bytes.
        free_bytes = std::uint64_t{fat.free_count()} * layout.cluster_bytes;
    }
    // There is no more free than wanted, so no filler is needed; going on would also make the
    // unsigned difference below wrap around.
    if (free_bytes <= room) return;
    auto m = pc::media::make_fat_image_medium(image.string(), false, pc::FORMAT_1440K);
    std::unique_ptr<pc::media::File> f;
    if (m->create({FILLER}, 0, f)) throw std::runtime_error("cannot fill " + image.string());
    const std::string zeros(1 << 16, '\0');
    for (std::uint64_t at = 0; at < free_bytes - room;) {
        std::uint32_t done = 0;
        const auto n = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(zeros.size(), free_bytes - room - at));
        if (f->write(at, zeros.data(), n, done) || done == 0) break;
        at += done;
    }
    f->close();
}

// fsck.fat's lines that say nothing is wrong, and those of lost clusters.
bool neutral_fsck_line(const std::string& line, bool lost_allowed) {
    static const char* const ok[] = {"fsck.fat ", "Leaving filesystem unchanged.", "Checking"};
    if (line.empty()) return true;
    for (const char* o : ok)
        if (line.rfind(o, 0) == 0) return true;
    // The closing summary, with its counts of files and clusters; the figures vary, so the fixed
    // words around them are matched.
    if (line.find(" files, ") != std::string::npos && line.find(" clusters") != std::string::npos)
        return true;
    // Passes only when the caller allows lost clusters, which a killed write leaves allocated
    // without a directory entry.
    return lost_allowed && line.rfind("Reclaimed ", 0) == 0 &&
           line.find("unused cluster") != std::string::npos;
}

// Newline, escape and space stand for their keys and other characters go through key(), so "3\x1b"
// is the key 3 followed by Esc.
std::vector<std::uint16_t> keys_of(const std::string& text) {
    std::vector<std::uint16_t> keys;
    for (char c : text)
        keys.push_back(c == '\n'     ? ENTER
                       : c == '\x1b' ? ESC
                       : c == ' '    ? testing_support::SPACE
                                     : key(c));
    return keys;
}

}  // namespace

std::optional<std::string> file_at(const fs::path& base, const std::string& relative) {
    fs::path at = base;
    const fs::path rel(relative);
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        at /= *it;
        // A regular file with path still to go must be an image. For "c/AUTOEXEC.BAT" on images,
        // the walk stops at base/c and looks up "AUTOEXEC.BAT" in the tree read from it.
        if (fs::is_regular_file(at) && std::next(it) != rel.end()) {
            fs::path inside;
            for (auto k = std::next(it); k != rel.end(); ++k) inside /= *k;
            const Tree t = read_image(at);
            const auto f = t.find(inside.generic_string());
            if (f == t.end()) return std::nullopt;
            return f->second;
        }
    }
    // Reached when the whole path lies on the host; a directory at its end counts as missing, like
    // a name that is not there.
    if (!fs::is_regular_file(at)) return std::nullopt;
    return slurp(at);
}

std::string image_damage(const Action& action, const fs::path& run, const Outcome& outcome,
                         bool lost_allowed) {
    if (!action.images) return {};
    std::vector<std::string> images;
    for (const std::string& dir : action.results) {
        // "disks" is a directory of diskettes and no image itself; its images are taken from
        // outcome.media below.
        if (dir != "disks") images.push_back((run / dir).string());
    }
    for (const std::string& dir : action.sources)
        if (fs::is_regular_file(run / dir)) images.push_back((run / dir).string());
    for (const std::string& medium : outcome.media)
        if (fs::is_regular_file(medium)) images.push_back(medium);
    std::string damage;
    for (const std::string& image : images) {
        // A result that is no file has nothing to examine here; whether it should be there is for
        // the comparison of results to tell.
        if (!fs::is_regular_file(image)) continue;
        const std::string said =
            testing_support::shell("fsck.fat -n " + testing_support::sh_quote(image) + " 2>&1");
        std::istringstream lines(said);
        for (std::string line; std::getline(lines, line);) {
            // The first line that is not neutral adds the whole report of this image once, so the
            // message keeps its context without repeating it.
            if (!neutral_fsck_line(line, lost_allowed)) {
                damage += image + ": " + said;
                break;
            }
        }
    }
    return damage;
}

Tree read_tree(const fs::path& root) {
    if (fs::is_regular_file(root)) return read_image(root);
    return testing_support::read_tree(root);
}

Outcome run_action(const Action& action, const fs::path& run, const std::function<void()>& arm) {
    Outcome outcome;
    User user(action, run, outcome);
    // Comes first, so that the drives mapped next belong to this run and the program's first wait
    // already finds the user.
    testing_support::reset_program_state(&user);
    action.map_drives(run);
    if (pc::set_current_directory(action.cwd) != 0)
        throw std::runtime_error("no directory " + action.cwd);
    // A copy, because the program gets writable pointers into these strings. It must not grow once
    // the pointers are taken.
    std::vector<std::string> args = action.argv;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Armed after the drives and the directory are set up, so an injected fault counts from the
    // program's own operations and not from those of the preparation.
    if (arm) arm();
    try {
        outcome.status = program_main(static_cast<int>(args.size()), argv.data());
    } catch (const pc::ProgramExit& e) {
        outcome.status = e.status;
    } catch (const std::exception& e) {
        // Sets an exception other than a program exit apart from a status the installer returned;
        // its text goes into internal.
        outcome.status = -1;
        outcome.internal = e.what();
    }
    // The count and the fault are taken before the clean-up, and the faults are cleared before the
    // files are closed, so closing is neither counted here nor made to fail.
    outcome.kernel_calls = pc::fault_op_calls();
    outcome.fault = pc::last_fault();
    pc::clear_faults();
    crt::close_all();
    outcome.printed = crt::standard_output();
    outcome.media = pc::media_list('A');
    // The user is a local object, so the pointer to it must be gone before this function returns.
    pc::set_key_source(nullptr);
    // The media leave the drives, as at the launcher's exit: a file deleted
    // beside other spellings of its name leaves the host only then.
    if (!action.others.empty()) pc::machine_reset();
    return outcome;
}

std::vector<Action> sample_actions(const fs::path& base, bool images, bool other_spellings) {
    // The sample made whole once: the shipped data file beside the installer
    // on the first program diskette and in the master directory.
    const fs::path sample = base / "sample";
    // The directory's presence marks the sample as made, so later calls with the same base reuse
    // it.
    if (!fs::exists(sample)) {
        fs::copy(fs::path(INSTKEL_SOURCE_DIR) / "sample", sample, fs::copy_options::recursive);
        for (const fs::path& d : {sample / "diskettes/kelengl-1", sample / "MASTKEL/COMMON"})
            testing_support::copy_shipped_data(d.string());
    }
    // Captures the path by value, since the actions keep this closure after the function has
    // returned. Each run gets its own copy of the sample, and the files of `c` go onto drive C:.
    const auto sample_with_c = [sample](const fs::path& run, const Tree& c) {
        fs::copy(sample, run / "sample", fs::copy_options::recursive);
        fs::create_directories(run / "c");
        for (const auto& [name, bytes] : c) write_file(run / "c" / name, bytes);
    };
    const Tree user_files = {{"AUTOEXEC.BAT", USER_AUTOEXEC}, {"CONFIG.SYS", USER_CONFIG}};

    // Serves as the template of the other hard-disk actions: what they do not set again, such as
    // the drives, argv, user files, sources and results, is what it holds when it is copied.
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
    // Made by a real run of the install action without faults. A nonzero status stops everything,
    // as the language, remove and configure actions would start from a broken disk.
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
        return name == "LNG????" && number == 1 ? (run / "sample/diskettes/lnggerm-1").string()
                                                : std::string{};
    };

    Action remove = language;
    remove.name = "remove";
    remove.keys = keys_of("5\x1b");

    Action configure = language;
    configure.name = "configure and save";
    // The port typed, saved: the same keys give the same file whatever it held.
    configure.keys = keys_of("651234\n2\x1b");

    // Sets the capacity of the drive and so does not look at the run directory; fill_c, its
    // counterpart for images, changes the image file in that directory instead.
    const auto shrink_c = [](const fs::path&, std::uint64_t room) {
        pc::set_drive_capacity('C', pc::MediumFormat{room, pc::HDD_CLUSTER_BYTES, 0});
    };
    install.limit_room = language.limit_room = remove.limit_room = configure.limit_room = shrink_c;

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
    // "new" is no path: User::request takes it as the order to put a freshly made medium into the
    // drive.
    master.diskette = [](const fs::path&, const std::string&, int) { return std::string("new"); };
    master.user_files = {};
    master.sources = {"m"};
    master.results = {"disks"};
    master.limit_room = [](const fs::path&, std::uint64_t room) {
        pc::set_drive_capacity('A', pc::MediumFormat{room, 512, 224});
    };
    if (other_spellings) {
        // A second autoexec.bat and config.sys of other bytes beside the
        // user's, a readme.txt beside the installation's, a data file and a
        // contents file beside the master directory's. DOS sees the
        // upper-case ones only.
        std::vector<Action> actions = {install, language, remove, configure, master};
        for (std::size_t i = 0; i < actions.size(); ++i) {
            Action& a = actions[i];
            a.name += " (other spellings)";
            // Master mode is told apart by its result directory; it works below m, while the other
            // actions work below c.
            if (a.results.front() == "disks") {
                a.others = {{"m/instkel.dat", "not the data file\r\n"},
                            {"m/MASTKEL/contents", "not the contents\r\n"}};
            } else {
                a.others = {{"c/autoexec.bat", "REM the other autoexec.bat\r\n"},
                            {"c/Config.Sys", "REM the other config.sys\r\n"}};
                // Inside the control directory only where the action keeps it: a
                // removal run again after one that went through rightly takes a
                // lone readme.txt for the README.TXT it removes.
                if (i == 1 || i == 3)
                    a.others["c/KEL/readme.txt"] = "not the installed README.TXT\r\n";
            }
            // Both are copied out of the action first: the closure replaces a.lay_out, so reading
            // it through the action later would make it call itself, and the vector may be gone by
            // then.
            const auto lay_out = a.lay_out;
            const Tree others = a.others;
            a.lay_out = [=](const fs::path& run) {
                lay_out(run);
                for (const auto& [path, bytes] : others) write_file(run / path, bytes);
            };
        }
        return actions;
    }
    if (!images) return {install, language, remove, configure, master};

    // The same on images: each run starts from a copy of images made once.
    const fs::path hdd = base / "blank-hdd.img";
    // mkfs.fat counts in blocks of 1024 bytes, so 4096 make 4 MiB, or 8192 sectors of 512 bytes.
    // At one sector per cluster that stays above the 4085 clusters FAT16 needs at least.
    if (!fs::exists(hdd) &&
        std::system(("mkfs.fat -C -F 16 -s 1 " + testing_support::sh_quote(hdd.string()) +
                     " 4096 >/dev/null")
                        .c_str()) != 0)
        throw std::runtime_error("mkfs.fat cannot make a FAT16 image");
    // Wraps a layout so that it runs once, into a directory below base, and each run then copies
    // the result. Actions that share a key share the images: the first of the three under
    // "installed" makes them for the others.
    const auto cached = [base](const std::string& key, std::function<void(const fs::path&)> make) {
        return [=](const fs::path& run) {
            const fs::path made = base / ("images-" + key);
            if (!fs::exists(made)) {
                fs::create_directories(made);
                make(made);
            }
            fs::copy(made, run, fs::copy_options::recursive);
        };
    };
    // Must follow sample_with_c, whose directories it replaces by images in place. The empty path
    // asks to_image for a diskette.
    const auto sample_images = [hdd](const fs::path& run) {
        for (const char* d : DISKETTES) to_image(run / "sample/diskettes" / d, {});
        to_image(run / "c", hdd);
    };
    const auto fill_c = [](const fs::path& run, std::uint64_t room) {
        fill_image(run / "c", room);
    };
    for (Action* a : {&install, &language, &remove, &configure, &master}) a->images = true;
    install.lay_out = cached("install", [=](const fs::path& run) {
        sample_with_c(run, user_files);
        sample_images(run);
    });
    language.lay_out = remove.lay_out = configure.lay_out =
        cached("installed", [=](const fs::path& run) {
            sample_with_c(run, installed_c);
            sample_images(run);
        });
    install.limit_room = language.limit_room = remove.limit_room = configure.limit_room = fill_c;
    // Kept before lay_out is assigned again, as the new closure starts by calling the old one.
    const auto master_dirs = master.lay_out;
    master.lay_out = cached("master", [=](const fs::path& run) {
        master_dirs(run);
        to_image(run / "m", hdd);
    });
    master.map_drives = [](const fs::path& run) {
        pc::map_hdd('C', (run / "m").string());
        // blank images of the smallest format: the sets still take a few diskettes each
        pc::map_floppy('A', {(run / "disks/d1.img").string()}, pc::FORMAT_360K);
    };
    master.limit_room = {};  // the size of a blank diskette image is its format's
    return {install, language, remove, configure, master};
}

std::map<std::string, Tree> results_of(const Action& action, const fs::path& run,
                                       const Outcome& outcome) {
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
            // The number grows only for a diskette that holds something, so the names run from
            // "disk 1" without gaps, as joined_sets expects. A label alone is enough to count.
            if (!t.empty()) results["disk " + std::to_string(++n)] = std::move(t);
        }
    }
    return results;
}

std::optional<Tree> joined_sets(const std::map<std::string, Tree>& results) {
    std::map<std::string, std::vector<const Tree*>>
        sets;  // by the label's first 8 characters, in order
    std::vector<std::pair<std::string, const Tree*>> disks;
    // Looked up by number instead of walking the map, whose text order would put "disk 10" before
    // "disk 2".
    for (int n = 1;; ++n) {
        const auto d = results.find("disk " + std::to_string(n));
        if (d == results.end()) break;
        const auto label = d->second.find(".dos-label");
        // A label is 8 characters of set name, 2 digits and a state mark: "KELENGL 01&" is the
        // first diskette of its set with more to come.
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
        // Gives "01" for 1. A hundredth diskette would give three digits, which never equal the
        // label's two, so such a set is rejected.
        std::snprintf(digits, sizeof digits, "%02d", number);
        if (label.substr(8, 2) != digits) return std::nullopt;
        // A diskette that follows the one marked as its set's last breaks the set.
        if (last_state.count(set) && last_state[set] != '&') return std::nullopt;
        last_state[set] = label[10];
        for (const auto& [path, bytes] : *tree) {
            // Appending joins a file split over diskettes: 30000 bytes on 01 and 10000 on 02
            // become one file of 40000. This relies on the diskettes coming in the order of their
            // numbers, which was checked above.
            if (path != ".dos-label") joined[set + "/" + path] += bytes;
        }
    }
    for (const auto& [set, state] : last_state) {
        // A set whose last diskette still announces another is incomplete. With no diskettes at
        // all there is nothing to reject and the result is an empty tree.
        if (state != '#') return std::nullopt;
    }
    return joined;
}

std::string lost_files(const Action& action, const fs::path& before, const fs::path& after) {
    std::string lost;
    for (const std::string& file : action.user_files) {
        const auto had = file_at(before, file);
        // A file that was not there before the run cannot be lost.
        if (!had) continue;
        // "c/AUTOEXEC.BAT" becomes "c/AUTOEXEC.BAK". Either name will do as long as its bytes are
        // the old ones, so a run stopped between backup and rewrite still passes.
        const std::string backup = fs::path(file).replace_extension(".BAK").generic_string();
        const bool kept = file_at(after, file) == had || file_at(after, backup) == had;
        if (!kept) lost += file + " ";
    }
    for (const auto& [file, bytes] : action.others) {
        // Compared with the bytes the action itself holds, not with `before`; a missing file
        // differs from them and counts as lost.
        if (file_at(after, file) != bytes) lost += file + " ";
    }
    for (const std::string& dir : action.sources) {
        if (read_tree(before / dir) != read_tree(after / dir)) lost += dir + "/ ";
    }
    return lost;
}

std::string action_test_name(int index) {
    // In the order in which sample_actions returns the actions. Index 7 gives names[2] and
    // where[1], "RemoveOnImages"; the index has to stay from 0 to 14.
    const char* names[] = {"Install", "AddLanguage", "Remove", "ConfigureAndSave", "MasterMode"};
    const char* where[] = {"", "OnImages", "WithOtherSpellings"};
    return std::string(names[index % 5]) + where[index / 5];
}

std::string differences(const std::map<std::string, Tree>& a,
                        const std::map<std::string, Tree>& b) {
    std::string out;
    // Serves as a sorted set of the paths of both sides, so a file found in both is reported once
    // and the message has a steady order.
    std::map<std::string, bool> names;
    for (const auto& [dir, tree] : a)
        for (const auto& [f, bytes] : tree) names[dir + "/" + f] = true;
    for (const auto& [dir, tree] : b)
        for (const auto& [f, bytes] : tree) names[dir + "/" + f] = true;
    const auto get = [](const std::map<std::string, Tree>& m,
                        const std::string& path) -> std::optional<std::string> {
        // Result names such as "c" or "disk 1" hold no slash, so the first one parts the result
        // from the path inside it.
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
        // Contents are shown only when both sides are shorter than 600 bytes, which keeps large
        // files out of the message.
        if (x && y && x->size() < 600 && y->size() < 600) out += "  [" + *x + "]\n  [" + *y + "]\n";
    }
    return out;
}

bool full_sweep() {
    const char* s = std::getenv("INSTKEL_SWEEP");
    // Any other value, like an unset variable, means the short run.
    return s != nullptr && std::string(s) == "full";
}

std::uint64_t sweep_stride(std::uint64_t short_stride) {
    return full_sweep() ? 1 : short_stride;
}

std::string Tally::line() const {
    std::ostringstream out;
    // Returned without a line end, which the caller adds. Scripts sum these lines up, so the
    // labels and their order have to stay as they are.
    out << "[sweep] " << loop << " / " << action << ": runs " << runs << ", faults " << faults
        << ", completed " << completed << ", fatal " << fatal << ", stopped " << stopped
        << ", crashes " << crashes << ", files lost " << files_lost;
    return out.str();
}

}  // namespace campaign
