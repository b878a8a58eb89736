// The data file that ships with the program, loaded through the real loader
// on an emulated drive, checked against what the rest of the installer asks
// of it: every key with the arguments its callers pass, the menus' item
// positions, names and field widths, the message boxes' answers, the scanner
// list, the start-up file lines, and the sizes of everything on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/program_machine.h"
#include "../support/temp_dir.h"
#include "datafile/loader.h"
#include "datafile/menus.h"
#include "datafile/messages.h"
#include "datafile/sysrules.h"
#include "dos/drives.h"
#include "pc/crt/crt.h"
#include "pc/exit.h"
#include "pc/kernel/kernel.h"
#include "startup/startup.h"
#include "sysfiles/config.h"

namespace shipped_data {
namespace {

// The English file and its translations: each ships as INSTKEL.DAT of its
// language's program diskettes, so each must satisfy everything below.
struct ShippedFile {
    const char* name;          // test name suffix
    const char* file;          // under data/
    const char* language_tag;  // its PLANGTAG
    bool translated;           // may hold letters of code page 437 beyond ASCII
};
const ShippedFile SHIPPED_FILES[] = {
    {"English", "instkel.dat", "engl", false},
    {"German", "instkel.de.dat", "germ", true},
    {"French", "instkel.fr.dat", "fren", true},
};

std::string shipped_path(const ShippedFile& f) {
    return std::string(INSTKEL_SOURCE_DIR) + "/data/" + f.file;
}

std::string shipped_bytes(const ShippedFile& f) {
    std::ifstream in(shipped_path(f), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string file_name(const ::testing::TestParamInfo<ShippedFile>& info) {
    return info.param.name;
}
void PrintTo(const ShippedFile& f, std::ostream* os) {
    *os << f.file;
}

// ---- what the callers pass -------------------------------------------------

// One argument as a caller passes it: 's' a string, 'd' an integer, 'c' a character.
struct Arg {
    char kind;
    crt::FormatArg value;
};
Arg str(const char* s) {
    return {'s', crt::FormatArg(s)};
}
Arg num(int n) {
    return {'d', crt::FormatArg(n)};
}
Arg chr(int c) {
    return {'c', crt::FormatArg(c)};
}

std::string format_with(const std::string& format, const std::vector<Arg>& args) {
    std::vector<crt::FormatArg> values;
    for (const Arg& a : args) values.push_back(a.value);
    switch (values.size()) {
        case 0:
            return crt::vformat(format, {});
        case 1:
            return crt::vformat(format, {values[0]});
        case 2:
            return crt::vformat(format, {values[0], values[1]});
        default:
            return crt::vformat(format, {values[0], values[1], values[2]});
    }
}

// The conversions of a printf format in order, one letter each ('*' for a
// star width or precision, which would take an argument of its own).
std::vector<char> conversions(const std::string& format) {
    std::vector<char> found;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::string("-+ 0#").find(format[i]) != std::string::npos) ++i;
        while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) ||
                                     format[i] == '*' || format[i] == '.')) {
            if (format[i] == '*') found.push_back('*');
            ++i;
        }
        found.push_back(i < format.size() ? format[i] : '?');
    }
    return found;
}

// Empty when the format consumes exactly the arguments, each with a conversion
// of its kind; otherwise what is wrong.
std::string conversion_mismatch(const std::string& format, const std::vector<Arg>& args) {
    const std::vector<char> conv = conversions(format);
    std::ostringstream why;
    if (conv.size() != args.size()) {
        why << conv.size() << " conversions for " << args.size() << " arguments";
        return why.str();
    }
    for (std::size_t i = 0; i < conv.size(); ++i) {
        const char c = conv[i];
        const bool fits =
            (args[i].kind == 's' && c == 's') || (args[i].kind == 'c' && c == 'c') ||
            (args[i].kind == 'd' && std::string("diuxX").find(c) != std::string::npos);
        if (!fits) {
            why << "argument " << i + 1 << " (" << args[i].kind << ") meets %" << c;
            return why.str();
        }
    }
    return "";
}

// ---- the tables, looked up without ending the program -----------------------

const MessageEntry* find_message(const std::string& key) {
    for (auto it = message_table.rbegin(); it != message_table.rend(); ++it)
        if (it->key == key) return &*it;
    return nullptr;
}

const MenuDef* lookup_menu(const std::string& name) {
    for (auto it = menu_table.rbegin(); it != menu_table.rend(); ++it)
        if (it->name == name) return &*it;
    return nullptr;
}

int item_index(const MenuDef& m, const std::string& key) {
    for (std::size_t i = 0; i < m.items.size(); ++i)
        if (m.items[i].key == key) return static_cast<int>(i);
    return -1;
}

