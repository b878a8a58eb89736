/*
 * Turns the command line into an emulated machine in three steps that have to run in this order.
 * parse_command_line checks each option by itself and collects the values, check_options compares
 * them with each other and looks at the host files, and build_machine maps the drives, sets the
 * current directory and returns what the session needs. Later steps lean on earlier ones:
 * build_machine, for one, takes it that at least one drive is given. Input that is refused leaves
 * as a UsageError, for the most part through usage().
 */
#include "host/options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "pc/bios/bios.h"
#include "pc/media/container_media.h"
#include "pc/media/hdd_format.h"
#include "pc/media/medium.h"

namespace host {

// Every line within 80 columns.
const char* const USAGE =
    "Usage: instkel [OPTION]... [-- PROGRAM-ARGUMENT...]\n"
    "Runs the installer on an emulated PC. At least one --drive is needed.\n"
    "\n"
    "Machine:\n"
    "  --drive X:floppy:SRC[,SRC...]  removable drive X and its media list (host\n"
    "                        directories, image files, archived diskettes such as\n"
    "                        .imd, .td0, .cqm, or zipped sets); the first is inserted\n"
    "  --drive X:hdd:DIR     fixed disk X on host directory DIR, or on a hard-disk\n"
    "                        image file\n"
    "  --drive X:net:DIR     drive X whose removable-media query fails with error 1\n"
    "  --capacity X:SIZE     medium size of drive X: 360K, 720K, 1.2M, 1.44M, 1.68M,\n"
    "                        2.88M, a size in M or a byte count; with --drive\n"
    "                        X:hdd:FILE and no FILE yet, a new hard-disk image\n"
    "                        of 1M to 2047M is made\n"
    "  --program DOSPATH     the program's own path, argv[0], as DOS passes it:\n"
    "                        INSTALL.EXE, SUB\\INSTALL.EXE, \\SUB\\INSTALL.EXE or\n"
    "                        B:X.EXE, relative to --cwd (default A:\\INSTALL.EXE\n"
    "                        when A: is mapped, else INSTALL.EXE in the root of\n"
    "                        the first mapped drive)\n"
    "  --cwd DOSPATH         current drive and directory at start, X:\\DIR (default:\n"
    "                        the directory of a --program path from the root,\n"
    "                        else the root of the program's drive)\n"
    "  --dos-version M[.N]   version that INT 21h 30h reports (default 5.0)\n"
    "  --video-mode N        BIOS video mode at start, decimal or 0x hex (default 3)\n"
    "\n"
    "Headless runs:\n"
    "  --keys FILE           take keys from this key script ('-': standard input)\n"
    "  --screen FILE         write the screen to FILE when the run ends ('-':\n"
    "                        standard output; FILE.png: a picture)\n"
    "  --record FILE         write the whole run to FILE as an asciicast v2\n"
    "                        recording (asciinema plays it)\n"
    "  --record-step SECONDS headless recordings: the time each key of the script\n"
    "                        takes (default 0.5)\n"
    "\n"
    "  --help                show this help and exit\n"
    "  --version             show the version and exit\n"
    "\n"
    "Everything after -- goes to the program as its arguments (-f, -h, -i, -m).\n"
    "In the terminal, F12 opens the machine menu (change diskettes).\n"
    "Exit status: the program's own (0 or 1); 2 for a usage error; 3 when the\n"
    "program waits for a key after the key script has run out.\n"
    "The manual page instkel(1) has the key-script language and examples.\n";

namespace {

constexpr std::size_t DOS_PATH_MAX = 99;  // the program's 100-byte path buffers

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for negative values, which bytes above 0x7F
    // are where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Throws, so the code after a call can rely on the check before it having passed.
[[noreturn]] void usage(const std::string& option, const std::string& what) {
    throw UsageError(option + ": " + what);
}

// Decimal, or hexadecimal after 0x when hex is allowed; at most `limit`.
bool parse_number(std::string_view s, std::uint64_t limit, std::uint64_t& value, bool hex) {
    int base = 10;
    // A bare "0x" does not get in here; it is then read as decimal and fails because the x is left
    // over.
    if (hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t v = 0;
    const char* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, v, base);
    // from_chars stops at the first character it cannot use, so "12k" ends with ptr != end. It
    // takes no sign or leading space for an unsigned value, and overflow shows in ec. `value` is
    // written only on success.
    if (s.empty() || ec != std::errc{} || ptr != end || v > limit) return false;
    value = v;
    return true;
}

// Takes either case and returns upper case, so letters can be compared directly later on.
char parse_letter(std::string_view s, const std::string& option) {
    if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0])))
        usage(option, "'" + std::string(s) + "' is no drive letter (A to Z)");
    return upper(s[0]);
}

