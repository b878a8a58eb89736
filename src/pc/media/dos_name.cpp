/*
 * Checks DOS 8.3 names and converts them between the dotted and the 11-byte form. A name or
 * pattern goes through canonical_name, then to_fcb_form, and fcb_match compares the results;
 * from_fcb_form leads back. Device names are recognised by the part before the first dot alone. No
 * state is kept between calls, and case is folded for the letters a to z only, so codes from 128
 * up stay as they are.
 */
#include "pc/media/dos_name.h"

#include <array>
#include <cstring>

namespace pc::media {

namespace {

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view base_of(std::string_view name) {
    auto dot = name.find('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// These have to be in upper case, since same_name folds only the name it is given and not the
// device.
constexpr std::array<std::string_view, 12> DEVICES = {
    "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

}  // namespace

bool is_name_char(unsigned char c) {
    if (c >= 128) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating zero of its string, so without the test for 0 a NUL byte
    // would pass as a name character.
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::optional<std::string> canonical_name(std::string_view name, bool wildcards) {
    auto ok = [&](unsigned char c) {
        return is_name_char(c) || (wildcards && (c == '*' || c == '?'));
    };
    auto dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // The test for an empty base turns away ".TXT", "." and ".." as well as the empty name.
    if (base.empty() || base.size() > 8 || ext.size() > 3) return std::nullopt;
    for (unsigned char c : base)
        if (!ok(c)) return std::nullopt;
    for (unsigned char c : ext)
        if (!ok(c)) return std::nullopt;  // a second dot lands here too
    // The name itself, upper-cased in place (a dot with nothing after it dropped):
    // every DOS call parses a path through here, so no temporaries.
    std::string out(name.substr(0, ext.empty() ? base.size() : name.size()));
    for (auto& c : out) c = upper(c);
    return out;
}

std::string to_fcb_form(std::string_view canonical) {
    std::string out(11, ' ');
    auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
        for (std::size_t i = 0; i < part.size() && i < width; ++i) {
            if (part[i] == '*') {
                for (std::size_t j = i; j < width; ++j) out[at + j] = '?';
                return;
            }
            out[at + i] = upper(part[i]);
        }
    };
    auto dot = canonical.find('.');
    fill(canonical.substr(0, dot), 0, 8);
    if (dot != std::string_view::npos) fill(canonical.substr(dot + 1), 8, 3);
    return out;
}

std::string from_fcb_form(std::string_view fcb11) {
    auto trim = [](std::string_view s) {
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        return std::string(s);
    };
    std::string base = trim(fcb11.substr(0, 8));
    // The size test keeps substr from throwing on a form shorter than 8 characters, which simply
    // has no extension.
    std::string ext = fcb11.size() > 8 ? trim(fcb11.substr(8, 3)) : std::string{};
    return ext.empty() ? base : base + "." + ext;
}

// Only a '?' in the pattern is a wildcard; a '*' has to be expanded by to_fcb_form first, or it is
// compared as a plain character. Forms that are not 11 long do not match.
bool fcb_match(std::string_view pattern11, std::string_view name11) {
    if (pattern11.size() != 11 || name11.size() != 11) return false;
    for (std::size_t i = 0; i < 11; ++i) {
        if (pattern11[i] == '?') continue;
        if (upper(pattern11[i]) != upper(name11[i])) return false;
    }
    return true;
}

namespace {

// Whether `base` spells `device` in any case.
bool same_name(std::string_view base, std::string_view device) {
    if (base.size() != device.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i)
        if (upper(base[i]) != device[i]) return false;
    return true;
}

}  // namespace

bool is_device_name(std::string_view name) {
    const std::string_view base = base_of(name);
    if (base.size() < 3 || base.size() > 6) return false;  // CON .. CLOCK$
    for (auto d : DEVICES)
        if (same_name(base, d)) return true;
    return false;
}

bool is_nul_device(std::string_view name) {
    return same_name(base_of(name), "NUL");
}

std::string to_upper(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = upper(c);
    return out;
}

}  // namespace pc::media
