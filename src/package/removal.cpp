#include "package/removal.h"

#include <cstring>

#include "dos/dos.h"
#include "dos/drives.h"
#include "dos/paths.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "pc/crt/crt.h"
#include "sysfiles/startup_files.h"

namespace {

// Hidden, system and directory entries as well as plain ones; never the label.
constexpr std::uint16_t TREE_SEARCH_MASK =
    ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY;

// "X:\" and nothing more: the root stays.
bool is_drive_root(const char* path) {
    return std::strlen(path) == 3;
}

// path_join cuts a path that does not fit, and a cut path names some other
// entry; such an entry is passed over instead.
bool joined_fits(const char* path, const char* component) {
    return std::strlen(path) + 1 + std::strlen(component) < PATH_SIZE;
}

}  // namespace

std::int16_t remove_installation(UnopenableStartupFile unopenable) {
    // The start-up file lines go first: they point into the directory.
    if (destination_slot.type == DRIVE_FIXED) remove_product_lines(unopenable);

    char root[PATH_SIZE];
    slot_root_path(root, destination_slot, false);
    // The control directory cannot be removed while it is the drive's current
    // directory, so work from the root and go back afterwards.
    char remembered[PATH_SIZE];
    const bool have_remembered = current_directory(destination_slot.letter & 0x1F, remembered) == 0;
    change_directory(root);

    char removal_root[PATH_SIZE];
    slot_root_path(removal_root, destination_slot, destination_slot.type == DRIVE_FIXED);
    const std::int16_t result = remove_tree(removal_root);

    // When DOS could not say where the drive stood, it stays at the root;
    // a directory that went with the removal cannot be entered again either.
    if (have_remembered) change_directory(remembered);
    return result;
}

std::int16_t remove_tree(const char* path) {
    char directory[PATH_SIZE];
    std::strncpy(directory, path, PATH_SIZE - 1);
    directory[PATH_SIZE - 1] = '\0';

    if (joined_fits(directory, "*.*")) {
        char pattern[PATH_SIZE];
        std::strcpy(pattern, directory);
        path_join(pattern, "*.*");
        FindRecord record;
        for (std::uint16_t rc = find_first(pattern, TREE_SEARCH_MASK, record); rc == 0;
             rc = find_next(record)) {
            const char* name = record.name();
            if (name[0] == '.') continue;  // the directory itself and its parent
            if (!joined_fits(directory, name)) continue;
            char entry[PATH_SIZE];
            std::strcpy(entry, directory);
            path_join(entry, name);
            const std::int16_t stopped = (record.attribute() & ATTRIBUTE_DIRECTORY)
                                             ? remove_tree(entry)
                                             : delete_file(entry);
            if (stopped) return 1;
        }
    }

    if (is_drive_root(directory)) return 0;
    if (user_cancelled()) return 1;
    set_file_attributes(directory, 0);
    // A directory that still holds something that could not be removed stays.
    if (crt::rmdir(directory) == 0) progress_line(1, "REMOVING", directory);
    return 0;
}

std::int16_t delete_file(const char* path) {
    if (user_cancelled()) return 1;
    set_file_attributes(path, 0);  // read-only, hidden and system would stop the removal
    if (crt::unlink(path) == 0) progress_line(0, "DELETING", path);
    return 0;
}