DriveSpec parse_drive(const std::string& arg) {
    const std::string opt = "--drive " + arg;
    const std::size_t c1 = arg.find(':');
    // Only the first two colons separate, so a source may contain more of them. "a:floppy:d1,d2"
    // gives drive A with the sources d1 and d2.
    const std::size_t c2 = c1 == std::string::npos ? std::string::npos : arg.find(':', c1 + 1);
    if (c2 == std::string::npos)
        usage(opt, "expected X:floppy:SRC[,SRC...], X:hdd:DIR or X:net:DIR");
    DriveSpec d;
    d.spec = arg;
    d.letter = parse_letter(std::string_view(arg).substr(0, c1), opt);
    const std::string kind = lower(arg.substr(c1 + 1, c2 - c1 - 1));
    const std::string rest = arg.substr(c2 + 1);
    if (kind == "floppy") {
        d.kind = pc::DriveKind::floppy;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t comma = rest.find(',', pos);
            const std::string src =
                rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            // An empty list, a doubled comma and a comma at the end all arrive here as an empty
            // piece.
            if (src.empty()) usage(opt, "an empty medium in the list");
            d.sources.push_back(src);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    } else if (kind == "hdd" || kind == "net") {
        d.kind = kind == "hdd" ? pc::DriveKind::hdd : pc::DriveKind::net;
        if (rest.empty()) usage(opt, "no host directory");
        // The rest is one source as it stands, commas included, so sources is never empty for a
        // drive that parsed.
        d.sources.push_back(rest);
    } else {
        usage(opt,
              "unknown drive kind '" + arg.substr(c1 + 1, c2 - c1 - 1) + "' (floppy, hdd or net)");
    }
    return d;
}

// Tries the diskette names first, then whole megabytes, then a byte count. Only a diskette name
// sets `named` and `format`; the later steps use that to tell a full medium format from a mere
// size.
CapacitySpec parse_capacity(const std::string& arg) {
    const std::string opt = "--capacity " + arg;
    const std::size_t colon = arg.find(':');
    if (colon == std::string::npos) usage(opt, "expected X:SIZE");
    CapacitySpec c;
    c.letter = parse_letter(std::string_view(arg).substr(0, colon), opt);
    const std::string size = lower(arg.substr(colon + 1));
    struct Named {
        const char* name;
        pc::MediumFormat format;
    };
    static const Named NAMED[] = {{"360k", pc::FORMAT_360K},   {"720k", pc::FORMAT_720K},
                                  {"1.2m", pc::FORMAT_1200K},  {"1.44m", pc::FORMAT_1440K},
                                  {"1.68m", pc::FORMAT_1680K}, {"2.88m", pc::FORMAT_2880K}};
    for (const Named& n : NAMED) {
        if (size == n.name) {
            c.named = true;
            c.format = n.format;
            c.bytes = n.format.data_bytes;
            return c;
        }
    }
    // A whole number of megabytes (a new hard-disk image: 64M).
    std::uint64_t megabytes = 0;
    // The limit keeps the shift below from overflowing. "64m" gives 64 << 20 = 67108864 bytes,
    // while "1.5m" fails because fractions are not read.
    if (size.size() > 1 && size.back() == 'm' &&
        parse_number(std::string_view(size).substr(0, size.size() - 1), UINT64_MAX >> 20, megabytes,
                     false) &&
        megabytes > 0) {
        c.bytes = megabytes << 20;
        return c;
    }
    // "0m" falls through to this test and is refused too, as the m is no digit.
    if (!parse_number(size, UINT64_MAX, c.bytes, false) || c.bytes == 0)
        usage(opt,
              "size must be 360K, 720K, 1.2M, 1.44M, 1.68M, 2.88M, a size in M or a byte count");
    return c;
}

