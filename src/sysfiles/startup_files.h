// The product's lines in AUTOEXEC.BAT and CONFIG.SYS: added after an
// installation or a configuration change, taken out before a removal or a
// rewrite. With the user's leave the real files change; without it the lines
// go to side files (.QPD) for the user to merge by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datafile/sysrules.h"
#include "pc/crt/crt.h"

// A start-up path: "X:\AUTOEXEC.BAT" and the like, at most 19 characters.
constexpr std::size_t STARTUP_PATH_SIZE = 20;
// The least FILES= setting the software needs.
constexpr std::int16_t MINIMUM_FILES = 20;
// Buffer of one driver line.
constexpr std::size_t DRIVER_LINE_SIZE = 80;

// The three files in the root of the one drive that holds them.
struct StartupPaths {
    char autoexec[STARTUP_PATH_SIZE] = {};  // X:\AUTOEXEC.BAT
    char config[STARTUP_PATH_SIZE] = {};    // X:\CONFIG.SYS
    char scratch[STARTUP_PATH_SIZE] = {};   // X:\AUTSYS.TMP
};
extern StartupPaths startup_paths;

// -1 until "SYSFILE" was asked in this run, then 1 (may change) or 0.
extern std::int16_t sysfile_permission;
// Index 0 AUTOEXEC.BAT, 1 CONFIG.SYS: set once the file was backed up in this run.
extern std::int16_t backup_done[2];

// What a start-up file that is there but cannot be opened does. Where lines
// are added afterwards (installation, configuration save) it ends the
// program: taken for absent, the file would be created anew over the user's.
// The removal of an installation only stops its start-up file step and goes
// on with the control directory.
enum class UnopenableStartupFile : std::uint8_t { ends_program, stops_step };

// Takes every product line out of AUTOEXEC.BAT and CONFIG.SYS, or, without
// leave, deletes the side files. Failures end the program.
void remove_product_lines(UnopenableStartupFile unopenable = UnopenableStartupFile::ends_program);
// Adds the product's lines to AUTOEXEC.BAT and CONFIG.SYS, or, without
// leave, writes them to the side files. Failures end the program.
void append_product_lines();

// The pieces, for the two operations above and for tests.

// Fills startup_paths: the destination drive's root, or C:'s when only C:
// has an AUTOEXEC.BAT.
void locate_startup_files();
// Asks "SYSFILE" once per run and sets sysfile_permission.
void ask_sysfile_permission();
// Copies the file to its .BAK name, once per run for each index.
void backup_startup_file(const char* path, int index);
// The number the last FILES line of the file sets (0 without one, -1 when the
// file cannot be read); ends_with_line_end tells whether its last line ended
// with one.
std::int16_t files_setting(const char* path, std::int16_t& ends_with_line_end);
// Writes the scanner driver line of a DEVICE rule, completed from config.dat
// and the SCANNER option set; nothing when the scanner has no driver.
void write_driver_line(crt::Stream* file, const SysFileRule& rule);
// Puts the first AUTOEXEC rule at the top of AUTOEXEC.BAT, or the second
// right after its first PATH line; creates the file (or the side file).
void rewrite_autoexec(const char* autoexec_path);
// True for a line whose command is PATH (SET PATH=... too), not for a remark.
bool is_path_line(const char* line);

// Tests: the question not asked, nothing backed up, the paths empty.
void reset_sysfiles_state();
