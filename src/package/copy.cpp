#include "package/copy.h"

#include <cstring>

#include "datafile/fatal.h"
#include "dos/dos.h"
#include "menus/message_box.h"
#include "menus/progress.h"
#include "package/contents.h"
#include "package/diskettes.h"

std::uint8_t copy_buffer[COPY_BUFFER_SIZE];
std::uint8_t* copy_position = copy_buffer;
MadeDir* made_dirs = nullptr;

namespace {

bool already_made(const char* path) {
    for (const MadeDir* d = made_dirs; d != nullptr; d = d->next) {
        if (d->path == path) return true;
    }
    return false;
}

}  // namespace

std::int16_t copy_entry(const ContentsEntry* entry, std::int16_t continuing,
                        std::int16_t& not_found) {
    if (user_cancelled() != 0) return 1;

    char source[PATH_SIZE];
    if (entry_path(source, *entry, source_slot) != 0)
        fatal_error("CFILE_'%s'%d", "no src xlat", -2);

    char destination[PATH_SIZE];
    if (entry_path(destination, *entry, destination_slot) != 0 && continuing == 0) {
        // The path already holds the first name; the user decides whether that will do.
        char fallback[FILE_NAME_SIZE];
        entry_file_name(fallback, *entry, destination_slot);
        if (message_box("ERR_NO_XLAT%s", "YES", fallback) != 0) return 1;
    }

    const int input = crt::open(source, crt::OPEN_READ | crt::OPEN_BINARY);
    if (input < 0) {
        // Only a file that is not there may lie on the next diskette; one
        // that is there but cannot be opened would end the file short.
        if (crt::error_number != crt::E_NOENT) fatal_error("OPEN_ERR_'%s'", source);
        not_found = 1;
        return 1;
    }
    if (continuing == 0) progress_line(0, "COPYING", destination);

    std::uint16_t date = 0, time = 0;
    if (get_file_time(input, date, time) != 0) fatal_error("FILE_ERR_'%s'", "getfdttm");

    std::int16_t pending = 0;
    std::int16_t append = continuing;
    for (;;) {
        const std::int16_t result =
            write_file_part(input, pending, destination, append, date, time);
        if (result == 0) {
            crt::close(input);
            return 0;
        }
        if (destination_slot.type == DRIVE_FIXED) {
            // What was written so far stays; the pass stops.
            message_box("ERR_DISK_FULL", "OK");
            crt::close(input);
            return 1;
        }
        if (start_destination_diskette(DISK_FOLLOWS) != 0) {
            crt::close(input);
            return 1;
        }
        // -1: the file could not be created, and nothing was taken from the buffer.
        if (result > 0) pending = result;
        // The rest goes into a new file of the same path on the new diskette.
        append = 0;
    }
}

std::int16_t write_file_part(int source, std::int16_t pending, const char* destination,
                             std::int16_t append, std::uint16_t date, std::uint16_t time) {
    char path[PATH_SIZE];
    crt::snprintf(path, sizeof path, "%s", destination);
    ensure_directories(path);

    int flags = crt::OPEN_WRITE | crt::OPEN_CREATE | crt::OPEN_BINARY;
    if (append == 0) flags |= crt::OPEN_TRUNC;
    const int output = crt::open(path, flags, crt::PERM_READ | crt::PERM_WRITE);
    if (output < 0) return -1;
    if (append != 0 && crt::lseek(output, 0, crt::FROM_END) < 0)
        fatal_error("FILE_ERR_'%s'", "lseek");

    pending = pump_file(source, output, pending);
    // The disk may take the last of the data only at the close: a failure there
    // is as much a lost write as one reported by the write itself.
    if (crt::close(output) != 0) fatal_error("FILE_ERR_'%s'", "write");

    // The time goes on through a second handle: closing the one that wrote
    // would stamp the file with the present time again.
    const int stamp = crt::open(path, crt::OPEN_READ | crt::OPEN_BINARY);
    if (stamp < 0) fatal_error("OPEN_ERR_'%s'", path);
    if (set_file_time(stamp, date, time) != 0) fatal_error("FILE_ERR_'%s'", "setfdttm");
    crt::close(stamp);
    return pending;
}

std::int16_t pump_file(int source, int destination, std::int16_t pending) {
    for (;;) {
        if (pending == 0) {
            copy_position = copy_buffer;
            const int got = crt::read(source, copy_buffer, COPY_BUFFER_SIZE);
            // Bytes that were never read must not reach the destination.
            if (got < 0) fatal_error("FILE_ERR_'%s'", "read");
            pending = static_cast<std::int16_t>(got);
            if (pending == 0) return 0;
        }
        int written = crt::write(destination, copy_position, static_cast<unsigned>(pending));
        if (written < 0) {
            // A full disk is a short write of nothing: the rest waits in the buffer.
            if (crt::error_number != crt::E_NOSPC) fatal_error("FILE_ERR_'%s'", "write");
            written = 0;
        }
        pending = static_cast<std::int16_t>(pending - written);
        if (pending > 0) {
            copy_position += written;
            return pending;
        }
    }
}

namespace {

// Whether the directory of `path` is there afterwards.
bool make_directories(char* path) {
    char* cut = std::strrchr(path, '\\');
    if (cut == nullptr) return true;
    *cut = '\0';
    const std::size_t length = std::strlen(path);
    const bool drive_only = length == 0 || (length == 2 && path[1] == ':');
    bool present = true;
    if (!drive_only && !already_made(path)) {
        present = make_directories(path);
        if (present) {
            if (crt::mkdir(path) == 0) {
                progress_line(1, "CREATING", path);
            } else if (crt::error_number != crt::E_ACCES) {
                fatal_error("FILE_ERR_'%s'", "mkdir");
            } else if (crt::access(path, crt::ACCESS_EXISTS) != 0) {
                // DOS refuses a directory that is there and one that finds no
                // room alike. Without room nothing below it can be made either:
                // the file then cannot be created, which moves the copy on to
                // the next diskette instead of ending the program.
                present = false;
            }
            if (present) made_dirs = new MadeDir{made_dirs, path};
        }
    }
    *cut = '\\';
    return present;
}

}  // namespace

void ensure_directories(char* path) {
    make_directories(path);
}

void forget_made_dirs() {
    while (made_dirs != nullptr) {
        MadeDir* next = made_dirs->next;
        delete made_dirs;
        made_dirs = next;
    }
}

void reset_copy_state() {
    forget_made_dirs();
    std::memset(copy_buffer, 0, sizeof copy_buffer);
    copy_position = copy_buffer;
}
