// Menu, message-box and option-set definitions read from the data file.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pc/crt/crt.h"

// One description line of an item, shown in the description box while the
// item is highlighted.
struct DescLine {
    std::string text;
};

struct MenuItem {
    std::string key;               // first word of the item line
    std::string label;             // HMENU: text of the message `key` when the block was read;
                                   // VMENU: the rest of the item line after the width word
    std::int16_t value_width = 0;  // VMENU only; 0: no value field
    std::vector<DescLine> description_lines;  // file order
    std::int16_t description_count = 0;
    std::uint16_t description_width = 0;  // longest description line, 0 without any
};

// An HMENU block (a message box: it has a message format) or a VMENU block
// (a vertical menu: no message format).
struct MenuDef {
    std::string name;
    std::string title;  // HMENU: caption text; VMENU: rest of the header line
    std::optional<std::string> message_format;  // HMENU only: printf format of the message
    std::vector<MenuItem> items;                // file order, at least one
    std::int16_t item_count = 0;
    std::uint16_t text_width = 0;  // HMENU: sum of the label lengths; VMENU: longest label
    std::int16_t value_width = 0;  // VMENU: largest item value width, never below 0
};

struct OptionEntry {
    std::int16_t code = 0;
    std::optional<std::string> word;  // none when the data file says NIL
    std::uint16_t value = 0;          // read as hexadecimal
    std::string text;
};

struct OptionSet {
    std::string name;
    std::vector<OptionEntry> entries;  // file order, possibly empty
};

// Every block in file order; a lookup takes the latest (last) one with the
// name. A deque keeps the records in place while the load appends, so the
// references handed out stay valid for the whole run.
extern std::deque<MenuDef> menu_table;
extern std::deque<OptionSet> option_set_table;

enum class MenuKind { horizontal, vertical };

// Reads an HMENU or VMENU block from the data file after its header line;
// `rest` is the rest of the header line (copied before any further read).
void read_menu(std::string name, const char* rest, crt::Stream* file, MenuKind kind);
// Reads a VOPTS block after its header line.
void read_option_set(std::string name, crt::Stream* file);

// The latest menu named exactly `name`; none ends the program with "NO_MEN_'%s'".
const MenuDef& find_menu(const char* name);
// The entries of the latest option set named exactly `name`, in file order;
// empty when no set has the name (not an error).
const std::vector<OptionEntry>& find_option_set(const char* name);

// Called when menu_table and option_set_table are emptied.
void reset_menu_indexes();