std::string text(const std::string& key) {
    const MessageEntry* e = find_message(key);
    return e ? e->text : std::string();
}

// ---- the screen, as the menu engine and the message box lay it out ----------

struct Rect {
    int top, left, height, width;
    int bottom() const { return top + height - 1; }
    int right() const { return left + width - 1; }
};
bool rows_overlap(const Rect& a, const Rect& b) {
    return a.top <= b.bottom() && b.top <= a.bottom();
}

// Inside the main window's frame: rows 1 to 23, columns 1 to 78.
std::string outside_main_window(const Rect& r) {
    if (r.top >= 1 && r.left >= 1 && r.bottom() <= 23 && r.right() <= 78) return "";
    std::ostringstream why;
    why << "rows " << r.top << "-" << r.bottom() << ", columns " << r.left << "-" << r.right();
    return why.str();
}

int spacing(const MenuDef& m) {
    return m.item_count <= 5 ? 2 : 1;
}

// A vertical menu opened at nesting depth 1 (the main menu) or 2.
Rect vertical_menu_rect(const MenuDef& m, int depth) {
    const int n = m.item_count;
    int width = m.text_width + m.value_width + 9;
    if (static_cast<int>(m.title.size()) + 4 >= width) width = static_cast<int>(m.title.size()) + 4;
    return {1 + 2 * depth, 3 + 5 * depth, spacing(m) * (n - 1) + 3, width};
}

int item_row(const MenuDef& m, int depth, int index) {
    return vertical_menu_rect(m, depth).top + 1 + spacing(m) * index;
}

Rect description_rect(const MenuItem& item) {
    const int height = item.description_count + 2;
    const int width =
        std::max<int>(item.description_width, static_cast<int>(item.label.size())) + 4;
    return {20 - height / 2, 40 - width / 2, height, width};
}

// A message box with its formatted message, opened over `outer` (at `depth`)
// while the item `current` of it is highlighted.
Rect message_box_rect(const MenuDef& box, const std::string& message, const MenuDef& outer,
                      int depth, int current) {
    int width = box.text_width + 2 * box.item_count + static_cast<int>(message.size()) + 5;
    if (static_cast<int>(box.title.size()) + 4 >= width)
        width = static_cast<int>(box.title.size()) + 4;
    return {spacing(outer) * current + 1 + 2 * depth + 2, 40 - width / 2, 3, width};
}

// ---- the fixture: the shipped file on drive C: -------------------------------

// Loads the file through the real loader into the program's tables; false
// (and a failure) when it does not load.
bool load_shipped(const ShippedFile& f, const testing_support::TempDir& dir) {
    testing_support::reset_program_state();
    pc::map_hdd('C', dir.path());
    dir.write("INSTKEL.DAT", shipped_bytes(f));
    try {
        load_data_file("C:\\INSTKEL.DAT");
        build_product_tags();
    } catch (const pc::ProgramExit& e) {
        ADD_FAILURE() << f.file << " does not load (status " << e.status
                      << "): " << crt::standard_output();
        return false;
    }
    return true;
}

class ShippedData : public ::testing::TestWithParam<ShippedFile> {
  protected:
    void SetUp() override {
        if (!load_shipped(GetParam(), dir)) FAIL();
    }
    void TearDown() override { testing_support::reset_program_state(); }

    // The menu with the name; a failure when it is missing or of the other kind.
    const MenuDef* menu(const std::string& name, bool message_box) {
        const MenuDef* m = lookup_menu(name);
        if (!m) {
            ADD_FAILURE() << "no block " << name;
            return nullptr;
        }
        if (m->message_format.has_value() != message_box) {
            ADD_FAILURE() << name << " must be a" << (message_box ? "n HMENU" : " VMENU");
            return nullptr;
        }
        return m;
    }

    testing_support::TempDir dir;
};

// ---- the file itself -----------------------------------------------------------

// The letters of code page 437 beyond ASCII: accented Latin letters and sharp s.
// Anything else above 7Fh in a translation is a slip, typically UTF-8 bytes,
// which the DOS screen shows as box-drawing characters.
bool code_page_letter(unsigned char c) {
    return (c >= 0x80 && c <= 0x9A) || (c >= 0xA0 && c <= 0xA5) || c == 0xE1;
}

class ShippedDataFile : public ::testing::TestWithParam<ShippedFile> {};

