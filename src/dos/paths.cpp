/*
 * Builds DOS paths in place in fixed buffers. program_directory starts from the drive's current
 * directory and adds the directory part of argv[0] through path_join, which also does the cutting
 * and upper-casing.
 */
#include "dos/paths.h"

#include <cstring>
#include <string>

#include "datafile/fatal.h"
#include "dos/dos.h"

namespace {

// Copies text to path + at, cutting it where the buffer ends.
void copy_at(char (&path)[PATH_SIZE], std::size_t at, const char* text) {
    // `at` must not exceed PATH_SIZE - 1, or the unsigned subtraction wraps.
    std::size_t room = PATH_SIZE - 1 - at;
    std::size_t n = std::strlen(text);
    if (n > room) n = room;
    std::memcpy(path + at, text, n);
    path[at + n] = '\0';
}

}  // namespace

void path_join(char (&path)[PATH_SIZE], const char* component) {
    // Keeps strlen inside the buffer whatever the caller left there.
    path[PATH_SIZE - 1] = '\0';
    std::size_t length = std::strlen(path);
    if (component[0] == '\\') {
        // Absolute below the drive: keep only "X:".
        copy_at(path, length < 2 ? length : 2, component);
    } else {
        // Joining onto an empty path gives the component alone rather than
        // a root-relative "\component".
        if (length > 0 && path[length - 1] != '\\' && length < PATH_SIZE - 1) {
            path[length++] = '\\';
            path[length] = '\0';
        }
        copy_at(path, length, component);
    }
    to_upper_case(path);
}

void to_upper_case(char* text) {
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

void to_backslashes(char* text) {
    for (; *text; ++text)
        if (*text == '/') *text = '\\';
}

void program_directory(const char* program_path, char (&result)[PATH_SIZE]) {
    std::string copy(program_path);
    char letter;
    std::string rest;
    if (copy.size() >= 2 && copy[1] == ':') {
        letter = copy[0];
        rest = copy.substr(2);
    } else {
        letter = static_cast<char>(current_drive() + 'A');
        rest = copy;
    }

    // The mask gives the drive number in either case: 'b' becomes 2.
    if (current_directory(static_cast<std::uint16_t>(letter & 0x1F), result) != 0)
        fatal_error("FILE_ERR_'%s'", "curdir");

    to_backslashes(rest.data());
    to_upper_case(result);
    to_backslashes(result);

    if (!rest.empty() && rest[0] == '\\') {
        // A path from the root drops the current directory: "\SUB\A.EXE" leaves "X:\" and
        // "SUB\A.EXE", which ends as "X:\SUB".
        result[3] = '\0';
        rest.erase(0, 1);
    }
    std::size_t last = rest.rfind('\\');
    // With no backslash left, rest is just the file name and result is already the directory.
    if (last != std::string::npos) {
        rest.resize(last);
        path_join(result, rest.c_str());
    }
}
