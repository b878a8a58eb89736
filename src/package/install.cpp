#include "package/install.h"

#include "datafile/fatal.h"
#include "dos/drives.h"
#include "menus/message_box.h"
#include "package/contents.h"
#include "package/copy.h"
#include "package/diskettes.h"

namespace {

// The files of a set lie on its diskettes in list order; what a source
// diskette does not hold is taken to be on the next one, and a file that
// ended the last diskette may continue at the start of the new one.
struct Pass {
    const ContentsEntry* current = nullptr;
    const ContentsEntry* previous = nullptr;  // the last entry copied in this pass
    std::int16_t continuing = 0;              // trying to continue previous from a new diskette
    std::int16_t strict = 1;  // a missing source file is fatal, not the end of a diskette
};

// Only what the pass copies: on a fixed destination the entries of the
// contents file just read, on new diskettes of a language set the entries of
// that set.
bool selected(const ContentsEntry& entry, std::int16_t kind, const char* set) {
    if (destination_slot.type == DRIVE_FIXED) return entry.mark == 1;
    if (kind == SET_LANGUAGE) return entry_in_set(entry, set);
    return true;
}

[[noreturn]] void source_missing(const ContentsEntry& entry) {
    char path[PATH_SIZE];
    entry_path(path, entry, source_slot);
    fatal_error("OPEN_ERR_'%s'", path);
}

}  // namespace

std::int16_t install_set(std::int16_t kind, const char* language, const char* set) {
    if (kind < SET_PROGRAM || kind > SET_LANGUAGE) fatal_error("CFILE_'%s'%d", "bad class", -2);
    set_kind = kind;
    // The tags come from the data file; one that does not fit a pass buffer
    // would end up in labels and names cut short.
    if (!copy_tag(language_tag, language) || !copy_tag(set_tag, set)) fatal_error("BAD_DAT_FILE");
    // A language pass from diskettes replaces set_tag with the name on the
    // first label; selection and the new contents file keep the caller's.
    char caller_set[TAG_SIZE];
    copy_tag(caller_set, set);

    refresh_slot(source_slot);
    refresh_slot(destination_slot);
    // Every new diskette is wiped before it is filled, and the files are read
    // from the source drive without asking for the source diskette again: in
    // one drive the pass would wipe its own source and could never succeed.
    if (source_slot.type != DRIVE_FIXED && destination_slot.type != DRIVE_FIXED &&
        source_slot.letter == destination_slot.letter) {
        message_box("ERR_DRIVE%c", "OK", destination_slot.letter);
        return 1;
    }

    if (await_source_diskette() != 0) return 1;
    read_contents();

    Pass pass;
    pass.current = class_lists[kind];

    if (start_destination_diskette(DISK_FOLLOWS) != 0) return 1;
    if (destination_slot.type != DRIVE_FIXED) write_contents(kind, caller_set);

    for (;;) {
        if (pass.current == nullptr && source_slot.last_disk == 1) break;
        std::int16_t not_found = 0;
        if (pass.current == nullptr) {
            // The list is used up but the diskette says another follows: the
            // last file copied may continue there.
            pass.continuing = 1;
            pass.strict = 1;
        }
        if (pass.continuing != 0) {
            if (pass.previous == nullptr) {
                // Nothing was copied yet, so nothing can continue: go through
                // the set's remaining diskettes until the last one.
                if (await_source_diskette() != 0) return 1;
                pass.continuing = 0;
                continue;
            }
            pass.current = pass.previous;
            if (await_source_diskette() != 0) return 1;
        }
        if (!selected(*pass.current, kind, caller_set)) {
            pass.current = pass.current->next;
            continue;
        }
        if (copy_entry(pass.current, pass.continuing, not_found) != 0) {
            if (not_found == 0) return 1;
            if (pass.strict != 0) source_missing(*pass.current);
            if (pass.continuing == 0) {
                // The diskette is used up: ask for the next one and first try
                // to continue the file copied last.
                pass.continuing = 1;
                continue;
            }
            // The previous file was not split; the missing one must be on the
            // new diskette.
            pass.strict = 1;
        } else {
            pass.strict = static_cast<std::int16_t>(source_slot.last_disk);
        }
        pass.continuing = 0;
        pass.previous = pass.current;
        pass.current = pass.current->next;
    }
    return start_destination_diskette(DISK_LAST);
}