TEST_P(ShippedDataFile, IsADosTextFileWithShortLines) {
    const std::string bytes = shipped_bytes(GetParam());
    ASSERT_FALSE(bytes.empty()) << shipped_path(GetParam());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "the last line has no CR LF";
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line " << line << " ends in a bare LF";
            const std::size_t length = i - start - (i > 0 && bytes[i - 1] == '\r' ? 1 : 0);
            EXPECT_LE(length, 198u) << "line " << line << " is read in two pieces";
            start = i + 1;
            ++line;
        } else if (c == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n')
                << "line " << line << " has a bare CR";
        } else if (c == '\f') {
            // An item's closing line holds the form feed alone.
            EXPECT_TRUE(i == start && i + 1 < bytes.size() && bytes[i + 1] == '\r')
                << "line " << line << ": a form feed that is not alone on its line";
        } else if (GetParam().translated && c >= 0x80) {
            EXPECT_TRUE(code_page_letter(c)) << "line " << line << " holds the byte " << int(c)
                                             << ", not a letter of code page 437";
        } else {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "line " << line << " holds the byte " << int(c);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedDataFile, ::testing::ValuesIn(SHIPPED_FILES), file_name);

// ---- messages --------------------------------------------------------------------

struct KeyCase {
    const char* key;
    std::vector<Arg> args;
};

// Every key the program looks up, with what its callers pass (realistic values).
std::vector<KeyCase> looked_up_keys() {
    return {
        {"TITLE%d%02d", {num(5), num(11)}},
        {"FATAL%d%02d", {num(5), num(11)}},
        {"NEEDS_DOS_3", {}},
        {"NO_DRV_TYPE", {}},
        {"OUT_OF_RAM", {}},
        {"BAD_DAT_FILE", {}},
        {"BAD_MENU_FMT", {}},
        {"NO_STR_'%s'", {str("ERR_NO_XLAT%s")}},
        {"NO_MEN_'%s'", {str("REQ_INS%s%d%c")}},
        {"OPEN_ERR_'%s'", {str("C:\\MASTKEL\\GERM\\PROGRAM\\FILTERS\\KELREAD.OVL")}},
        {"FILE_ERR_'%s'", {str("config write")}},
        {"CFILE_'%s'%d", {str("alias tag length"), num(1234)}},
        {"CFILE_'%s'%d", {str("no src xlat"), num(-2)}},
        {"AUTSYS_'%s'", {str("unlink/rename")}},
        {"PTAGLIST", {}},
        {"PLANGTAG", {}},
        {"CTRLDIR", {}},
        {"QUERY", {}},
        {"ERROR", {}},
        {"VERIFY", {}},
        {"NOTIFY", {}},
        {"REQUEST", {}},
        {"OK", {}},
        {"YES", {}},
        {"NO", {}},
        {"INSTRUCT", {}},
        {"PRESS_ESC", {}},
        {"USE_ARROWS", {chr(0x18), chr(0x19)}},
        {"USE_ARROWS", {chr(0x1B), chr(0x1A)}},
        {"THEN_ENTER", {chr(0x11), chr(0xD9)}},
        {"ENTER_DRV", {}},
        {"ENTER_SPC", {}},
        {"ENTER_HEX", {}},
        {"PROG_INST", {}},
        {"PROG_UNINST", {}},
        {"PROG_CNFG", {}},
        {"CREATING", {}},
        {"DELETING", {}},
        {"REMOVING", {}},
        {"FILTERING", {}},
        {"APPENDING", {}},
        {"COPYING", {}},
        {"SH_RIGHT", {}},
        {"SH_LEFT", {}},
        {"SH_CTRL", {}},
        {"SH_ALT", {}},
    };
}

TEST_P(ShippedData, EveryLookedUpKeyConsumesItsArgumentsWithin99Characters) {
    for (const KeyCase& k : looked_up_keys()) {
        SCOPED_TRACE(k.key);
        const MessageEntry* e = find_message(k.key);
        ASSERT_NE(e, nullptr) << "not defined";
        EXPECT_FALSE(e->text.empty());
        EXPECT_EQ(conversion_mismatch(e->text, k.args), "") << e->text;
        EXPECT_LE(format_with(e->text, k.args).size(), 99u) << e->text;
    }
}

TEST_P(ShippedData, TitleFitsTheMainWindowFrameInMasterMode) {
    const std::string title = format_with(text("TITLE%d%02d"), {num(5), num(11)}) + " [Master]";
    // 80 columns less the two corners and the two title markers.
    EXPECT_LE(title.size(), 76u) << title;
    EXPECT_NE(title.find("5.11"), std::string::npos) << title;
}

