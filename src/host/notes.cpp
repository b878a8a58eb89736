/*
 * Writes the launcher's hints: before the run, which listed media are not there yet, and after it,
 * where the program looked for a data file it could not open. The second hint is read out of the
 * program's output, so it depends on the exact wording of that message, and it asks the mapped
 * machine what the drive holds.
 */
#include "host/notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pc/kernel/kernel.h"

namespace host {

namespace {

bool missing(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as present, as does a path that fails
    // for another reason, such as permissions.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::vector<std::string> missing_media_notes(const LaunchOptions& o) {
    std::vector<std::string> notes;
    for (const DriveSpec& d : o.drives) {
        // Kept per drive: a path listed for two drives is noted for both.
        std::vector<std::string> told;
        for (const std::string& src : d.sources) {
            if (!missing(src) || std::find(told.begin(), told.end(), src) != told.end()) continue;
            told.push_back(src);
            const char* what =
                d.kind == pc::DriveKind::floppy ? "a blank diskette" : "a new hard-disk image";
            notes.push_back(std::string(1, d.letter) + ": " + src + " does not exist: " + what);
        }
    }
    return notes;
}

std::optional<std::string> data_file_note(int status, const std::string& output) {
    if (status != 1) return std::nullopt;
    // The key as it stands before any text is loaded.
    static const std::string KEY = "OPEN_ERR_'";
    static const std::string NAME = "\\INSTKEL.DAT'";
    const std::size_t at = output.find(KEY);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = output.find('\'', at + KEY.size());
    if (end == std::string::npos) return std::nullopt;
    const std::string path = output.substr(at + KEY.size(), end - at - KEY.size());
    // NAME ends with the closing quote found at `end`. KEY has 10 characters and the path at least
    // 3, so going back 13 from end + 1 cannot pass the start of the output.
    if (path.size() < 3 || path[1] != ':' ||
        output.compare(end + 1 - NAME.size(), NAME.size(), NAME) != 0)
        return std::nullopt;

    const char letter = path[0];
    std::string where;
    const auto kind = pc::drive_kind(letter);
    if (!kind) {
        where = std::string("drive ") + letter + ": is not mapped";
    } else if (*kind == pc::DriveKind::floppy) {
        const auto inserted = pc::inserted_medium(letter);
        if (!inserted)
            where = std::string("drive ") + letter + ": holds no diskette";
        else
            where = std::string("the diskette in ") + letter + ": is " +
                    pc::media_list(letter)[*inserted];
    } else {
        where = std::string("drive ") + letter + ": is " + pc::drive_host_dir(letter);
    }
    return "the program looked for its data file as " + path + " (" + where +
           "); the first diskette of a program set carries INSTKEL.DAT beside the program";
}

}  // namespace host
