#include "package/contents.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "datafile/fatal.h"
#include "datafile/loader.h"
#include "datafile/messages.h"
#include "pc/crt/crt.h"

ContentsEntry* class_lists[4] = {};
std::int16_t contents_line = 0;
std::int16_t set_kind = 0;
char language_tag[TAG_SIZE] = "";
char set_tag[TAG_SIZE] = "";

namespace {

constexpr std::size_t CONTROL_TOKEN_SIZE = 20;  // at most 19 characters
constexpr std::size_t MAX_BASE_NAME = 8;
constexpr std::size_t MAX_EXTENSION = 4;  // the dot included
constexpr std::size_t TAG_LENGTH = 4;
const char* const FIRST_NAME_TAG = "engl";

[[noreturn]] void contents_error(const char* item) {
    fatal_error("CFILE_'%s'%d", item, contents_line);
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    return *a == *b;
}

// Entries and names come from checked_alloc, so running out of memory ends the
// program with "OUT_OF_RAM" like every other allocation of the installer.
template <typename T>
T* allocate() {
    return new (checked_alloc(sizeof(T))) T{};
}

template <typename T>
void release(T* block) {
    block->~T();
    std::free(block);
}

void free_names(EntryName* name) {
    while (name) {
        EntryName* next = name->next;
        release(name);
        name = next;
    }
}

void free_entry(ContentsEntry* entry) {
    free_names(entry->names);
    release(entry);
}

// The entry being read is owned here until it joins its list, so a fatal
// error that unwinds through read_contents leaks nothing.
struct EntryDeleter {
    void operator()(ContentsEntry* entry) const { free_entry(entry); }
};
using OwnedEntry = std::unique_ptr<ContentsEntry, EntryDeleter>;

EntryName* last_name(EntryName* names) {
    while (names && names->next) names = names->next;
    return names;
}

bool has_tag(const EntryName* names, const std::string& tag) {
    for (; names; names = names->next) {
        if (names->tag == tag) return true;
    }
    return false;
}

// Where read_contents finds the listed entry of an extension and first name
// (the first such in list order), and the end of each list, so that merging
// a contents file costs the same for every entry however long the lists are.
struct ListIndex {
    std::unordered_map<std::string, ContentsEntry*> first[4];
    ContentsEntry** end[4] = {};

    static std::string key(const ContentsEntry& e) { return e.ext + '\0' + e.names->name; }

    ListIndex() {
        for (std::size_t c = 0; c < 4; ++c) {
            ContentsEntry** link = &class_lists[c];
            for (; *link; link = &(*link)->next) first[c].emplace(key(**link), *link);
            end[c] = link;
        }
    }
};

// An entry whose extension and first name are listed already adds only the
// names of languages not yet known; otherwise it goes at the end.
void merge_entry(OwnedEntry entry, ListIndex& index) {
    const std::size_t c = entry->class_;
    auto found = index.first[c].find(ListIndex::key(*entry));
    if (found != index.first[c].end()) {
        ContentsEntry* listed = found->second;
        listed->mark = 1;
        EntryName** from = &entry->names;
        while (*from) {
            EntryName* name = *from;
            if (has_tag(listed->names, name->tag)) {
                from = &name->next;
                continue;
            }
            *from = name->next;
            name->next = nullptr;
            last_name(listed->names)->next = name;
        }
        return;  // the rest of the new entry goes with it
    }
    ContentsEntry* added = entry.release();
    index.first[c].emplace(ListIndex::key(*added), added);
    *index.end[c] = added;
    index.end[c] = &added->next;
}

void append_name(ContentsEntry& entry, const char* tag, const char* name) {
    EntryName* added = allocate<EntryName>();
    added->tag = tag;
    added->name = name;
    if (EntryName* last = last_name(entry.names)) {
        last->next = added;
    } else {
        entry.names = added;
    }
    if (added->tag.size() != TAG_LENGTH) contents_error("alias tag length");
    if (added->name.size() > MAX_BASE_NAME) contents_error("filename length");
}

void parse_control_token(ContentsEntry& entry, const char* token) {
    for (const char* p = token; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            entry.class_ = static_cast<std::uint8_t>(*p - '0');
        } else if (*p == 'c') {
            entry.flags |= ENTRY_COMMON;
        } else if (*p == '\\') {
            entry.flags |= ENTRY_ROOT;
        } else {
            contents_error("control flags");
        }
    }
    if (entry.class_ < SET_PROGRAM || entry.class_ > SET_LANGUAGE) contents_error("class number");
}