void parse_dos_version(const std::string& arg, LaunchOptions& o) {
    const std::string opt = "--dos-version " + arg;
    const std::size_t dot = arg.find('.');
    // Without a dot, substr(0, npos) takes the whole text as the major version.
    const std::string major = arg.substr(0, dot);
    const std::string minor = dot == std::string::npos ? "" : arg.substr(dot + 1);
    std::uint64_t m = 0, n = 0;
    // The second parse runs only when there is a dot, so "5" passes but "5." is refused for its
    // empty minor part. The limits 255 and 99 keep both numbers within a byte.
    if (!parse_number(major, 255, m, false) || m == 0 || minor.size() > 2 ||
        (dot != std::string::npos && !parse_number(minor, 99, n, false)))
        usage(opt, "expected M or M.N, such as 5, 3.3 or 6.22");
    // DOS counts the minor version in hundredths: 3.3 is 3.30.
    if (minor.size() == 1) n *= 10;
    // "5" gives 5 and 0, "6.22" gives 6 and 22, and "3.03" gives 3 and 3.
    o.dos_major = static_cast<std::uint8_t>(m);
    o.dos_minor = static_cast<std::uint8_t>(n);
}

std::uint8_t parse_video_mode(const std::string& arg) {
    std::uint64_t v = 0;
    // The limit is tested before the cast, otherwise 259 would be cut to mode 3.
    if (!parse_number(arg, 255, v, true) || !pc::video_mode_known(static_cast<std::uint8_t>(v)))
        usage("--video-mode " + arg,
              "not a mode of this adapter (0-7, 0x0D, 0x0E, 0x10, 0x12, 0x13)");
    return static_cast<std::uint8_t>(v);
}

// Seconds, such as 0.5, 2 or 0.05: more than nothing, at most an hour.
double parse_record_step(const std::string& arg) {
    double v = 0;
    const char* end = arg.data() + arg.size();
    // The fixed format reads no exponent, so "1e2" stops at the e and is refused.
    const auto [ptr, ec] = std::from_chars(arg.data(), end, v, std::chars_format::fixed);
    // Written as !(v > 0) so that "nan", which from_chars accepts, is refused as well; "inf" fails
    // the upper limit.
    if (arg.empty() || ec != std::errc{} || ptr != end || !(v > 0) || v > 3600)
        usage("--record-step " + arg,
              "expected seconds, more than 0 and at most 3600, such as 0.5");
    return v;
}

bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// What DOS passes as a program's path: a name with or without a drive and
// directories, within the program's path buffers.
void check_program_path(const std::string& path) {
    const std::string opt = "--program " + path;
    if (path.empty()) usage("--program", "needs a DOS path such as A:\\INSTALL.EXE");
    // Something like "1:X.EXE" gets a message of its own instead of passing as a name without a
    // drive.
    if (path.size() >= 2 && path[1] == ':' && !has_drive(path))
        usage(opt, "'" + path.substr(0, 1) + "' is no drive letter (A to Z)");
    const std::size_t name = path.find_last_of("\\:");
    // Without a separator `name` is npos and name + 1 wraps to 0, which differs from the size of a
    // path that is not empty. For "A:\" it is 2 + 1 = 3, the whole length, so no file name
    // follows.
    if (name + 1 == path.size()) usage(opt, "names a directory, not the program");
    if (path.size() > DOS_PATH_MAX)
        usage("--program",
              "the path is longer than " + std::to_string(DOS_PATH_MAX) + " characters");
}