TEST_P(ShippedData, InstructionLineStaysOnOneRowWithWordsApart) {
    const std::string head = text("INSTRUCT") + "  ";
    const std::string enter = format_with(text("THEN_ENTER"), {chr(0x11), chr(0xD9)});
    const std::pair<const char*, std::string> hints[] = {
        {"vertical menu", format_with(text("USE_ARROWS"), {chr(0x18), chr(0x19)})},
        {"message box", format_with(text("USE_ARROWS"), {chr(0x1B), chr(0x1A)})},
        {"ENTER_DRV", text("ENTER_DRV")},
        {"ENTER_SPC", text("ENTER_SPC")},
        {"ENTER_HEX", text("ENTER_HEX")},
    };
    for (const auto& [what, hint] : hints) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(hint.empty());
        ASSERT_FALSE(enter.empty());
        EXPECT_TRUE(hint.back() == ' ' || enter.front() == ' ')
            << "'" << hint << "' runs into '" << enter << "'";
        // Written from interior column 1 of the 78-column main window; 77
        // characters would wrap the cursor onto the next row.
        EXPECT_LE((head + hint + enter).size(), 76u) << head + hint + enter;
    }
    EXPECT_LE((head + text("PRESS_ESC")).size(), 76u);
}

TEST_P(ShippedData, ProgressWindowTitlesFitItsFrame) {
    for (const char* key : {"PROG_INST", "PROG_UNINST", "PROG_CNFG"}) {
        SCOPED_TRACE(key);
        // 40 columns less the corners and the markers.
        EXPECT_LE(text(key).size(), 36u);
    }
}

TEST_P(ShippedData, ControlDirectoryIsOneDosName) {
    const std::string dir_name = text("CTRLDIR");
    ASSERT_FALSE(dir_name.empty());
    const std::size_t dot = dir_name.find('.');
    const std::string base = dir_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : dir_name.substr(dot + 1);
    EXPECT_TRUE(!base.empty() && base.size() <= 8 && ext.size() <= 3) << dir_name;
    for (char c : dir_name)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')
            << "'" << c << "' in " << dir_name;
    EXPECT_EQ(std::count(dir_name.begin(), dir_name.end(), '.'), dot == std::string::npos ? 0 : 1);
}

TEST_P(ShippedData, ProductTagsAreFourLettersAndHoldTheProgramLanguage) {
    // Tags go into volume labels through "%3s%4s_.%02d%c": any other length
    // gives labels that no diskette carries.
    const std::set<std::string> tags(product_tags.begin(), product_tags.end());
    for (const char* needed : {"engl", "germ", "fren"}) EXPECT_TRUE(tags.count(needed)) << needed;
    EXPECT_EQ(static_cast<std::size_t>(product_tag_count), product_tags.size());
    EXPECT_EQ(tags.size(), product_tags.size()) << "a tag is listed twice";
    for (const std::string& tag : product_tags) EXPECT_EQ(tag.size(), 4u) << "'" << tag << "'";
    EXPECT_TRUE(tags.count(text("PLANGTAG")))
        << "PLANGTAG '" << text("PLANGTAG") << "' is not in PTAGLIST";
    EXPECT_EQ(text("PLANGTAG"), GetParam().language_tag);
}

// ---- menus -------------------------------------------------------------------------

TEST_P(ShippedData, MainMenuItemsStandWhereTheMainMenuLooksForThem) {
    const MenuDef* m = menu("MAIN", false);
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->item_count, 6);
    EXPECT_EQ(m->items[0].key, "DST_DRIVE");
    // Items 0 and 1 are the drive fields ("%c:"); 2 to 5 are actions, which a
    // value field would turn into editors that never return.
    for (int i = 0; i < m->item_count; ++i) {
        SCOPED_TRACE(m->items[i].key);
        if (i < 2)
            EXPECT_GE(m->items[i].value_width, 2);
        else
            EXPECT_EQ(m->items[i].value_width, 0);
    }
}

TEST_P(ShippedData, MasterMenuHasTheLanguageFieldAndThreeSetItems) {
    const MenuDef* m = menu("MASTER", false);
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->item_count, 4);
    EXPECT_EQ(m->items[0].key, "LANGUAGE");
    std::size_t longest_tag = 0;
    for (const std::string& tag : product_tags) longest_tag = std::max(longest_tag, tag.size());
    EXPECT_GE(static_cast<std::size_t>(m->items[0].value_width), longest_tag);
    for (int i = 1; i < m->item_count; ++i)
        EXPECT_EQ(m->items[i].value_width, 0) << m->items[i].key;
}

// Digits a value of the field can need: "0x%0*X" pads to width - 2 but never cuts.
int hex_digits(const ConfigKey& k) {
    unsigned max = ((1u << (k.highest_bit - k.lowest_bit + 1)) - 1u) << k.lowest_bit;
    int digits = 1;
    while (max > 0xF) {
        max >>= 4;
        ++digits;
    }
    return digits;
}