// Splits the path token into directory, base name and extension; the base
// name stays in `path` for the caller.
void parse_path(ContentsEntry& entry, char* path) {
    to_backslashes(path);
    char* file = path;
    if (char* cut = std::strrchr(path, '\\')) {
        *cut = '\0';
        entry.dir = std::string(path);
        file = cut + 1;
    }
    char* dot = std::strchr(file, '.');
    if (dot && dot[1] != '\0') {
        entry.ext = dot;
        if (entry.ext.size() > MAX_EXTENSION) contents_error("extension length");
        *dot = '\0';
    }
    std::memmove(path, file, std::strlen(file) + 1);
}

void contents_file_path(char (&path)[PATH_SIZE], const DriveSlot& slot) {
    slot_root_path(path, slot, false);
    if (slot.type == DRIVE_FIXED) path_join(path, "mastkel");
    path_join(path, "contents");
}

// path_join cuts what does not fit; a cut path would name another file, so
// a path that outgrows its buffer ends the program instead.
void join_checked(char (&path)[PATH_SIZE], const char* component) {
    const std::size_t length = std::strlen(path);
    std::size_t joined;
    if (component[0] == '\\') {
        joined = std::min<std::size_t>(length, 2) + std::strlen(component);
    } else {
        const bool separator = length == 0 || path[length - 1] != '\\';
        joined = length + (separator ? 1 : 0) + std::strlen(component);
    }
    if (joined > PATH_SIZE - 1) fatal_error("CFILE_'%s'%d", "path length", -2);
    path_join(path, component);
}

void write_entry(crt::Stream* out, const ContentsEntry& entry) {
    ++contents_line;
    crt::fprintf(out, "%c", static_cast<char>('0' + entry.class_));
    if (entry.flags & ENTRY_COMMON) crt::fprintf(out, "c");
    if (entry.flags & ENTRY_ROOT) crt::fprintf(out, "\\");
    crt::fprintf(out, "\t");
    if (entry.dir) crt::fprintf(out, "%s\\", *entry.dir);
    char name[FILE_NAME_SIZE];
    if (entry_file_name(name, entry, destination_slot) != 0) contents_error("missing alias");
    crt::fprintf(out, "%s\n", name);
    if (entry.class_ == SET_PROGRAM || entry.names->next == nullptr) return;
    for (const EntryName* alias = entry.names->next; alias; alias = alias->next) {
        crt::fprintf(out, "%s\t%s:%s\n", "+", alias->tag, alias->name);
    }
}

// Every entry of the list, or with a set tag only the entries of that set.
void write_list(crt::Stream* out, const ContentsEntry* entry, const char* only_set) {
    for (; entry; entry = entry->next) {
        if (only_set == nullptr || entry_in_set(*entry, only_set)) write_entry(out, *entry);
    }
}

}  // namespace

bool copy_tag(char (&buffer)[TAG_SIZE], const char* tag) {
    const std::size_t length = std::strlen(tag);
    if (length > TAG_SIZE - 1) return false;
    std::memcpy(buffer, tag, length + 1);
    return true;
}

void read_contents() {
    char path[PATH_SIZE];
    contents_file_path(path, source_slot);
    crt::Stream* in = crt::fopen(path, "r");
    if (!in) fatal_error("OPEN_ERR_'%s'", path);

    contents_line = 0;
    for (ContentsEntry* list : class_lists) {
        for (ContentsEntry* e = list; e; e = e->next) e->mark = 0;
    }
    OwnedEntry current;
    ListIndex index;

    char token[CONTROL_TOKEN_SIZE];
    while (crt::fscanf(in, "%19s", token) == 1) {
        ++contents_line;
        if (std::strcmp(token, "+") == 0) {
            if (!current) contents_error("alias entry");
            char tag[TAG_LENGTH + 1];
            char name[PATH_SIZE];
            if (crt::fscanf(in, "%4s:%99s", tag, name) != 2) contents_error("alias entry");
            append_name(*current, tag, name);
            continue;
        }
        if (current) merge_entry(std::move(current), index);
        current.reset(allocate<ContentsEntry>());
        current->mark = 1;
        parse_control_token(*current, token);

        char file[PATH_SIZE];
        if (crt::fscanf(in, "%99s", file) != 1) contents_error("pathname entry");
        parse_path(*current, file);
        append_name(*current, FIRST_NAME_TAG, file);
    }
    if (current) merge_entry(std::move(current), index);
    contents_line = -1;
    if (crt::ferror(in)) contents_error("read error");
    crt::fclose(in);
}

