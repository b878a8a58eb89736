// The contents file: which files make up the package, in which class, under
// which names per language. Read into the class lists from the source, written
// for a new diskette set onto the first destination diskette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dos/drives.h"

// Bits of ContentsEntry::flags. A common entry lies in the master directory's
// COMMON rather than in a language's directory; a root entry lies in a
// diskette's root rather than under the control directory.
constexpr std::uint8_t ENTRY_COMMON = 0x01;
constexpr std::uint8_t ENTRY_ROOT = 0x02;

// Set kinds of a pass, each copying the class list of the same number: they
// are also the classes of the entries.
constexpr std::int16_t SET_PROGRAM = 1;
constexpr std::int16_t SET_SHARED = 2;
constexpr std::int16_t SET_LANGUAGE = 3;

constexpr std::uint8_t CLASS_PARSING = 255;  // class while the control token is being parsed

// Buffer sizes: a file name (base name and extension), a tag of a pass.
constexpr std::size_t FILE_NAME_SIZE = 20;
constexpr std::size_t TAG_SIZE = 10;  // at most 9 characters

// One name of an entry: the entry line's own (tag "engl") or an alias.
struct EntryName {
    EntryName* next = nullptr;
    std::string tag;   // exactly 4 characters
    std::string name;  // base name only, at most 8 characters
};

struct ContentsEntry {
    ContentsEntry* next = nullptr;        // the following entry of the same class list
    std::uint8_t class_ = CLASS_PARSING;  // a set kind once parsed ("class" is a keyword)
    std::uint8_t flags = 0;               // ENTRY_COMMON, ENTRY_ROOT
    std::uint16_t mark = 0;               // 1 when listed in the contents file read last
    std::optional<std::string> dir;  // none without a separator; "" when the only one came first
    std::string ext;                 // with its dot, or empty
    EntryName* names = nullptr;      // never empty once read; the first has the tag "engl"
};

// Heads indexed by class; index 0 is never filled. Entries in order of first appearance.
extern ContentsEntry* class_lists[4];
// Ordinal of the line being read, or of the entry being written; -1 after the last.
extern std::int16_t contents_line;

// State of the current installation pass, set by install_set.
extern std::int16_t set_kind;        // SET_PROGRAM, SET_SHARED or SET_LANGUAGE
extern char language_tag[TAG_SIZE];  // chooses names among aliases, the master language directory
extern char set_tag[TAG_SIZE];       // set name of a language set, "????" for any

// Copies a tag into a pass buffer; false (and the buffer untouched) when it
// has more than TAG_SIZE - 1 characters.
bool copy_tag(char (&buffer)[TAG_SIZE], const char* tag);

// Merges the contents file of source_slot into class_lists; marks exactly the
// entries it lists. Every error ends the program.
void read_contents();
// Writes the contents file of destination_slot for a set of the kind (every
// list for SET_PROGRAM; the shared list for SET_SHARED; the entries of the
// language list in the set for SET_LANGUAGE). Every error ends the program.
void write_contents(std::int16_t kind, const char* tag);

// The entry's base name for the slot and language_tag, followed by its
// extension. 0, or -1 when no name has language_tag (the first name is used).
int entry_file_name(char (&result)[FILE_NAME_SIZE], const ContentsEntry& entry,
                    const DriveSlot& slot);
// The entry's full path on the slot (upper case); returns what
// entry_file_name returned. A path that would not fit ends the program.
int entry_path(char (&result)[PATH_SIZE], const ContentsEntry& entry, const DriveSlot& slot);
// True when the entry's first name begins with the set tag (its first 4
// characters, case ignored): the entries of a language set.
bool entry_in_set(const ContentsEntry& entry, const char* tag);

// Frees every entry of the four lists and empties the heads.
void free_class_lists();
// Empty lists, line counter 0, no kind and empty tags: for start-up and tests.
void reset_contents_state();
