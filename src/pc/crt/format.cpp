// The printf formatter. Formats come from the data file, so the formatter
// trusts nothing about them: a conversion without an argument formats as ""
// or 0, and an argument of the other kind is converted, never reinterpreted.
//
// Mismatched kinds:
// - %s given an integer prints it in decimal, as %d would;
// - %d %i %u %x %X %c given a text read the text's leading decimal number
//   (optional sign, then digits; 0 when there are none), as atoi would.
//
// Int is 16 bits wide on DOS. The argument's own value is printed by %d (the
// caller's type is known, so there is nothing to guess), but an unsigned
// conversion of a negative value shows it as DOS did: -1 with %x gives ffff,
// with %lx ffffffff. An 'h' cuts the value to 16 bits, as it did there.
#include <algorithm>
#include <climits>
#include <cstring>

#include "pc/crt/crt.h"
#include "pc/crt/internal.h"

namespace crt {

namespace {

constexpr int MAX_FIELD = 32767;  // widths and precisions are 16-bit ints

struct Conversion {
    bool left = false, zero = false, plus = false, blank = false, alt = false;
    int width = 0;
    int precision = -1;  // none
    char length = 0;     // 'h', 'l' (also for "ll") or 0
};

class ArgList {
  public:
    // The list lives for the whole vformat call that owns this reader.
    ArgList(const FormatArg* begin, const FormatArg* end) : it_(begin), end_(end) {}
    const FormatArg* next() { return it_ == end_ ? nullptr : it_++; }

  private:
    const FormatArg* it_;
    const FormatArg* end_;
};

long long number_of(const FormatArg* a) {
    if (!a) return 0;
    if (a->kind == FormatArg::Kind::integer) return a->number;
    return detail::leading_decimal(a->string);
}

int clamp_field(long long v) {
    return static_cast<int>(std::min<long long>(v, MAX_FIELD));
}

void pad(std::string& out, int n, char c) {
    if (n > 0) out.append(static_cast<std::size_t>(n), c);
}

void put_field(std::string& out, const Conversion& sp, std::string_view text) {
    int fill = sp.width - static_cast<int>(text.size());
    if (!sp.left) pad(out, fill, ' ');
    out.append(text);
    if (sp.left) pad(out, fill, ' ');
}

void put_integer(std::string& out, const Conversion& sp, char conv, long long v) {
    bool is_signed = conv == 'd' || conv == 'i';
    bool negative = false;
    unsigned long long magnitude;
    if (is_signed) {
        if (sp.length == 'h') v = static_cast<std::int16_t>(v);
        negative = v < 0;
        magnitude = negative ? 0ULL - static_cast<unsigned long long>(v)
                             : static_cast<unsigned long long>(v);
    } else if (sp.length == 'h') {
        magnitude = static_cast<unsigned long long>(v) & 0xFFFFu;
    } else if (v < 0 && sp.length == 0 && v >= -32768) {
        magnitude = static_cast<unsigned long long>(v) & 0xFFFFu;
    } else if (v < 0 && v >= -2147483648LL) {
        magnitude = static_cast<unsigned long long>(v) & 0xFFFFFFFFu;
    } else {
        magnitude = static_cast<unsigned long long>(v);
    }

    const char* digit_set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = (conv == 'x' || conv == 'X') ? 16 : 10;
    char buf[24];
    int n = 0;
    for (unsigned long long m = magnitude; m != 0; m /= base) buf[n++] = digit_set[m % base];
    // With no precision a zero still shows one digit; %.0d of 0 shows none, as C has it.
    int min_digits = sp.precision < 0 ? 1 : sp.precision;

    std::string prefix;
    if (negative)
        prefix = "-";
    else if (is_signed && sp.plus)
        prefix = "+";
    else if (is_signed && sp.blank)
        prefix = " ";
    if (sp.alt && base == 16 && magnitude != 0) prefix += conv == 'X' ? "0X" : "0x";

    int zeros = std::max(min_digits - n, 0);
    int total = static_cast<int>(prefix.size()) + zeros + n;
    int fill = sp.width - total;
    if (sp.left) {
        out += prefix;
        pad(out, zeros, '0');
        while (n > 0) out += buf[--n];
        pad(out, fill, ' ');
        return;
    }
    if (sp.zero && sp.precision < 0) {
        zeros += std::max(fill, 0);
        fill = 0;
    }
    pad(out, fill, ' ');
    out += prefix;
    pad(out, zeros, '0');
    while (n > 0) out += buf[--n];
}

}  // namespace

namespace detail {

long long leading_decimal(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (v < 1000000000000000000ULL) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    }
    long long r = static_cast<long long>(v);
    return negative ? -r : r;
}

}  // namespace detail