// X:\DIR, or X: for the root.
void check_cwd(const std::string& path) {
    // "C:" and "C:\DIR" pass; "C:DIR" does not, as it would be relative to a current directory
    // that is only now being chosen.
    if (!has_drive(path) || (path.size() > 2 && path[2] != '\\'))
        usage("--cwd " + path, "expected a drive and directory such as C:\\DIR");
    if (path.size() > DOS_PATH_MAX)
        usage("--cwd", "the path is longer than " + std::to_string(DOS_PATH_MAX) + " characters");
}

// The values start above any character code, so they cannot be mistaken for the ':' and '?' that
// getopt_long returns, and optopt >= OPT_DRIVE means an option from the table. OPT_DRIVE has to
// stay the lowest.
enum Option {
    OPT_DRIVE = 256,
    OPT_CAPACITY,
    OPT_PROGRAM,
    OPT_CWD,
    OPT_DOS_VERSION,
    OPT_VIDEO_MODE,
    OPT_KEYS,
    OPT_SCREEN,
    OPT_RECORD,
    OPT_RECORD_STEP,
    OPT_HELP,
    OPT_VERSION,
};

// The entry of zeros must stay last: getopt_long and option_name both stop there.
const struct option LONG_OPTIONS[] = {
    {"drive", required_argument, nullptr, OPT_DRIVE},
    {"capacity", required_argument, nullptr, OPT_CAPACITY},
    {"program", required_argument, nullptr, OPT_PROGRAM},
    {"cwd", required_argument, nullptr, OPT_CWD},
    {"dos-version", required_argument, nullptr, OPT_DOS_VERSION},
    {"video-mode", required_argument, nullptr, OPT_VIDEO_MODE},
    {"keys", required_argument, nullptr, OPT_KEYS},
    {"screen", required_argument, nullptr, OPT_SCREEN},
    {"record", required_argument, nullptr, OPT_RECORD},
    {"record-step", required_argument, nullptr, OPT_RECORD_STEP},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// Gives the option in optopt a name for messages: a value from the table becomes its long form,
// any other is taken as a single character, such as "-f".
std::string option_name(int val) {
    for (const struct option* o = LONG_OPTIONS; o->name; ++o)
        if (o->val == val) return std::string("--") + o->name;
    std::string name = "-";
    name += static_cast<char>(val);
    return name;
}

}  // namespace

