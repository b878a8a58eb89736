// The scanner behind sscanf and fscanf: %s %c %d %i %u %x %X with widths and
// '*' (read, not assigned), %%, literal characters, white space.
//
// Safety over C's letter: a text target whose size is known is never filled
// beyond it (the width is cut to size-1, the rest of the word stays in the
// input for the next read); a conversion left without a target, or given a
// target of the other kind (a number into a char buffer, a word into an int),
// ends the scan there without writing anything.
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>

#include "pc/crt/crt.h"
#include "pc/crt/internal.h"

namespace crt {

namespace {

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads up to the first non-blank; false when the input ended.
bool skip_space(detail::ScanSource& in) {
    int c;
    while ((c = in.get()) != END_OF_FILE && is_space(c)) {
    }
    if (c == END_OF_FILE) return false;
    in.unget(c);
    return true;
}

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// A number too large for 64 bits is stored as the largest (or, negative and
// signed, the smallest) value of its target instead of wrapping into a small one.
template <typename T>
void store_as(void* target, unsigned long long v, bool overflow, bool negative) {
    using limits = std::numeric_limits<T>;
    *static_cast<T*>(target) = !overflow                       ? static_cast<T>(v)
                               : negative && limits::is_signed ? limits::min()
                                                               : limits::max();
}

void store_number(const ScanArg& a, unsigned long long v, bool overflow, bool negative) {
    switch (a.kind) {
        case ScanArg::Kind::int16:
            return store_as<std::int16_t>(a.target, v, overflow, negative);
        case ScanArg::Kind::uint16:
            return store_as<std::uint16_t>(a.target, v, overflow, negative);
        case ScanArg::Kind::int32:
            return store_as<int>(a.target, v, overflow, negative);
        case ScanArg::Kind::uint32:
            return store_as<unsigned>(a.target, v, overflow, negative);
        case ScanArg::Kind::int64:
            return store_as<long>(a.target, v, overflow, negative);
        case ScanArg::Kind::text:
            return;
    }
}

enum class Outcome { ok, no_match, input_ended };

// One number field. Width counts the sign and a 0x prefix, as in C.
Outcome read_number(detail::ScanSource& in, char conv, int width, unsigned long long& value,
                    bool& overflow, bool& negative_out) {
    constexpr int NOTHING = -2;  // the width is used up: read no further
    int remaining = width > 0 ? width : INT_MAX;
    auto next = [&]() { return remaining > 0 ? in.get() : NOTHING; };

    int c = in.get();
    if (c == END_OF_FILE) return Outcome::input_ended;
    bool negative = false;
    bool any = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        --remaining;
        c = next();
    }
    int base = conv == 'x' || conv == 'X' ? 16 : conv == 'i' ? 0 : 10;
    if ((base == 16 || base == 0) && c == '0') {
        any = true;
        --remaining;
        c = next();
        if (c == 'x' || c == 'X') {
            base = 16;
            --remaining;
            c = next();
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    unsigned long long v = 0;
    overflow = false;
    while (c >= 0 && digit_value(c) < base) {
        const auto d = static_cast<unsigned>(digit_value(c));
        if (v > (ULLONG_MAX - d) / static_cast<unsigned>(base)) overflow = true;
        v = v * static_cast<unsigned>(base) + d;
        any = true;
        --remaining;
        c = next();
    }
    if (c >= 0) in.unget(c);
    if (!any) return Outcome::no_match;
    value = negative ? 0ULL - v : v;
    negative_out = negative;
    return Outcome::ok;
}

}  // namespace

int detail::scan(ScanSource& in, std::string_view format, ScanArgs args) {
    const ScanArg* arg = args.begin();
    int assigned = 0;
    bool converted = false;  // a conversion (assigned or not) went through
    auto ended = [&]() { return assigned == 0 && !converted ? END_OF_FILE : assigned; };

    std::size_t i = 0;
    while (i < format.size()) {
        char f = format[i];
        if (is_space(static_cast<unsigned char>(f))) {
            skip_space(in);
            ++i;
            continue;
        }
        if (f != '%' || (i + 1 < format.size() && format[i + 1] == '%')) {
            if (f == '%') {
                if (!skip_space(in)) return ended();
                ++i;  // the first of the two
            }
            int c = in.get();
            if (c == END_OF_FILE) return ended();
            if (c != static_cast<unsigned char>(f)) {
                in.unget(c);
                return assigned;
            }
            ++i;
            continue;
        }

        ++i;
        bool suppress = false;
        if (i < format.size() && format[i] == '*') {
            suppress = true;
            ++i;
        }
        int width = 0;
        for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
            width = width < 10000 ? width * 10 + (format[i] - '0') : width;
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l')) ++i;
        if (i >= format.size()) return assigned;
        char conv = format[i++];

        const ScanArg* target = nullptr;
        if (!suppress) {
            if (arg == args.end()) return assigned;
            target = arg++;
        }
        bool wants_text = conv == 's' || conv == 'c';
        bool known =
            wants_text || conv == 'd' || conv == 'i' || conv == 'u' || conv == 'x' || conv == 'X';
        if (!known) return assigned;
        if (target && (target->kind == ScanArg::Kind::text) != wants_text) return assigned;
        char* text = target ? static_cast<char*>(target->target) : nullptr;
        std::size_t capacity = target ? target->capacity : 0;

        if (conv == 'c') {
            std::size_t count = width > 0 ? static_cast<std::size_t>(width) : 1;
            if (capacity > 0 && count > capacity) count = capacity;
            for (std::size_t k = 0; k < count; ++k) {
                int c = in.get();
                if (c == END_OF_FILE) return k == 0 ? ended() : assigned;
                if (text) text[k] = static_cast<char>(c);
            }
        } else if (conv == 's') {
            if (!skip_space(in)) return ended();
            std::size_t limit = width > 0 ? static_cast<std::size_t>(width) : SIZE_MAX;
            if (capacity > 0 && limit > capacity - 1) limit = capacity - 1;
            if (limit == 0) return assigned;  // a one-byte buffer holds no word
            std::size_t k = 0;
            int c;
            while (k < limit && (c = in.get()) != END_OF_FILE) {
                if (is_space(c)) {
                    in.unget(c);
                    break;
                }
                if (text) text[k] = static_cast<char>(c);
                ++k;
            }
            if (text) text[k] = '\0';
        } else {
            if (!skip_space(in)) return ended();
            unsigned long long v = 0;
            bool overflow = false, negative = false;
            Outcome o = read_number(in, conv, width, v, overflow, negative);
            if (o == Outcome::input_ended) return ended();
            if (o == Outcome::no_match) return assigned;
            if (target) store_number(*target, v, overflow, negative);
        }
        converted = true;
        if (target) ++assigned;
    }
    return assigned;
}

namespace {

class StringSource final : public detail::ScanSource {
  public:
    explicit StringSource(const char* s) : p_(s ? s : "") {}
    int get() override { return *p_ ? static_cast<unsigned char>(*p_++) : END_OF_FILE; }
    void unget(int) override { --p_; }

  private:
    const char* p_;
};

}  // namespace

int vsscanf(const char* text, std::string_view format, ScanArgs args) {
    StringSource in(text);
    return detail::scan(in, format, args);
}

}  // namespace crt
