#include "sysfiles/startup_files.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "datafile/fatal.h"
#include "datafile/menus.h"
#include "dos/dos.h"
#include "dos/drives.h"
#include "dos/paths.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "sysfiles/config.h"

StartupPaths startup_paths;
std::int16_t sysfile_permission = -1;
std::int16_t backup_done[2] = {0, 0};

namespace {

// Line pieces as the readers take them: a formatted rule, the filter's and
// the rewrite's reads, a backup's copy, the FILES scan.
constexpr int LINE_SIZE = 200;
constexpr int COPY_SIZE = 140;
constexpr int FILES_SIZE = 80;

bool ends_line(const char* text, int length) {
    return length > 0 && text[length - 1] == '\n';
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when text begins with word (upper case), letters compared without regard to case.
bool begins_with_word(const char* text, const char* word) {
    for (; *word; ++word, ++text) {
        if (upper(*text) != *word) return false;
    }
    return true;
}

// A line longer than the buffer comes in pieces. Only a piece that begins a
// line may be taken for a command, so the tail of a long user line is never
// mistaken for one of ours. A piece is counted, not ended by a NUL: whatever
// bytes a user's line holds are copied, and its line end with them.
struct LineReader {
    crt::Stream* stream;
    bool at_line_start = true;

    // The length of the next piece (at most size-1 bytes, a NUL after them),
    // or -1 at the end or on an error; `starts` tells whether it begins a line.
    int next(char* buffer, int size, bool& starts) {
        int length = 0;
        while (length < size - 1) {
            const int c = crt::fgetc(stream);
            if (c == crt::END_OF_FILE) break;
            buffer[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        buffer[length] = '\0';
        if (length == 0 || crt::ferror(stream) != 0) return -1;
        starts = at_line_start;
        at_line_start = ends_line(buffer, length);
        return length;
    }
};

void put_piece(const char* piece, int length, crt::Stream* out) {
    crt::fwrite(piece, 1, static_cast<std::size_t>(length), out);
}

// path with its last three characters replaced by `extension`.
void derived_name(char (&result)[STARTUP_PATH_SIZE], const char* path, const char* extension) {
    std::strncpy(result, path, STARTUP_PATH_SIZE - 1);
    result[STARTUP_PATH_SIZE - 1] = '\0';
    const std::size_t n = std::strlen(result);
    if (n >= 3) std::memcpy(result + n - 3, extension, 3);
}

void set_startup_path(char (&result)[STARTUP_PATH_SIZE], const char* root, const char* name) {
    char path[PATH_SIZE];
    std::strcpy(path, root);
    path_join(path, name);
    std::strncpy(result, path, STARTUP_PATH_SIZE - 1);
    result[STARTUP_PATH_SIZE - 1] = '\0';
}

// Set for the length of one removal: see UnopenableStartupFile.
UnopenableStartupFile g_unopenable = UnopenableStartupFile::ends_program;
// A start-up file was there but could not be opened, and the step stops.
bool g_step_stopped = false;

// A start-up file for reading, or none when it is not there. One that is
// there but cannot be opened ends the program (taken for absent, it would be
// left without its backup, or filtered not at all, or created anew), unless
// the removal only stops its step.
crt::Stream* open_startup_file(const char* path) {
    crt::Stream* s = crt::fopen(path, "r");
    if (s == nullptr && crt::error_number != crt::E_NOENT) {
        if (g_unopenable == UnopenableStartupFile::ends_program) fatal_error("OPEN_ERR_'%s'", path);
        g_step_stopped = true;
    }
    return s;
}

bool can_read(const char* path) {
    crt::Stream* s = open_startup_file(path);
    if (s == nullptr) return false;
    crt::fclose(s);
    return true;
}

void format_rule(char (&result)[LINE_SIZE], const SysFileRule& rule) {
    crt::snprintf(result, LINE_SIZE, rule.line_format, static_cast<char>(destination_slot.letter));
}

bool is_driver_rule(const SysFileRule& rule) {
    return rule.target != SYS_AUTOEXEC && rule.line_format.compare(0, 6, "DEVICE") == 0;
}

// The n-th (from 0) AUTOEXEC rule, or none.
const SysFileRule* autoexec_rule(int n) {
    for (const SysFileRule& rule : sys_file_rules) {
        if (rule.target == SYS_AUTOEXEC && n-- == 0) return &rule;
    }
    return nullptr;
}

bool has_config_rule() {
    for (const SysFileRule& rule : sys_file_rules) {
        if (rule.target != SYS_AUTOEXEC) return true;
    }
    return false;
}

const SysFileRule* first_driver_rule() {
    for (const SysFileRule& rule : sys_file_rules) {
        if (is_driver_rule(rule)) return &rule;
    }
    return nullptr;
}

// Which lines the filter takes out: with `prefix`, those whose first 16
// characters are the rule's (a shorter rule must match whole).
struct LineMatch {
    std::vector<std::string> lines;
    bool prefix = false;

    bool drops(const char* line, int length) const {
        const std::string_view piece(line, static_cast<std::size_t>(length));
        for (const std::string& l : lines) {
            const bool same = prefix && l.size() >= 16
                                  ? piece.substr(0, 16) == std::string_view(l).substr(0, 16)
                                  : piece == l;
            if (same) return true;
        }
        return false;
    }
};

// A scratch file that is to replace a start-up file is on the disk whole
// before the start-up file is deleted, so that a power loss leaves the one
// or the other: its buffer goes to DOS, and DOS commits it to the disk.
bool commit_stream(crt::Stream* out) {
    return crt::fflush(out) == 0 && crt::commit(crt::fileno(out)) == 0;
}

// Takes the matching lines out of one start-up file through the scratch
// file. False when the file could not be opened (nothing was done).
bool filter_startup_file(const char* path, int index, const LineMatch& match) {
    set_file_attributes(path, 0);
    backup_startup_file(path, index);
    if (g_step_stopped) return false;
    crt::Stream* in = open_startup_file(path);
    if (in == nullptr) return false;
    progress_line(1, "FILTERING", path);
    crt::Stream* out = crt::fopen(startup_paths.scratch, "w");
    if (out == nullptr) fatal_error("OPEN_ERR_'%s'", startup_paths.scratch);

    LineReader reader{in};
    char line[LINE_SIZE];
    bool starts = true;
    bool dropping = false;
    long written = 0;
    for (int length; (length = reader.next(line, LINE_SIZE, starts)) > 0;) {
        // A dropped line goes whole, however many pieces it came in.
        if (starts) dropping = match.drops(line, length);
        if (dropping) continue;
        put_piece(line, length, out);
        ++written;
    }
    const bool failed = crt::ferror(in) != 0 || crt::ferror(out) != 0;
    if (failed) fatal_error("AUTSYS_'%s'", "filter");
    crt::fclose(in);
    // The scratch file replaces the original: what a failed commit or close
    // did not write would be lost with it.
    if (!commit_stream(out) || crt::fclose(out) != 0) fatal_error("AUTSYS_'%s'", "filter");

    // The one scratch file serves both start-up files; under the file's own
    // scratch name it says whose it is, so that a run stopped between the
    // delete and the rename is finished by the next (finish_replacement).
    // An old file of that name goes first: beside a missing start-up file it
    // would be taken for it.
    char own_scratch[STARTUP_PATH_SIZE];
    derived_name(own_scratch, path, "@@@");
    crt::unlink(own_scratch);
    if (written == 0) {
        crt::unlink(path);
        if (crt::unlink(startup_paths.scratch) != 0) fatal_error("AUTSYS_'%s'", "unlink/rename");
        return true;
    }
    if (crt::rename(startup_paths.scratch, own_scratch) != 0)
        fatal_error("AUTSYS_'%s'", "unlink/rename");
    crt::unlink(path);  // a failure shows in the rename
    if (crt::rename(own_scratch, path) != 0) fatal_error("AUTSYS_'%s'", "unlink/rename");
    return true;
}

// A start-up file is replaced by deleting it and renaming its scratch file
// (X.@@@) onto its name, and the scratch file is complete before the delete.
// So a start-up file that is missing beside its scratch file was being
// replaced when the run stopped: the scratch file takes its name now, before
// anything reads the start-up files, whatever the user answered, as it holds
// the user's lines. A scratch file beside its start-up file may be half
// written, or may be the user's own: it stays until a rewrite with leave
// writes over it.
void finish_replacement(const char* root) {
    for (const char* name : {"autoexec.bat", "config.sys"}) {
        char path[STARTUP_PATH_SIZE], scratch[STARTUP_PATH_SIZE];
        set_startup_path(path, root, name);
        derived_name(scratch, path, "@@@");
        if (crt::access(scratch, crt::ACCESS_EXISTS) != 0) continue;
        if (crt::access(path, crt::ACCESS_EXISTS) != 0 && crt::error_number == crt::E_NOENT) {
            set_file_attributes(scratch, 0);
            if (crt::rename(scratch, path) != 0) fatal_error("AUTSYS_'%s'", "unlink/rename");
        }
    }
}

// The AUTOEXEC.BAT rewrite failed before the original was replaced: say so
// rather than report the line as added. A scratch file that replaces an
// original is committed first.
void check_rewrite_streams(crt::Stream* in, crt::Stream* out) {
    const bool failed = (in != nullptr && crt::ferror(in) != 0) || crt::ferror(out) != 0 ||
                        (in != nullptr && !commit_stream(out));
    if (in != nullptr) crt::fclose(in);
    if (crt::fclose(out) != 0 || failed) fatal_error("AUTSYS_'%s'", "append");
}

// Opens the CONFIG.SYS target for one append, with the line end the old last line lacked.
crt::Stream* open_config_target(const char* target, std::int16_t& ends_with_line_end) {
    crt::Stream* out = crt::fopen(target, "a");
    if (out == nullptr) fatal_error("OPEN_ERR_'%s'", startup_paths.config);
    if (ends_with_line_end == 0) crt::fputs("\n", out);
    // The file now ends with a line end, whatever this append writes.
    ends_with_line_end = 1;
    return out;
}

void close_config_target(crt::Stream* out) {
    const bool failed = crt::ferror(out) != 0;
    if (crt::fclose(out) != 0 || failed) fatal_error("AUTSYS_'%s'", "append");
}

// The progress line of one CONFIG.SYS append, and its backup.
void announce_config_append(const char* target, bool backup) {
    if (sysfile_permission == 1) {
        if (backup) backup_startup_file(startup_paths.config, 1);
        progress_line(1, "APPENDING", target);
    } else {
        progress_line(0, "CREATING", target);
    }
}

}  // namespace

void locate_startup_files() {
    char root[PATH_SIZE];
    slot_root_path(root, destination_slot, false);
    set_startup_path(startup_paths.autoexec, root, "autoexec.bat");
    set_startup_path(startup_paths.config, root, "config.sys");
    set_startup_path(startup_paths.scratch, root, "autsys.tmp");

    finish_replacement(root);
    if (can_read(startup_paths.autoexec)) return;
    if (probe_drive_type('C') == DRIVE_NONE) return;
    if (root[0] != 'C') finish_replacement("C:\\");
    if (!can_read("C:\\AUTOEXEC.BAT")) return;
    startup_paths.autoexec[0] = 'C';
    startup_paths.config[0] = 'C';
    startup_paths.scratch[0] = 'C';
}

void ask_sysfile_permission() {
    if (sysfile_permission != -1) return;
    sysfile_permission = message_box("SYSFILE", "NO") == 0 ? 1 : 0;
}

void backup_startup_file(const char* path, int index) {
    if (backup_done[index] != 0) return;
    char backup[STARTUP_PATH_SIZE];
    derived_name(backup, path, "BAK");
    progress_line(1, "CREATING", backup);

    crt::Stream* in = open_startup_file(path);
    if (in == nullptr) return;
    // No copy, no change: the original would be lost with the next step.
    crt::Stream* out = crt::fopen(backup, "w");
    if (out == nullptr) fatal_error("AUTSYS_'%s'", "backup");
    char line[COPY_SIZE];
    LineReader reader{in};
    bool starts = true;
    for (int length; (length = reader.next(line, COPY_SIZE, starts)) > 0;)
        put_piece(line, length, out);
    if (crt::ferror(in) != 0 || crt::ferror(out) != 0) fatal_error("AUTSYS_'%s'", "backup");
    crt::fclose(in);
    if (crt::fclose(out) != 0) fatal_error("AUTSYS_'%s'", "backup");
    backup_done[index] = 1;
}

void remove_product_lines(UnopenableStartupFile unopenable) {
    struct Mode {
        explicit Mode(UnopenableStartupFile u) {
            g_unopenable = u;
            g_step_stopped = false;
        }
        ~Mode() { g_unopenable = UnopenableStartupFile::ends_program; }
    } mode(unopenable);
    ask_sysfile_permission();
    locate_startup_files();
    // A file the search could not open only moved it on; what counts is
    // the file it settled on.
    g_step_stopped = false;

    if (sysfile_permission != 1) {
        for (const char* path : {startup_paths.autoexec, startup_paths.config}) {
            char side[STARTUP_PATH_SIZE];
            derived_name(side, path, "QPD");
            if (crt::unlink(side) == 0) progress_line(0, "DELETING", side);
        }
        return;
    }

    LineMatch autoexec_lines;
    for (const SysFileRule& rule : sys_file_rules) {
        if (rule.target != SYS_AUTOEXEC) continue;
        char line[LINE_SIZE];
        format_rule(line, rule);
        autoexec_lines.lines.emplace_back(line);
    }
    // CONFIG.SYS is looked at without an AUTOEXEC.BAT too: a driver line
    // left behind would be doubled by the next installation.
    filter_startup_file(startup_paths.autoexec, 0, autoexec_lines);
    // An AUTOEXEC.BAT that is there but cannot be opened ends the step:
    // CONFIG.SYS is not looked at either.
    if (g_step_stopped) return;

    const SysFileRule* driver = first_driver_rule();
    if (driver == nullptr) return;
    LineMatch driver_lines;
    char line[LINE_SIZE];
    format_rule(line, *driver);
    driver_lines.lines.emplace_back(line);
    driver_lines.prefix = true;
    filter_startup_file(startup_paths.config, 1, driver_lines);
}

void append_product_lines() {
    ask_sysfile_permission();
    locate_startup_files();
    const bool permitted = sysfile_permission == 1;

    if (autoexec_rule(0) != nullptr) {
        if (permitted) {
            set_file_attributes(startup_paths.autoexec, 0);
            progress_line(1, "APPENDING", startup_paths.autoexec);
        }
        rewrite_autoexec(startup_paths.autoexec);
    }

    if (!has_config_rule()) return;
    char target[STARTUP_PATH_SIZE];
    if (permitted) {
        set_file_attributes(startup_paths.config, 0);
        std::strcpy(target, startup_paths.config);
    } else {
        derived_name(target, startup_paths.config, "QPD");
        crt::unlink(target);
    }
    std::int16_t ends_with_line_end = 0;
    const std::int16_t files = files_setting(startup_paths.config, ends_with_line_end);

    if (files < MINIMUM_FILES) {
        announce_config_append(target, files != -1);
        crt::Stream* out = open_config_target(target, ends_with_line_end);
        for (const SysFileRule& rule : sys_file_rules) {
            if (rule.target == SYS_AUTOEXEC) continue;
            if (is_driver_rule(rule)) {
                write_driver_line(out, rule);
            } else {
                char line[LINE_SIZE];
                format_rule(line, rule);
                crt::fputs(line, out);
            }
        }
        close_config_target(out);
        return;
    }
    for (const SysFileRule& rule : sys_file_rules) {
        if (!is_driver_rule(rule)) continue;
        announce_config_append(target, true);
        crt::Stream* out = open_config_target(target, ends_with_line_end);
        write_driver_line(out, rule);
        close_config_target(out);
    }
}

std::int16_t files_setting(const char* path, std::int16_t& ends_with_line_end) {
    std::int16_t number = 0;
    ends_with_line_end = 0;
    crt::Stream* in = open_startup_file(path);
    if (in == nullptr) return -1;
    LineReader reader{in};
    char line[FILES_SIZE];
    bool starts = true;
    for (int length; (length = reader.next(line, FILES_SIZE, starts)) > 0;) {
        ends_with_line_end = ends_line(line, length) ? 1 : 0;
        if (!starts || length < 5 || !begins_with_word(line, "FILES")) continue;
        const char* p = line + 5;
        const char* end = line + length;
        while (p < end && (*p < '0' || *p > '9')) ++p;
        if (p == end) continue;
        long value = 0;
        for (; p < end && *p >= '0' && *p <= '9'; ++p) {
            // An absurdly large count is still a large one, not a wrapped one.
            if (value < 0x7FFF) value = value * 10 + (*p - '0');
        }
        number = static_cast<std::int16_t>(value > 0x7FFF ? 0x7FFF : value);
    }
    // A FILES line after the unreadable part would be missed.
    if (crt::ferror(in) != 0) fatal_error("AUTSYS_'%s'", "append");
    crt::fclose(in);
    return number;
}

void write_driver_line(crt::Stream* file, const SysFileRule& rule) {
    char config_path[PATH_SIZE];
    slot_root_path(config_path, destination_slot, true);
    path_join(config_path, "config.dat");
    load_configuration(config_path);

    const OptionEntry* entry = find_scanner(config_keys[CONFIG_SCANNER].value);
    if (entry == nullptr || !entry->word) return;

    char formatted[LINE_SIZE];
    format_rule(formatted, rule);
    const std::size_t n = std::strlen(formatted);
    if (n > 0) formatted[n - 1] = '\0';
    // One byte stays for the line end, so a line that had to be cut is still a line.
    char line[DRIVER_LINE_SIZE];
    if (entry->value != 0) {
        crt::snprintf(line, DRIVER_LINE_SIZE - 1, "%s%s.sys BASE=%03X", formatted, *entry->word,
                      config_keys[CONFIG_SCANADDR].value);
    } else {
        crt::snprintf(line, DRIVER_LINE_SIZE - 1, "%s%s.sys", formatted, *entry->word);
    }
    std::strcat(line, "\n");
    crt::fputs(line, file);
}

void rewrite_autoexec(const char* autoexec_path) {
    const SysFileRule* first = autoexec_rule(0);
    if (first == nullptr) return;
    char first_line[LINE_SIZE];
    format_rule(first_line, *first);

    crt::Stream* in = sysfile_permission == 1 ? crt::fopen(autoexec_path, "r") : nullptr;
    // A file that is there but cannot be read must not be replaced by one line.
    if (sysfile_permission == 1 && in == nullptr && crt::error_number != crt::E_NOENT) {
        fatal_error("OPEN_ERR_'%s'", autoexec_path);
    }
    if (in != nullptr) {
        LineReader reader{in};
        char line[COPY_SIZE];
        bool starts = true;
        bool has_path = false;
        while (!has_path && reader.next(line, COPY_SIZE, starts) > 0)
            has_path = starts && is_path_line(line);
        // A read error is no end of the file: the PATH line may come later.
        if (crt::ferror(in) != 0) fatal_error("AUTSYS_'%s'", "append");
        crt::fclose(in);

        backup_startup_file(autoexec_path, 0);
        char scratch[STARTUP_PATH_SIZE];
        derived_name(scratch, autoexec_path, "@@@");
        in = crt::fopen(autoexec_path, "r");
        if (in == nullptr) fatal_error("OPEN_ERR_'%s'", autoexec_path);
        crt::Stream* out = crt::fopen(scratch, "w");
        if (out == nullptr) fatal_error("OPEN_ERR_'%s'", scratch);

        const SysFileRule* second = has_path ? autoexec_rule(1) : nullptr;
        char second_line[LINE_SIZE] = {};
        if (second != nullptr) format_rule(second_line, *second);
        if (!has_path) crt::fputs(first_line, out);

        LineReader copier{in};
        // 0: before the PATH line, 1: inside it, 2: the rule is written.
        int path_state = has_path ? 0 : 2;
        for (int length; (length = copier.next(line, COPY_SIZE, starts)) > 0;) {
            if (path_state == 0 && starts && is_path_line(line)) path_state = 1;
            put_piece(line, length, out);
            if (path_state == 1 && ends_line(line, length)) {
                crt::fputs(second_line, out);
                path_state = 2;
            }
        }
        // A PATH line that is the file's last and has no line end gets one.
        if (path_state == 1) {
            crt::fputs("\n", out);
            crt::fputs(second_line, out);
        }
        check_rewrite_streams(in, out);
        crt::unlink(autoexec_path);  // a failure shows in the rename
        // Without the rename AUTOEXEC.BAT is gone and the user's lines sit
        // in the scratch file, which the next rewrite would overwrite.
        if (crt::rename(scratch, autoexec_path) != 0) fatal_error("AUTSYS_'%s'", "unlink/rename");
        return;
    }

    char new_file[STARTUP_PATH_SIZE];
    if (sysfile_permission == 1) {
        std::strcpy(new_file, autoexec_path);
    } else {
        derived_name(new_file, autoexec_path, "QPD");
        progress_line(0, "CREATING", new_file);
    }
    crt::unlink(new_file);
    crt::Stream* out = crt::fopen(new_file, "w");
    if (out == nullptr) fatal_error("OPEN_ERR_'%s'", new_file);
    crt::fputs(first_line, out);
    check_rewrite_streams(nullptr, out);
}

bool is_path_line(const char* line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto end = [](char c) { return c == '\0' || c == '\n' || c == '\r'; };
    const char* p = line;
    for (;;) {
        while (blank(*p)) ++p;
        if (*p == '@') ++p;
        if (end(*p)) return false;
        if (begins_with_word(p, "PATH")) return true;
        if (begins_with_word(p, "REM")) return false;
        while (!blank(*p) && !end(*p)) ++p;
    }
}

void reset_sysfiles_state() {
    g_unopenable = UnopenableStartupFile::ends_program;
    g_step_stopped = false;
    startup_paths = StartupPaths{};
    sysfile_permission = -1;
    backup_done[0] = backup_done[1] = 0;
}