TEST_P(ShippedData, ConfigMenuNamesEverySettingWithAWideEnoughField) {
    const MenuDef* m = menu("CONFIG", false);
    ASSERT_NE(m, nullptr);
    const int save = item_index(*m, "SAVE");
    const int exit = item_index(*m, "EXIT");
    ASSERT_GT(save, 0) << "SAVE missing, or first (position 0 never saves)";
    ASSERT_GE(exit, 0);
    EXPECT_EQ(m->items[save].value_width, 0);
    EXPECT_EQ(m->items[exit].value_width, 0);
    ASSERT_GE(item_index(*m, "SCANNER"), 0);
    EXPECT_EQ(item_index(*m, "SCANADDR"), item_index(*m, "SCANNER") + 1)
        << "the scanner field redraws the item after it as the scanner address";

    std::size_t longest_scanner = 0;
    for (const OptionEntry& e : find_option_set("SCANNER"))
        longest_scanner = std::max(longest_scanner, e.text.size());
    std::size_t longest_shift = 0;
    for (const char* k : {"SH_RIGHT", "SH_LEFT", "SH_CTRL", "SH_ALT"})
        longest_shift = std::max(longest_shift, text(k).size());

    std::set<std::string> fields;
    for (const MenuItem& item : m->items) {
        SCOPED_TRACE(item.key);
        if (item.value_width == 0) {
            EXPECT_TRUE(item.key == "SAVE" || item.key == "EXIT")
                << "a plain item the editor does not know";
            continue;
        }
        const std::int16_t pos = config_key_position(item.key.c_str());
        ASSERT_GE(pos, 0) << "a field that is not a setting of config.dat";
        EXPECT_TRUE(fields.insert(item.key).second) << "listed twice";
        const auto width = static_cast<std::size_t>(item.value_width);
        switch (pos) {
            case CONFIG_HOTSHF1:
            case CONFIG_HOTSHF2:
                EXPECT_GE(width, longest_shift);
                break;
            case CONFIG_SCANNER:
                EXPECT_GE(width, longest_scanner);
                break;
            case CONFIG_GFXADAP:
                EXPECT_GE(width, std::string("VGA/MCGA").size());
                break;
            default:
                EXPECT_GE(item.value_width, 2 + hex_digits(config_keys[pos]))
                    << "0x and the digits";
        }
    }
    EXPECT_EQ(fields.size(), CONFIG_KEY_COUNT) << "every setting of config.dat is editable";
}

// ---- message boxes -----------------------------------------------------------------

enum class Answers { notice, question, request };

struct BoxCase {
    const char* key;
    const char* initial;
    Answers answers;
    std::vector<Arg> args;
};

std::vector<BoxCase> message_boxes() {
    return {
        {"ERR_DRIVE%c", "OK", Answers::notice, {chr('C')}},
        {"ERR_NO_KEL%c", "OK", Answers::notice, {chr('C')}},
        {"VER_OVRWRT%c", "NO", Answers::question, {chr('C')}},
        {"VER_UNINST%c", "NO", Answers::question, {chr('C')}},
        {"NTF_INST_OK", "OK", Answers::notice, {}},
        {"NTF_UNINST_OK", "OK", Answers::notice, {}},
        {"ERR_INST", "OK", Answers::notice, {}},
        {"VER_EXIT", "NO", Answers::question, {}},
        {"ERR_DFLT_CFG", "YES", Answers::question, {}},
        {"VER_MODCFG", "NO", Answers::question, {}},
        {"SYSFILE", "NO", Answers::question, {}},
        {"VER_CANCEL", "NO", Answers::question, {}},
        {"REQ_INS%s%d%c", "OK", Answers::request, {str("LNGGERM"), num(12), chr('B')}},
        {"ERR_NO_XLAT%s", "YES", Answers::question, {str("KELREAD.OVL")}},
        {"ERR_DISK_FULL", "OK", Answers::notice, {}},
    };
}