// Checks each value as it comes and throws at the first bad one. getopt keeps its state in globals
// (optind, optarg, optopt), so two parses must not overlap.
LaunchOptions parse_command_line(int argc, char* argv[]) {
    LaunchOptions o;
    // '+': stop at the first argument that is no option (so "--" and what
    // follows stay in order); ':': a missing argument is told apart.
    opterr = 0;
    optind = 0;  // glibc: start afresh
    // Index of the last argv element used up as an option's value. It tells a "--" that is a
    // value, as in "--keys --", from the one that ends the options.
    int last_value_at = -1;
    for (;;) {
        const int c = getopt_long(argc, argv, "+:", LONG_OPTIONS, nullptr);
        if (c == -1) break;
        // In "--keys FILE" the value is an element of its own and the pointers match. In
        // "--keys=FILE" optarg points into the middle of the element, so nothing is recorded.
        if (optarg && optind > 0 && argv[optind - 1] == optarg) last_value_at = optind - 1;
        // optarg is null for options without a value, from which a string cannot be built.
        const std::string value = optarg ? optarg : "";
        switch (c) {
            case OPT_HELP:
                // Parsing goes on, so a bad option after --help is still an error.
                o.help = true;
                break;
            case OPT_VERSION:
                o.version = true;
                break;
            case OPT_DRIVE: {
                DriveSpec d = parse_drive(value);
                for (const DriveSpec& e : o.drives)
                    if (e.letter == d.letter)
                        usage("--drive", std::string("drive ") + d.letter + ": given twice");
                o.drives.push_back(d);
                break;
            }
            case OPT_CAPACITY:
                // Repeats are kept here; capacity_of settles which one counts. The drive may come
                // later on the line, so whether it exists is left to check_options.
                o.capacities.push_back(parse_capacity(value));
                break;
            case OPT_PROGRAM:
                check_program_path(value);
                o.program = value;
                break;
            case OPT_CWD:
                check_cwd(value);
                o.cwd = value;
                break;
            case OPT_DOS_VERSION:
                parse_dos_version(value, o);
                break;
            case OPT_VIDEO_MODE:
                o.video_mode = parse_video_mode(value);
                break;
            case OPT_KEYS:
                // getopt accepts "--keys=" as having an argument, so the empty name has to be
                // caught here.
                if (value.empty()) usage("--keys", "needs a file name");
                o.keys_file = value;
                break;
            case OPT_SCREEN:
                if (value.empty()) usage("--screen", "needs a file name");
                o.screen_file = value;
                break;
            case OPT_RECORD:
                if (value.empty()) usage("--record", "needs a file name");
                o.record_file = value;
                break;
            case OPT_RECORD_STEP:
                o.record_step = parse_record_step(value);
                break;
            case ':':
                usage(option_name(optopt), "needs an argument");
            default:
                // One that takes no argument given one, or an unknown option.
                if (optopt >= OPT_DRIVE) usage(argv[optind - 1], "takes no argument");
                // The launcher has long options only; a short one is the program's.
                if (optopt > 0)
                    throw UsageError("unknown option '" + option_name(optopt) +
                                     "' (the program's own switches go after --)");
                // For a long option it does not know, getopt leaves optopt at 0, so the argument
                // itself is quoted.
                throw UsageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    // getopt steps over a separating "--", which then stands just before optind. In "--drive
    // A:floppy:d -- -f" optind is 4, argv[3] is "--" and the last value was at 2, so "-f" goes to
    // the program. The test optind > 1 keeps the look back off argv[0].
    const bool after_dashes =
        optind > 1 && std::strcmp(argv[optind - 1], "--") == 0 && last_value_at != optind - 1;
    if (optind < argc && !after_dashes)
        throw UsageError("unexpected argument '" + std::string(argv[optind]) +
                         "' (the program's arguments go after --)");
    for (int i = optind; i < argc; ++i) o.program_args.push_back(argv[i]);
    return o;
}

namespace {

// Null when the drive has no capacity. The pointer leads into o.capacities and holds only while
// that vector is unchanged.
const CapacitySpec* capacity_of(const LaunchOptions& o, char letter) {
    const CapacitySpec* found = nullptr;
    for (const CapacitySpec& c : o.capacities)
        if (c.letter == letter) found = &c;  // the last one given counts
    return found;
}

// The size of the hard-disk image a drive makes at launch: a fixed disk
// given a capacity whose file is not there yet.
std::optional<std::uint64_t> new_image_bytes(const LaunchOptions& o, const DriveSpec& d) {
    const CapacitySpec* c = capacity_of(o, d.letter);
    struct stat st {};
    // The order matters: errno means something only after lstat has failed. Any failure but ENOENT
    // gives none, so that source goes through the ordinary checks instead of being made.
    if (d.kind != pc::DriveKind::hdd || !c || ::lstat(d.sources[0].c_str(), &st) == 0 ||
        errno != ENOENT)
        return std::nullopt;
    return c->bytes;
}

}  // namespace

// Holds the checks that need the whole command line, so the options may come in any order.
void check_options(const LaunchOptions& o) {
    for (const CapacitySpec& c : o.capacities) {
        const auto d = std::find_if(o.drives.begin(), o.drives.end(),
                                    [&](const DriveSpec& s) { return s.letter == c.letter; });
        const std::string opt = std::string("--capacity ") + c.letter;
        // This runs before the test for an empty drive list, so a lone "--capacity A:720K" is told
        // that drive A: is not given.
        if (d == o.drives.end())
            usage(opt, std::string("drive ") + c.letter + ": is not given with --drive");
        if (d->kind == pc::DriveKind::net)
            usage(opt, std::string("drive ") + c.letter + ": is a net drive");
    }
    if (o.record_step && !o.record_file)
        usage("--record-step", "is for recordings: give --record FILE too");
    if (o.drives.empty())
        throw UsageError(
            "no drive: the machine needs at least one, such as --drive A:floppy:DIR "
            "--drive C:hdd:DIR");
    // Host directories and image files are looked at before anything is mapped.
    for (const DriveSpec& d : o.drives) {
        const CapacitySpec* capacity = capacity_of(o, d.letter);
        if (const auto bytes = new_image_bytes(o, d)) {
            // The range applies to whatever size was given, a diskette name included, since
            // new_image_bytes passes on plain bytes.
            if (*bytes < pc::media::HDD_IMAGE_MIN_BYTES || *bytes > pc::media::HDD_IMAGE_MAX_BYTES)
                usage(std::string("--capacity ") + d.letter,
                      "a new hard-disk image " + d.sources[0] + " takes 1M to 2047M");
            // The image is still to be made, so there is no source to look at yet.
            continue;
        }
        // The last two arguments say whether a size was given as a number rather than a diskette
        // name, and whether one was given at all.
        if (auto problem = pc::media::source_problem(
                d.kind, d.sources, capacity && !capacity->named, capacity != nullptr))
            usage("--drive " + d.spec, *problem);
    }
}

frontend::SessionOptions build_machine(const LaunchOptions& o) {
    pc::machine_reset();
    const auto given = [&](char letter) {
        return std::any_of(o.drives.begin(), o.drives.end(),
                           [&](const DriveSpec& d) { return d.letter == letter; });
    };
    // The drive a path without one is on: that of --cwd, else A: when it is
    // given, else the first drive given. Checked before any image is made.
    char default_drive = 'A';
    if (o.cwd) {
        // check_cwd has made sure that a letter stands first.
        default_drive = upper((*o.cwd)[0]);
    } else if (!given('A')) {
        // First means lowest by letter: with D: and then C: on the command line this picks C:. The
        // result can be dereferenced because check_options refuses an empty list.
        default_drive = std::min_element(o.drives.begin(), o.drives.end(),
                                         [](const DriveSpec& a, const DriveSpec& b) {
                                             return a.letter < b.letter;
                                         })
                            ->letter;
    }
    const std::string program =
        o.program.value_or(std::string(1, default_drive) + ":\\INSTALL.EXE");
    // A --program path may name a drive other than the default one, so the two are kept and
    // checked apart.
    const char program_drive = has_drive(program) ? upper(program[0]) : default_drive;
    // Without --cwd the default drive was picked from those given, so only a --cwd drive can fail
    // here.
    if (o.cwd && !given(default_drive))
        usage("--cwd " + *o.cwd, std::string("drive ") + default_drive + ": is not mapped");
    if (!given(program_drive))
        usage("--program " + program, std::string("drive ") + program_drive + ": is not mapped");

    // New hard-disk images are made last of all, once nothing else can fail
    // but what needs them; a later refusal takes them away again.
    std::vector<std::string> made;
    // Holds `made` by reference, so it also removes images added after this point. It ends in
    // usage() and does not return.
    const auto refuse = [&](const std::string& option, const std::string& what) {
        for (const std::string& path : made) ::unlink(path.c_str());
        usage(option, what);
    };
    for (const DriveSpec& d : o.drives) {
        // One capacity is prepared in two forms, bytes for a fixed disk and a format for a
        // diskette; the switch uses the one that fits the drive.
        std::optional<std::uint64_t> hdd_capacity;
        std::optional<pc::MediumFormat> floppy_format;
        if (const CapacitySpec* c = capacity_of(o, d.letter)) {
            hdd_capacity = c->bytes;
            // A byte count for a diskette keeps the cluster and root sizes of a 1.44M one.
            floppy_format = c->named ? c->format
                                     : pc::MediumFormat{c->bytes, pc::FORMAT_1440K.cluster_bytes,
                                                        pc::FORMAT_1440K.root_entries};
        }
        try {
            switch (d.kind) {
                case pc::DriveKind::floppy:
                    // a zipped set stands for the disk images it holds
                    pc::map_floppy(d.letter, pc::media::expand_media(d.sources),
                                   floppy_format.value_or(pc::FORMAT_1440K));
                    break;
                case pc::DriveKind::hdd:
                    // Asked again here because this is where the file gets made; an existing image
                    // or directory is mapped as it is.
                    if (const auto bytes = new_image_bytes(o, d)) {
                        const std::string why = pc::media::create_hdd_image(d.sources[0], *bytes);
                        if (!why.empty()) refuse("--drive " + d.spec, why);
                        // Noted only once creation has succeeded, so a refusal does not delete a
                        // path that this run failed to make.
                        made.push_back(d.sources[0]);
                        hdd_capacity.reset();  // the image counts by itself
                    }
                    pc::map_hdd(d.letter, d.sources[0], hdd_capacity);
                    break;
                case pc::DriveKind::net:
                    pc::map_net(d.letter, d.sources[0]);
                    break;
            }
        } catch (const std::invalid_argument& e) {
            // An invalid_argument from expanding or mapping the media is reported against the
            // --drive option it came from.
            refuse("--drive " + d.spec, e.what());
        }
        // what a drive holds at launch is opened and locked now
        if (pc::medium_in_use(d.letter))
            throw UsageError("image " + d.sources[0] + " is in use by another program");
    }
    pc::set_dos_version(o.dos_major, o.dos_minor);
    pc::bios_reset(o.video_mode);

    std::string cwd;
    if (o.cwd) {
        cwd = *o.cwd;
    } else {
        // The program's directory when its path says which; a relative path
        // starts from the root, where nothing else has put the program.
        const std::string_view rest = std::string_view(program).substr(has_drive(program) ? 2 : 0);
        const std::size_t slash = rest.find_last_of('\\');
        cwd = std::string(1, program_drive) + ":\\";
        // "\SUB\INSTALL.EXE" has its last backslash at 4, so substr(1, 3) adds "SUB".
        // "\INSTALL.EXE" has it at 0 and stays at the root, as does "SUB\INSTALL.EXE", which does
        // not begin with one.
        if (!rest.empty() && rest[0] == '\\' && slash != 0 && slash != std::string_view::npos)
            cwd += rest.substr(1, slash - 1);
    }
    // Needs the drives mapped, so it comes after the loop. It is the last step that can refuse;
    // once it has passed, the new images stay.
    if (const std::uint16_t err = pc::set_current_directory(cwd))
        refuse(o.cwd ? "--cwd " + cwd : "--program " + program,
               "cannot make " + cwd + " the current directory (DOS error " + std::to_string(err) +
                   ")");

    frontend::SessionOptions s;
    s.keys_file = o.keys_file;
    s.screen_file = o.screen_file;
    s.record_file = o.record_file;
    // Left alone when not given, so the session's own default applies.
    if (o.record_step) s.record_step = *o.record_step;
    // The path goes in first as argv[0], spelled as the user gave it, and the arguments after "--"
    // follow in order.
    s.argv.push_back(program);
    s.argv.insert(s.argv.end(), o.program_args.begin(), o.program_args.end());
    return s;
}

}  // namespace host
