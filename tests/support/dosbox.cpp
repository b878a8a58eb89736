/*
 * Lets DOSBox read disk images or host directories and returns what DOS sees on them: names,
 * sizes, time stamps and file contents. A run writes a configuration and a batch file, starts
 * DOSBox once and leaves its results as numbered files in a host directory mounted as Y:. The tree
 * is built by such runs, one for each directory level and a last one that copies the files out.
 * Failures are reported as text in the run or the listing, not thrown by this code's own checks.
 */
#include "dosbox.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_files.h"
#include "shell.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Takes line ends and blanks off the end but just blanks off the front; a string of blanks becomes
// empty.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// An empty path gives the root, "A:\", and "SUB/X.TXT" gives "A:\SUB\X.TXT".
std::string dos_path(char letter, const std::string& path) {
    std::string p = std::string(1, letter) + ":\\";
    for (char c : path) p += c == '/' ? '\\' : c;
    return p;
}

// One directory's entries from what DIR printed, "." and ".." left out.
// DOSBox prints "%-8s %-3s   %16s %02d-%02d-%04d %2d:%02d", <DIR> for a directory.
bool parse_dir(const std::string& text, const std::string& parent, DosboxTree& out,
               std::vector<std::string>& subdirs) {
    // Fills the entries and collects the subdirectories for the next round. The result tells
    // whether DIR printed its "Directory of" line, so an empty directory differs from a failed
    // listing.
    std::istringstream in(text);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.starts_with("Directory of ")) {
            header = true;
            continue;
        }
        // Shorter lines would make the substr calls below throw or come out empty; the totals at
        // the end of the listing are no entries.
        if (line.size() < 13 || line.find("File(s)") != std::string::npos ||
            line.find("Dir(s)") != std::string::npos)
            continue;
        // Name and extension are cut by column, 0 to 7 and 9 to 11, since the name field is padded
        // with blanks and has no dot.
        const std::string name = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
        std::istringstream rest(line.substr(12));
        std::string size, date, time;
        rest >> size >> date >> time;
        // Other lines DIR prints, such as the volume label, fail here as they have no
        // ten-character date in that place.
        if (name.empty() || date.size() != 10 || time.empty()) continue;
        if (name == "." || name == "..") continue;
        // The hour is padded with a blank that the stream skips, so "9:05" arrives with four
        // characters and becomes "09:05", the form dos_stamp gives.
        if (time.size() == 4) time = "0" + time;
        const std::string full =
            parent + (parent.empty() ? "" : "/") + name + (ext.empty() ? "" : "." + ext);
        DosboxEntry e;
        e.when = date + " " + time;
        if (size == "<DIR>") {
            e.dir = true;
            subdirs.push_back(full);
        } else {
            // DIR groups the digits with commas: "1,234" has to become 1234 before the conversion.
            std::string digits;
            for (char c : size)
                if (c != ',') digits += c;
            e.size = std::stoull(digits);
        }
        out[full] = e;
    }
    return header;
}

// The name of the nth output file DOSBox writes: a letter and a number.
std::string output_name(char kind, std::size_t n) {
    std::string name(1, kind);
    name.append(std::to_string(n));
    return name;
}

// Each format takes the letter first and the host path second, the order in which run_dosbox
// passes them.
const char* mount_command(const DosboxMount& m) {
    switch (m.kind) {
        case DosboxMount::Kind::floppy:
            return "imgmount %c %s -t floppy";
        case DosboxMount::Kind::hdd:
            return "imgmount %c %s -t hdd";
        case DosboxMount::Kind::dir:
            return "mount %c %s";
    }
    return "";
}

}  // namespace

// An empty string means DOSBox was found; otherwise the text is the reason for the caller to show.
std::string dosbox_missing() {
    int rc = 0;
    run_command("command -v dosbox >/dev/null 2>&1", &rc);
    return rc == 0 ? std::string{} : "DOSBox (Debian package dosbox) is needed";
}

DosboxRun run_dosbox(const std::string& work_dir, const std::string& out_dir,
                     const std::vector<DosboxStep>& steps, int timeout_seconds) {
    // Has to exist before the start, as it holds RUN.BAT and is mounted as Y:.
    fs::create_directories(out_dir);
    const fs::path conf = fs::path(work_dir) / "dosbox.conf";
    {
        // As little machine as the commands need, as fast as the host runs it.
        std::ofstream c(conf);
        c << "[sdl]\noutput=surface\n[dosbox]\nmemsize=4\n[cpu]\ncycles=max\n"
             "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n"
             "[dos]\nkeyboardlayout=none\n[autoexec]\n";
        // The commands go in a batch file: DOSBox keeps only 4K of autoexec.
        c << "mount y " << out_dir << "\ncall y:\\RUN.BAT\nexit\n";
        // Binary mode keeps the written CR LF pairs as they are on any host.
        std::ofstream b(fs::path(out_dir) / "RUN.BAT", std::ios::binary);
        b << "@echo off\r\n";
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const DosboxMount& m = steps[i].mount;
            char line[4096];
            std::snprintf(line, sizeof line, mount_command(m), m.letter, m.host_path.c_str());
            // What the mount command prints is kept under the step's number, to explain a listing
            // that fails later.
            b << line << " > Y:\\" << output_name('M', i) << ".TXT\r\n";
            for (const std::string& cmd : steps[i].commands) b << cmd << "\r\n";
            // Unmounting at the end of a step frees the letter for the next one.
            b << (m.kind == DosboxMount::Kind::dir ? "mount" : "imgmount") << " -u " << m.letter
              << " > NUL\r\n";
        }
    }
    const fs::path log = fs::path(work_dir) / "dosbox.log";
    int rc = 0;
    // The dummy drivers let DOSBox run without display or sound, and HOME in the work directory
    // keeps the user's own settings out. A run over the time limit is killed, which gives a
    // nonzero status and so finished = false.
    run_command("cd " + sh_quote(work_dir) + " && HOME=" + sh_quote(work_dir) +
                    " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -s KILL " +
                    std::to_string(timeout_seconds) + " dosbox -noconsole -conf " +
                    sh_quote(conf.string()) + " >" + sh_quote(log.string()) + " 2>&1",
                &rc);
    DosboxRun r;
    r.finished = rc == 0;
    r.log = slurp(log);
    for (std::size_t i = 0; i < steps.size(); ++i)
        r.mount_messages.push_back(trim(slurp(fs::path(out_dir) / (output_name('M', i) + ".TXT"))));
    return r;
}

