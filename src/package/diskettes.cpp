#include "package/diskettes.h"

#include <cstring>
#include <string>
#include <vector>

#include "datafile/fatal.h"
#include "dos/dos.h"
#include "dos/paths.h"
#include "menus/message_box.h"
#include "package/contents.h"
#include "package/copy.h"
#include "package/removal.h"
#include "screen/video.h"
#include "sysfiles/startup_files.h"

namespace {

// The labels this run gave to new diskettes, upper case, in their 8.3 form.
std::vector<std::string> given_labels;

// Whether the diskette in the destination drive is one this run has written.
bool written_in_this_run() {
    char pattern[PATH_SIZE];
    slot_root_path(pattern, destination_slot, false);
    path_join(pattern, "*.*");
    FindRecord found;
    if (find_first(pattern, ATTRIBUTE_LABEL, found) != 0) return false;
    // the search gives names in upper case, as the labels are kept
    for (const std::string& given : given_labels) {
        if (given == found.name()) return true;
    }
    return false;
}

void copy_part(char (&buffer)[SET_PART_SIZE], const char* text) {
    crt::snprintf(buffer, SET_PART_SIZE, "%s", text);
}

}  // namespace

void set_name_parts(char (&prefix)[SET_PART_SIZE], char (&tag)[SET_PART_SIZE], int label_form) {
    switch (set_kind) {
        case SET_PROGRAM:
            copy_part(prefix, "kel");
            copy_part(tag, language_tag);
            break;
        case SET_SHARED:
            // Shared files are the same for every language: one label for all,
            // while the request names the set the user was given.
            copy_part(prefix, "kel");
            copy_part(tag, label_form != 0 ? "shar" : language_tag);
            break;
        case SET_LANGUAGE:
            copy_part(prefix, "lng");
            copy_part(tag, set_tag);
            break;
        default:
            fatal_error("CFILE_'%s'%d", "bad class", -2);
    }
}

void format_set_label(char (&label)[SET_LABEL_SIZE], int number, char state) {
    char prefix[SET_PART_SIZE], tag[SET_PART_SIZE];
    set_name_parts(prefix, tag, 1);
    crt::snprintf(label, SET_LABEL_SIZE, SET_LABEL_FORMAT, prefix, tag, number, state);
}

std::int16_t request_diskette(const DriveSlot& slot) {
    char prefix[SET_PART_SIZE], tag[SET_PART_SIZE];
    set_name_parts(prefix, tag, 0);
    char name[2 * SET_PART_SIZE];
    crt::snprintf(name, sizeof name, "%s%s", prefix, tag);
    to_upper_case(name);  // a-z only: the "????" of any language set stays
    // The shared set is handed out as the program set's second diskette.
    const int number = slot.disk + (set_kind == SET_SHARED ? 1 : 0);
    for (;;) {
        if (message_box("REQ_INS%s%d%c", "OK", name, number, slot.letter) == 0) {
            // The drive is read next; the user sees the box gone first.
            flush_cells();
            return 0;
        }
        if (message_box("VER_CANCEL", "NO") == 0) return 1;
    }
}

std::int16_t await_source_diskette() {
    if (source_slot.type == DRIVE_FIXED) return 0;
    for (;;) {
        if (request_diskette(source_slot) != 0) return 1;
        char pattern[PATH_SIZE];
        slot_root_path(pattern, source_slot, false);
        char label[SET_LABEL_SIZE];
        format_set_label(label, source_slot.disk, '?');
        path_join(pattern, label);
        FindRecord found;
        // No such label: a wrong diskette, or none at all; ask again.
        if (find_first(pattern, ATTRIBUTE_LABEL, found) != 0) continue;
        const char* name = found.name();
        if (set_kind == SET_LANGUAGE) {
            char tag[SET_PART_SIZE] = {};
            if (std::strlen(name) > 3) crt::snprintf(tag, sizeof tag, "%.4s", name + 3);
            copy_tag(set_tag, tag);
        }
        if (std::strlen(name) > 11 && name[11] == DISK_FOLLOWS) {
            ++source_slot.disk;
        } else {
            source_slot.last_disk = 1;
        }
        return 0;
    }
}

std::int16_t start_destination_diskette(char state) {
    forget_made_dirs();
    if (state == DISK_FOLLOWS) {
        if (destination_slot.type != DRIVE_FIXED) {
            // The diskette just filled, confirmed again unchanged, would be
            // wiped with the set on it.
            do {
                if (request_diskette(destination_slot) != 0) return 1;
            } while (written_in_this_run());
            // On a diskette this empties it: a new set starts on a blank disk.
            if (remove_installation() != 0) return 1;
            ++destination_slot.disk;
        } else if (set_kind == SET_PROGRAM) {
            if (remove_installation() != 0) return 1;
            append_product_lines();
        }
    }
    if (destination_slot.type != DRIVE_FIXED) {
        char label[SET_LABEL_SIZE];
        format_set_label(label, destination_slot.disk - 1, state);
        if (set_volume_label(destination_slot.letter, label) != 0)
            fatal_error("FILE_ERR_'%s'", "chglabel");
        to_upper_case(label);
        given_labels.push_back(label);
    }
    return 0;
}

void reset_diskettes_state() {
    given_labels.clear();
}