std::string vformat(std::string_view format, FormatArgs args) {
    std::string out;
    ArgList list(args.begin(), args.end());
    std::size_t i = 0;
    while (i < format.size()) {
        char ch = format[i];
        if (ch != '%') {
            out += ch;
            ++i;
            continue;
        }
        std::size_t start = i++;
        Conversion sp;
        for (; i < format.size(); ++i) {
            char f = format[i];
            if (f == '-')
                sp.left = true;
            else if (f == '0')
                sp.zero = true;
            else if (f == '+')
                sp.plus = true;
            else if (f == ' ')
                sp.blank = true;
            else if (f == '#')
                sp.alt = true;
            else
                break;
        }
        if (i < format.size() && format[i] == '*') {
            long long w = number_of(list.next());
            if (w < 0) {  // a negative * width means left-justified, as in C
                sp.left = true;
                w = w == LLONG_MIN ? LLONG_MAX : -w;
            }
            sp.width = clamp_field(w);
            ++i;
        } else {
            long long w = 0;
            for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
                w = std::min<long long>(w * 10 + (format[i] - '0'), MAX_FIELD);
            sp.width = static_cast<int>(w);
        }
        if (i < format.size() && format[i] == '.') {
            ++i;
            if (i < format.size() && format[i] == '*') {
                long long p = number_of(list.next());
                sp.precision = p < 0 ? -1 : clamp_field(p);
                ++i;
            } else {
                long long p = 0;
                for (; i < format.size() && format[i] >= '0' && format[i] <= '9'; ++i)
                    p = std::min<long long>(p * 10 + (format[i] - '0'), MAX_FIELD);
                sp.precision = static_cast<int>(p);
            }
        }
        while (i < format.size() && (format[i] == 'h' || format[i] == 'l')) {
            if (sp.length != 'l') sp.length = format[i];
            ++i;
        }
        if (i >= format.size()) {  // a format cut off inside a conversion stays as it is
            out.append(format.substr(start));
            break;
        }
        char conv = format[i++];
        switch (conv) {
            case '%':
                out += '%';
                break;
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
                put_integer(out, sp, conv, number_of(list.next()));
                break;
            case 'c': {
                const FormatArg* a = list.next();
                char c = 0;
                if (a && a->kind == FormatArg::Kind::text)
                    c = a->string.empty() ? 0 : a->string[0];
                else if (a)
                    c = static_cast<char>(a->number & 0xFF);
                // A NUL would end the text for every C-string reader, so it prints as nothing.
                put_field(out, sp, c ? std::string_view(&c, 1) : std::string_view());
                break;
            }
            case 's': {
                const FormatArg* a = list.next();
                std::string converted;
                std::string_view text;
                if (a && a->kind == FormatArg::Kind::text) {
                    text = a->string;
                    // A text from a char buffer ends at its first NUL, as C reads it.
                    std::size_t nul = text.find('\0');
                    if (nul != std::string_view::npos) text = text.substr(0, nul);
                } else if (a) {
                    converted = std::to_string(a->number);
                    text = converted;
                }
                if (sp.precision >= 0 && text.size() > static_cast<std::size_t>(sp.precision))
                    text = text.substr(0, static_cast<std::size_t>(sp.precision));
                put_field(out, sp, text);
                break;
            }
            default:  // not a conversion of ours: the text stays as written
                out.append(format.substr(start, i - start));
                break;
        }
    }
    return out;
}

int vsnformat(char* buffer, std::size_t size, std::string_view format, FormatArgs args) {
    std::string text = vformat(format, args);
    if (buffer && size > 0) {
        std::size_t n = std::min(text.size(), size - 1);
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(std::min<std::size_t>(text.size(), 0x7FFFFFFF));
}

}  // namespace crt