std::map<char, DosboxListing> dosbox_trees(const std::string& work_dir,
                                           const std::vector<DosboxMount>& mounts) {
    std::map<char, DosboxListing> result;
    // Each round lists the directories the last one found, one level deeper,
    // on every medium.
    std::map<char, std::vector<std::string>> level;
    for (const DosboxMount& m : mounts) {
        // Creates the listing even if nothing is found, so each mount has one in the result.
        result[m.letter];
        level[m.letter] = {""};
    }
    for (int round = 0; !level.empty(); ++round) {
        const std::string out = work_dir + "/out" + std::to_string(round);
        // Clears output of an earlier call, which could otherwise be read as this round's listing.
        fs::remove_all(out);
        std::vector<DosboxStep> steps;
        std::vector<std::pair<char, std::string>> listed;
        for (const DosboxMount& m : mounts) {
            if (!level.count(m.letter)) continue;
            steps.push_back({m, {}});
            for (const std::string& dir : level[m.letter]) {
                // The number in the file name is the index in listed, which is how the loop after
                // the run matches a text to its medium and directory.
                steps.back().commands.push_back("dir " + dos_path(m.letter, dir) + " > Y:\\" +
                                                output_name('D', listed.size()) + ".TXT");
                listed.emplace_back(m.letter, dir);
            }
        }
        const DosboxRun run = run_dosbox(work_dir, out, steps);
        // Refilled below with the subdirectories just found. If DOSBox did not finish, it stays
        // empty and the loop ends.
        level.clear();
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const auto& [letter, dir] = listed[i];
            DosboxListing& r = result[letter];
            if (!run.finished) {
                r.error = "DOSBox did not finish: " + run.log;
                continue;
            }
            const std::string text = slurp(out + "/" + output_name('D', i) + ".TXT");
            std::vector<std::string> subdirs;
            if (!parse_dir(text, dir, r.tree, subdirs)) {
                std::string mounted;
                for (std::size_t s = 0; s < steps.size(); ++s)
                    if (steps[s].mount.letter == letter) mounted = run.mount_messages[s];
                r.error =
                    "DOSBox could not list " + dos_path(letter, dir) + ": " + mounted + " " + text;
                continue;
            }
            for (const std::string& sub : subdirs) level[letter].push_back(sub);
        }
    }
    // Every file copied out under a name of its own.
    const std::string out = work_dir + "/files";
    fs::remove_all(out);
    std::vector<DosboxStep> steps;
    std::vector<std::pair<char, std::string>> files;
    for (const DosboxMount& m : mounts) {
        const DosboxListing& r = result[m.letter];
        // A medium whose listing failed has an incomplete tree, so its files are not copied.
        if (!r.error.empty()) continue;
        steps.push_back({m, {}});
        for (const auto& [path, e] : r.tree)
            if (!e.dir) {
                steps.back().commands.push_back("copy " + dos_path(m.letter, path) + " Y:\\" +
                                                output_name('F', files.size()) + " > NUL");
                files.emplace_back(m.letter, path);
            }
    }
    if (files.empty()) return result;
    const DosboxRun run = run_dosbox(work_dir, out, steps);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [letter, path] = files[i];
        DosboxListing& r = result[letter];
        const fs::path p = fs::path(out) / output_name('F', i);
        // An unfinished run marks every medium with files as failed, even if some copies were
        // already made.
        if (!run.finished)
            r.error = "DOSBox did not finish: " + run.log;
        else if (!fs::exists(p))
            r.error = "DOSBox could not copy " + dos_path(letter, path);
        else
            r.tree[path].bytes = slurp(p);
    }
    return result;
}

DosboxListing dosbox_tree(const std::string& work_dir, const DosboxMount& mount) {
    return dosbox_trees(work_dir, {mount})[mount.letter];
}

// Unpacks the DOS date and time words: day in the low 5 bits, month in the next 4, years since
// 1980 above. 0x1E6F and 0x73C0 give "15-03-1995 14:30". Seconds are dropped, as DIR doesn't print
// them.
std::string dos_stamp(std::uint16_t date, std::uint16_t time) {
    char s[32];
    std::snprintf(s, sizeof s, "%02d-%02d-%04d %02d:%02d", date & 31, (date >> 5) & 15,
                  1980 + (date >> 9), time >> 11, (time >> 5) & 63);
    return s;
}

}  // namespace testing_support