TEST_P(ShippedData, MessageBoxesListTheGoAheadAnswerFirst) {
    for (const BoxCase& b : message_boxes()) {
        SCOPED_TRACE(b.key);
        const MenuDef* m = menu(b.key, true);
        if (!m) continue;
        ASSERT_GE(m->item_count, 1);
        // Answer 0 lets the action go ahead; a question also needs a way out.
        switch (b.answers) {
            case Answers::notice:
                EXPECT_EQ(m->items[0].key, "OK");
                break;
            case Answers::request:
                EXPECT_EQ(m->items[0].key, "OK");
                break;
            case Answers::question:
                EXPECT_EQ(m->items[0].key, "YES");
                EXPECT_GE(item_index(*m, "NO"), 1);
                break;
        }
        // An initial answer the box lacks would highlight the first one, which
        // for "NO" means offering the destructive answer.
        EXPECT_GE(item_index(*m, b.initial), 0) << "no answer " << b.initial;
        // A letter picks the first answer that begins with it.
        std::set<char> letters;
        for (const MenuItem& a : m->items) {
            ASSERT_FALSE(a.label.empty()) << a.key;
            const char first =
                static_cast<char>(std::toupper(static_cast<unsigned char>(a.label[0])));
            EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(first))) << a.label;
            EXPECT_TRUE(letters.insert(first).second) << "two answers begin with " << first;
        }
        EXPECT_EQ(conversion_mismatch(*m->message_format, b.args), "") << *m->message_format;
        EXPECT_LE(format_with(*m->message_format, b.args).size(), 99u);
        EXPECT_FALSE(m->title.empty());
    }
}

// ---- the screen --------------------------------------------------------------------

struct MenuPlace {
    const char* name;
    int depth;
};
const MenuPlace MENUS[] = {{"MAIN", 1}, {"MASTER", 2}, {"CONFIG", 2}};

TEST_P(ShippedData, MenusAndTheirDescriptionBoxesFitTheScreen) {
    for (const MenuPlace& place : MENUS) {
        const MenuDef* m = menu(place.name, false);
        if (!m) continue;
        SCOPED_TRACE(place.name);
        const Rect r = vertical_menu_rect(*m, place.depth);
        EXPECT_EQ(outside_main_window(r), "");
        const int last_item_row = item_row(*m, place.depth, m->item_count - 1);
        for (const MenuItem& item : m->items) {
            SCOPED_TRACE(item.key);
            const Rect d = description_rect(item);
            EXPECT_EQ(outside_main_window(d), "");
            // The box is drawn over the menu; it must leave the items readable.
            EXPECT_GT(d.top, last_item_row) << "the description box covers menu items";
        }
    }
}

// Where the program opens each box: over which menu, on which of its items.
struct BoxPlace {
    const char* menu;
    int depth;
    std::vector<std::string> items;  // empty: any item
};

std::vector<BoxPlace> places_of(const std::string& key) {
    const BoxPlace main_any{"MAIN", 1, {}};
    const BoxPlace master_any{"MASTER", 2, {}};
    if (key == "VER_MODCFG") return {{"CONFIG", 2, {"EXIT"}}};
    if (key == "SYSFILE") return {main_any, master_any, {"CONFIG", 2, {"SAVE"}}};
    if (key == "ERR_DRIVE%c" || key == "VER_EXIT" || key == "ERR_DFLT_CFG" ||
        key.rfind("NTF_", 0) == 0 || key == "ERR_INST" || key == "ERR_NO_KEL%c" ||
        key == "VER_OVRWRT%c" || key == "VER_UNINST%c")
        return {main_any};
    return {main_any, master_any};  // diskette requests, cancel, copy errors
}

TEST_P(ShippedData, MessageBoxesFitTheScreenAndStayClearOfTheirDescriptionBoxes) {
    for (const BoxCase& b : message_boxes()) {
        SCOPED_TRACE(b.key);
        const MenuDef* box = menu(b.key, true);
        if (!box) continue;
        const std::string message = format_with(*box->message_format, b.args);
        for (const MenuItem& answer : box->items)
            EXPECT_EQ(outside_main_window(description_rect(answer)), "")
                << "the description box of " << answer.key;
        for (const BoxPlace& place : places_of(b.key)) {
            const MenuDef* outer = menu(place.menu, false);
            if (!outer) continue;
            for (int current = 0; current < outer->item_count; ++current) {
                const std::string& item = outer->items[current].key;
                if (!place.items.empty() &&
                    std::find(place.items.begin(), place.items.end(), item) == place.items.end())
                    continue;
                SCOPED_TRACE(std::string(place.menu) + " at " + item);
                const Rect r = message_box_rect(*box, message, *outer, place.depth, current);
                EXPECT_EQ(outside_main_window(r), "");
                for (const MenuItem& answer : box->items)
                    EXPECT_FALSE(rows_overlap(r, description_rect(answer)))
                        << "the description box of " << answer.key << " covers the message";
            }
        }
    }
}

// ---- the scanner list ------------------------------------------------------------

