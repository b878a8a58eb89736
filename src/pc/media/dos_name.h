// DOS 8.3 names: which characters a name may hold, the 11-byte directory form
// (name padded to 8, extension to 3), wildcard matching and the device names.
// Shared by the kernel (parsing what the program asks for) and the media
// (deciding which host entries DOS can see).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc::media {

// A character DOS accepts in a file name (upper case letters, digits, the
// punctuation DOS allows, and the codes 128-255). Lower case letters count:
// DOS folds them before it compares.
bool is_name_char(unsigned char c);

// "NAME.EXT" in upper case when `name` is a valid 8.3 name (1-8 name
// characters, an optional dot and 0-3 extension characters); nullopt else.
// "." and ".." are not names. With `wildcards`, '*' and '?' are allowed too.
std::optional<std::string> canonical_name(std::string_view name, bool wildcards = false);

// The 11-byte directory form: "README.TXT" -> "README  TXT". A '*' fills the
// rest of its field with '?', as DOS expands it. The name must be canonical.
std::string to_fcb_form(std::string_view canonical);
// Back from the 11-byte form: trailing blanks of each field dropped, the dot
// only when there is an extension.
std::string from_fcb_form(std::string_view fcb11);

// Whether an 11-byte name matches an 11-byte pattern where '?' matches any
// character (a blank included, so "A?" also finds "A").
bool fcb_match(std::string_view pattern11, std::string_view name11);

// CON, PRN, AUX, NUL, COM1-4, LPT1-3, CLOCK$ with any extension, any case.
bool is_device_name(std::string_view name);
// The NUL device in particular.
bool is_nul_device(std::string_view name);

std::string to_upper(std::string_view s);

}  // namespace pc::media