void write_contents(std::int16_t kind, const char* tag) {
    char path[PATH_SIZE];
    contents_file_path(path, destination_slot);
    crt::Stream* out = crt::fopen(path, "w");
    if (!out) fatal_error("OPEN_ERR_'%s'", path);

    contents_line = 0;
    switch (kind) {
        case SET_PROGRAM:
            write_list(out, class_lists[SET_PROGRAM], nullptr);
            write_list(out, class_lists[SET_SHARED], nullptr);
            write_list(out, class_lists[SET_LANGUAGE], nullptr);
            break;
        case SET_SHARED:
            write_list(out, class_lists[SET_SHARED], nullptr);
            break;
        case SET_LANGUAGE:
            write_list(out, class_lists[SET_LANGUAGE], tag ? tag : "");
            break;
        default:
            break;
    }
    contents_line = -1;
    // The stream keeps what it has not yet handed to DOS; a full diskette shows
    // only once that is written, so flush before the indicator is judged.
    crt::fflush(out);
    if (crt::ferror(out)) contents_error("write error");
    if (crt::fclose(out) != 0) contents_error("write error");
}

int entry_file_name(char (&result)[FILE_NAME_SIZE], const ContentsEntry& entry,
                    const DriveSlot& slot) {
    const EntryName* chosen = entry.names;
    int report = 0;
    const bool removable = slot.type != DRIVE_FIXED;
    if (entry.names->next == nullptr) {
        // the only name
    } else if (removable && entry.class_ != SET_PROGRAM) {
        // a diskette carries shared and language files under their first name
    } else if (&slot == &source_slot && !removable && (entry.flags & ENTRY_COMMON)) {
        // the master directory's COMMON holds them under their first name
    } else {
        chosen = nullptr;
        for (const EntryName* n = entry.names; n; n = n->next) {
            if (equal_ignoring_case(n->tag.c_str(), language_tag)) {
                chosen = n;
                break;
            }
        }
        if (!chosen) {
            chosen = entry.names;
            report = -1;
        }
    }
    crt::snprintf(result, sizeof result, "%s%s", chosen->name, entry.ext);
    return report;
}

int entry_path(char (&result)[PATH_SIZE], const ContentsEntry& entry, const DriveSlot& slot) {
    slot_root_path(result, slot, false);
    const bool removable = slot.type != DRIVE_FIXED;
    if (!(removable && (entry.flags & ENTRY_ROOT))) {
        if (&slot == &source_slot && !removable) {
            join_checked(result, "mastkel");
            join_checked(result, (entry.flags & ENTRY_COMMON) ? "common" : language_tag);
        } else {
            join_checked(result, message_text("CTRLDIR"));
        }
        if (entry.dir) join_checked(result, entry.dir->c_str());
    }
    char name[FILE_NAME_SIZE];
    const int report = entry_file_name(name, entry, slot);
    join_checked(result, name);
    return report;
}

bool entry_in_set(const ContentsEntry& entry, const char* tag) {
    const char* name = entry.names->name.c_str();
    for (std::size_t i = 0; i < TAG_LENGTH; ++i) {
        if (lower(name[i]) != lower(tag[i])) return false;
        if (name[i] == '\0') break;
    }
    return true;
}

void free_class_lists() {
    for (ContentsEntry*& head : class_lists) {
        while (head) {
            ContentsEntry* next = head->next;
            free_entry(head);
            head = next;
        }
    }
}

void reset_contents_state() {
    free_class_lists();
    contents_line = 0;
    set_kind = 0;
    language_tag[0] = '\0';
    set_tag[0] = '\0';
}