TEST_P(ShippedData, ScannerListFitsTheConfigurationAndTheDriverLine) {
    const std::vector<OptionEntry>& scanners = find_option_set("SCANNER");
    ASSERT_GE(scanners.size(), 3u);
    std::set<int> codes;
    bool without_driver = false, without_address = false, default_listed = false;
    for (const OptionEntry& e : scanners) {
        SCOPED_TRACE(e.text);
        EXPECT_FALSE(e.text.empty());
        EXPECT_TRUE(codes.insert(e.code).second) << "code " << e.code << " listed twice";
        EXPECT_TRUE(e.code >= 0 && config_value_valid(config_keys[CONFIG_SCANNER],
                                                      static_cast<std::uint16_t>(e.code)))
            << "code " << e.code << " cannot be stored as the SCANNER setting";
        EXPECT_TRUE(config_value_valid(config_keys[CONFIG_SCANADDR], e.value))
            << "address " << std::hex << e.value << " cannot be stored as SCANADDR";
        if (e.code == config_keys[CONFIG_SCANNER].default_value) default_listed = true;
        if (!e.word) {
            without_driver = true;
            continue;
        }
        if (e.value == 0) without_address = true;
        // The driver's base name: ".sys" is added to it.
        EXPECT_TRUE(!e.word->empty() && e.word->size() <= 8) << *e.word;
        for (char c : *e.word)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')
                << *e.word;
    }
    EXPECT_TRUE(without_driver) << "no scanner without a driver (NIL)";
    EXPECT_TRUE(without_address) << "no driver that takes no address";
    EXPECT_TRUE(default_listed) << "the default SCANNER setting names no scanner";
}

// ---- the start-up file lines -------------------------------------------------------

TEST_P(ShippedData, StartupFileRulesAddLinesThatRemovalFindsAgain) {
    std::vector<std::string> autoexec, plain_config;
    const SysFileRule* driver = nullptr;
    for (const SysFileRule& rule : sys_file_rules) {
        SCOPED_TRACE(rule.line_format);
        ASSERT_FALSE(rule.line_format.empty());
        EXPECT_EQ(rule.line_format.back(), '\n');
        // The destination drive letter is the one argument.
        const std::vector<char> conv = conversions(rule.line_format);
        EXPECT_TRUE(conv.empty() || conv == std::vector<char>{'c'})
            << "conversions other than one %c";
        const std::string line = format_with(rule.line_format, {chr('D')});
        if (rule.target == SYS_AUTOEXEC)
            autoexec.push_back(line);
        else if (rule.line_format.rfind("DEVICE", 0) == 0)
            driver = driver ? driver : &rule;
        else
            plain_config.push_back(line);
    }
    // Top of the file and after the PATH line.
    ASSERT_GE(autoexec.size(), 2u);
    EXPECT_NE(autoexec[0], autoexec[1]);
    for (const std::string& line : autoexec)
        EXPECT_NE(line.find("D:\\" + text("CTRLDIR")), std::string::npos) << line;

    ASSERT_NE(driver, nullptr) << "no CONFIG.SYS DEVICE rule";
    const std::string head = format_with(driver->line_format, {chr('D')});
    const std::string stem = head.substr(0, head.size() - 1);
    // Removal drops CONFIG.SYS lines whose first 16 characters are those of the
    // formatted rule; a shorter rule would never find the completed driver line.
    EXPECT_GE(stem.size(), 16u) << stem;
    EXPECT_NE(stem.find("D:\\" + text("CTRLDIR")), std::string::npos) << stem;
    for (const OptionEntry& e : find_option_set("SCANNER")) {
        if (!e.word) continue;
        std::string line = stem + *e.word + ".sys";
        if (e.value != 0) line += crt::format(" BASE=%03X", 0xFFF);
        SCOPED_TRACE(line);
        EXPECT_LE(line.size() + 1, 79u) << "the driver line is built in 80 bytes";
        EXPECT_EQ(line.substr(0, 16), head.substr(0, 16));
    }

    // Other CONFIG.SYS lines are added while FILES is below 20; the rule must
    // lift it to 20 or more, or every installation adds it again.
    bool files = false;
    for (const std::string& line : plain_config) {
        if (line.rfind("FILES=", 0) == 0) {
            files = true;
            EXPECT_GE(std::stoi(line.substr(6)), 20) << line;
        }
        EXPECT_NE(line.substr(0, 16), head.substr(0, 16))
            << "removal would take " << line << " for the driver";
    }
    EXPECT_TRUE(files) << "no FILES= rule";
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedData, ::testing::ValuesIn(SHIPPED_FILES), file_name);

// ---- the translations against the English file ------------------------------------

// The conversions of a format as written ("%2c", "%02d"): a translation must
// pass the same arguments the same way, widths included, which the layout
// relies on.
std::vector<std::string> conversion_specs(const std::string& format) {
    std::vector<std::string> found;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < format.size() &&
               std::string("-+ 0#*.123456789").find(format[end]) != std::string::npos)
            ++end;
        found.push_back(format.substr(i, end + 1 - i));
        i = end;
    }
    return found;
}

