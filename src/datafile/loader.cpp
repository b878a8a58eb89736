#include "datafile/loader.h"

#include <cstdlib>
#include <cstring>

#include "datafile/fatal.h"
#include "datafile/menus.h"
#include "datafile/messages.h"
#include "datafile/sysrules.h"

std::vector<std::string> product_tags;
std::int16_t product_tag_count = 0;

namespace {

// The logical line every read_data_line call fills.
char line_buffer[DATA_LINE_SIZE];

constexpr std::size_t LINE_MAX_CHARS = DATA_LINE_SIZE - 1;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

char* read_data_line(crt::Stream* file) {
    char raw[DATA_LINE_SIZE];
    // A physical line longer than 198 characters comes in pieces of 199.
    if (crt::fgets(raw, DATA_LINE_SIZE, file) == nullptr) {
        if (crt::ferror(file)) fatal_error("BAD_DAT_FILE");
        return nullptr;
    }

    // Braces only show the structure of blocks: drop them wherever they stand.
    char* out = raw;
    for (const char* in = raw; *in; ++in) {
        if (*in != '{' && *in != '}') *out++ = *in;
    }
    *out = '\0';

    if (char* bar = std::strchr(raw, '|')) {
        *bar = '\0';
    } else if (char* end = std::strchr(raw, '\n')) {
        *end = '\0';
    }

    for (char* p = raw; *p; ++p) {
        if (*p == '\t') *p = ' ';
    }

    char* start = raw;
    while (*start == ' ') ++start;
    std::size_t length = std::strlen(start);
    while (length > 0 && start[length - 1] == ' ') --length;
    start[length] = '\0';

    // Expand references. A line that grows past 199 characters through them is
    // cut there; the rest of the line is still scanned so that a bad or
    // undefined reference is reported wherever it stands.
    std::size_t used = 0;
    auto put = [&used](const char* text, std::size_t n) {
        const std::size_t room = LINE_MAX_CHARS - used;
        if (n > room) n = room;
        std::memcpy(line_buffer + used, text, n);
        used += n;
    };
    for (const char* p = start; *p;) {
        if (*p != '[') {
            put(p, 1);
            ++p;
        } else if (p[1] == '[') {
            put(p, 1);
            p += 2;
        } else {
            const char* close = std::strchr(p + 1, ']');
            if (close == nullptr) fatal_error("BAD_DAT_FILE");
            const std::string key(p + 1, close);
            const char* text = message_text(key.c_str());
            put(text, std::strlen(text));
            p = close + 1;
        }
    }
    line_buffer[used] = '\0';
    return line_buffer;
}

std::string next_token(const char*& position) {
    const char* begin = position;
    const char* end = begin;
    while (*end != '\0' && *end != ' ') ++end;
    const char* next = end;
    while (*next == ' ') ++next;
    position = next;
    if (end == begin) fatal_error("BAD_DAT_FILE");
    return std::string(begin, end);
}

std::int16_t read_decimal(const std::string& word) {
    const char* p = word.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Unsigned arithmetic wraps instead of overflowing; only the low 16 bits count.
    std::uint32_t value = 0;
    while (is_digit(*p)) value = value * 10 + static_cast<std::uint32_t>(*p++ - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int16_t>(value & 0xFFFFu);
}

std::uint16_t read_hex(const std::string& word) {
    const char* p = word.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0) p += 2;
    std::uint32_t value = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p) value = value * 16 + static_cast<std::uint32_t>(d);
    if (negative) value = 0u - value;
    return static_cast<std::uint16_t>(value & 0xFFFFu);
}

void load_data_file(const char* path) {
    crt::Stream* file = crt::fopen(path, "r");
    if (file == nullptr) fatal_error("OPEN_ERR_'%s'", path);
    while (const char* line = read_data_line(file)) {
        if (*line == '\0') continue;
        const char* pos = line;
        const std::string keyword = next_token(pos);
        std::string name = next_token(pos);
        if (keyword == "STR") {
            read_message(std::move(name), pos);
        } else if (keyword == "AUTSYS") {
            read_sys_file_rule(name, pos);
        } else if (keyword == "HMENU") {
            read_menu(std::move(name), pos, file, MenuKind::horizontal);
        } else if (keyword == "VMENU") {
            read_menu(std::move(name), pos, file, MenuKind::vertical);
        } else if (keyword == "VOPTS") {
            read_option_set(std::move(name), file);
        } else {
            fatal_error("BAD_DAT_FILE");
        }
    }
    crt::fclose(file);
}

void build_product_tags() {
    const char* text = message_text("PTAGLIST");
    product_tags.clear();
    // The first tag is taken before anything is tested, so an empty list gives
    // one empty tag. Words past the 25th are not offered.
    const char* p = text;
    for (;;) {
        const char* end = p;
        while (*end != '\0' && *end != ' ') ++end;
        if (product_tags.size() < MAX_PRODUCT_TAGS) product_tags.emplace_back(p, end);
        while (*end == ' ') ++end;
        if (*end == '\0') break;
        p = end;
    }
    product_tag_count = static_cast<std::int16_t>(product_tags.size());
}

void* checked_alloc(std::size_t size) {
    // malloc, not operator new: a failure must come back here as null rather
    // than through the new-handler.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) fatal_error("OUT_OF_RAM");
    return block;
}

char* dup_string(const char* text) {
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(checked_alloc(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void reset_data_tables() {
    message_table.clear();
    menu_table.clear();
    option_set_table.clear();
    reset_message_index();
    reset_menu_indexes();
    sys_file_rules.clear();
    product_tags.clear();
    product_tag_count = 0;
}
