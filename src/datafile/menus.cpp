/*
 * Turns the menu and option-set blocks of the data file into records appended to two deques and
 * looked up by name. Each reader pulls its own lines from the loader's stream until its block
 * ends. The indexes take in new records at the next lookup, so a later block of the same name
 * wins. References handed out stay valid while records are appended, but not once the tables are
 * cleared.
 */
#include "datafile/menus.h"

#include <cstring>
#include <utility>

#include "datafile/fatal.h"
#include "datafile/latest_index.h"
#include "datafile/loader.h"
#include "datafile/messages.h"

std::deque<MenuDef> menu_table;
std::deque<OptionSet> option_set_table;

namespace {

const std::string& name_of_menu(const MenuDef& m) {
    return m.name;
}
const std::string& name_of_set(const OptionSet& s) {
    return s.name;
}
LatestIndex<std::deque<MenuDef>, name_of_menu> menu_index;
LatestIndex<std::deque<OptionSet>, name_of_set> option_set_index;

// A message box's caption follows the first four characters of its name.
const char* caption_key(const std::string& name) {
    static const struct {
        const char* prefix;
        const char* key;
    } captions[] = {{"ERR_", "ERROR"}, {"VER_", "VERIFY"}, {"NTF_", "NOTIFY"}, {"REQ_", "REQUEST"}};
    for (const auto& c : captions) {
        if (name.compare(0, 4, c.prefix) == 0) return c.key;
    }
    return "QUERY";
}

// The description lines of an item up to its form-feed line.
void read_descriptions(MenuItem& item, crt::Stream* file) {
    for (;;) {
        const char* line = read_data_line(file);
        // The form-feed line is required even for an item without descriptions; an empty line here
        // is fatal instead of ending the menu.
        if (line == nullptr || *line == '\0') fatal_error("BAD_MENU_FMT");
        if (std::strcmp(line, "\f") == 0) break;
        DescLine desc{line};
        if (desc.text.size() >= item.description_width) {
            item.description_width = static_cast<std::uint16_t>(desc.text.size());
        }
        item.description_lines.push_back(std::move(desc));
    }
    // Menus stay for the whole run: give back what the vector's growth left spare.
    item.description_lines.shrink_to_fit();
    item.description_count = static_cast<std::int16_t>(item.description_lines.size());
}

}  // namespace

void read_menu(std::string name, const char* rest, crt::Stream* file, MenuKind kind) {
    const bool horizontal = kind == MenuKind::horizontal;
    MenuDef def;
    def.name = std::move(name);
    // `rest` lives in the shared line buffer: copy it before the next read.
    if (horizontal) {
        // Looked up while reading, so a STR line further down the data file comes too late for
        // this caption.
        def.title = message_text(caption_key(def.name));
        def.message_format = rest;
    } else {
        def.title = rest;
    }

    for (;;) {
        const char* line = read_data_line(file);
        // A line holding only a brace or a comment arrives empty too, and so ends the block.
        if (line == nullptr || *line == '\0') break;
        const char* pos = line;
        MenuItem item;
        item.key = next_token(pos);
        if (horizontal) {
            // An answer's label is the text its key has at this point of the file.
            item.label = message_text(item.key.c_str());
        } else {
            item.value_width = read_decimal(next_token(pos));
            if (item.value_width > def.value_width) def.value_width = item.value_width;
            item.label = pos;
        }
        read_descriptions(item, file);
        const auto label_length = static_cast<std::uint16_t>(item.label.size());
        // Horizontal labels add up, vertical ones count by the widest: lengths 2 and 3 give 5 or
        // 3.
        if (horizontal) {
            def.text_width = static_cast<std::uint16_t>(def.text_width + label_length);
        } else if (label_length >= def.text_width) {
            def.text_width = label_length;
        }
        def.items.push_back(std::move(item));
    }
    if (def.items.empty()) fatal_error("BAD_MENU_FMT");
    def.items.shrink_to_fit();
    def.item_count = static_cast<std::int16_t>(def.items.size());
    menu_table.push_back(std::move(def));
}

void read_option_set(std::string name, crt::Stream* file) {
    // Unlike a menu, a set without entries is accepted, and it hides an earlier set of the same
    // name.
    option_set_table.push_back(OptionSet{std::move(name), {}});
    OptionSet& set = option_set_table.back();
    for (;;) {
        const char* line = read_data_line(file);
        if (line == nullptr || *line == '\0') break;
        const char* pos = line;
        OptionEntry entry;
        entry.code = read_decimal(next_token(pos));
        std::string word = next_token(pos);
        // NIL fills the column because next_token ends the program when a word is absent; the
        // entry's word then keeps its default.
        if (word != "NIL") entry.word = std::move(word);
        entry.value = read_hex(next_token(pos));
        entry.text = pos;
        set.entries.push_back(std::move(entry));
    }
    set.entries.shrink_to_fit();
}

const MenuDef& find_menu(const char* name) {
    if (const MenuDef* def = menu_index.find(menu_table, name)) return *def;
    fatal_error("NO_MEN_'%s'", name);
}

const std::vector<OptionEntry>& find_option_set(const char* name) {
    // An unknown set is not fatal, unlike an unknown menu; static, so the returned reference
    // outlives the call.
    static const std::vector<OptionEntry> none;
    if (const OptionSet* set = option_set_index.find(option_set_table, name)) return set->entries;
    return none;
}

// Belongs with clearing the tables: an index notices by itself only a table smaller than it has
// taken in, so three menus replaced by three others would be searched through old slots.
void reset_menu_indexes() {
    menu_index.reset();
    option_set_index.reset();
}