// What the loader made of one file, copied out of the program's tables.
struct Tables {
    std::vector<MessageEntry> messages;
    std::vector<MenuDef> menus;
    std::vector<OptionSet> options;
    std::vector<SysFileRule> rules;
    std::vector<std::string> tags;
};

Tables load_tables(const ShippedFile& f) {
    testing_support::TempDir dir;
    Tables t;
    if (!load_shipped(f, dir)) return t;
    t.messages.assign(message_table.begin(), message_table.end());
    t.menus.assign(menu_table.begin(), menu_table.end());
    t.options.assign(option_set_table.begin(), option_set_table.end());
    t.rules = sys_file_rules;
    t.tags.assign(product_tags.begin(), product_tags.end());
    testing_support::reset_program_state();
    return t;
}

class ShippedTranslation : public ::testing::TestWithParam<ShippedFile> {};

TEST_P(ShippedTranslation, KeepsTheKeysMenusAndConversionsOfTheEnglishFile) {
    const Tables english = load_tables(SHIPPED_FILES[0]);
    const Tables t = load_tables(GetParam());
    ASSERT_FALSE(english.messages.empty());
    ASSERT_FALSE(t.messages.empty());

    ASSERT_EQ(t.messages.size(), english.messages.size());
    for (std::size_t i = 0; i < t.messages.size(); ++i) {
        const MessageEntry &e = english.messages[i], &m = t.messages[i];
        SCOPED_TRACE(e.key);
        ASSERT_EQ(m.key, e.key) << "keys out of step at STR line " << i + 1;
        EXPECT_EQ(conversion_specs(m.text), conversion_specs(e.text)) << m.text;
    }
    // Names the program or the package depend on are not translated.
    auto text_of = [](const Tables& tables, const std::string& key) {
        for (auto it = tables.messages.rbegin(); it != tables.messages.rend(); ++it)
            if (it->key == key) return it->text;
        return std::string();
    };
    EXPECT_EQ(text_of(t, "CTRLDIR"), text_of(english, "CTRLDIR"));
    EXPECT_EQ(t.tags, english.tags);

    ASSERT_EQ(t.menus.size(), english.menus.size());
    for (std::size_t i = 0; i < t.menus.size(); ++i) {
        const MenuDef &e = english.menus[i], &m = t.menus[i];
        SCOPED_TRACE(e.name);
        ASSERT_EQ(m.name, e.name);
        ASSERT_EQ(m.message_format.has_value(), e.message_format.has_value());
        if (e.message_format) {
            EXPECT_EQ(conversion_specs(*m.message_format), conversion_specs(*e.message_format))
                << *m.message_format;
        }
        ASSERT_EQ(m.items.size(), e.items.size());
        for (std::size_t j = 0; j < m.items.size(); ++j) {
            SCOPED_TRACE(e.items[j].key);
            EXPECT_EQ(m.items[j].key, e.items[j].key);
            // A field stays a field and a plain item stays plain; the width may
            // grow with longer translated values.
            EXPECT_EQ(m.items[j].value_width == 0, e.items[j].value_width == 0);
            EXPECT_GE(m.items[j].value_width, e.items[j].value_width);
            EXPECT_EQ(m.items[j].description_count == 0, e.items[j].description_count == 0)
                << "description dropped";
        }
    }

    ASSERT_EQ(t.options.size(), english.options.size());
    for (std::size_t i = 0; i < t.options.size(); ++i) {
        SCOPED_TRACE(english.options[i].name);
        EXPECT_EQ(t.options[i].name, english.options[i].name);
        ASSERT_EQ(t.options[i].entries.size(), english.options[i].entries.size());
        for (std::size_t j = 0; j < t.options[i].entries.size(); ++j) {
            const OptionEntry &e = english.options[i].entries[j], &o = t.options[i].entries[j];
            EXPECT_EQ(o.code, e.code);
            EXPECT_EQ(o.word, e.word);
            EXPECT_EQ(o.value, e.value);
        }
    }

    // The start-up file lines are what removal looks for, whichever language
    // installed them.
    ASSERT_EQ(t.rules.size(), english.rules.size());
    for (std::size_t i = 0; i < t.rules.size(); ++i) {
        EXPECT_EQ(t.rules[i].target, english.rules[i].target);
        EXPECT_EQ(t.rules[i].line_format, english.rules[i].line_format);
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, ShippedTranslation,
                         ::testing::ValuesIn(SHIPPED_FILES + 1, std::end(SHIPPED_FILES)),
                         file_name);

}  // namespace
}  // namespace shipped_data
