#include "host/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "pc/bios/bios.h"
#include "pc/media/medium.h"

namespace host {

const char* const USAGE =
    "Usage: instkel [OPTION]... [-- PROGRAM-ARGUMENT...]\n"
    "Runs the installer on an emulated PC.\n"
    "\n"
    "  --drive X:floppy:SRC[,SRC...]  removable drive X; its media list (host directories or\n"
    "                                 image files),\n"
    "                                 the first inserted\n"
    "  --drive X:hdd:DIR              fixed disk X on host directory DIR or a hard-disk image file\n"
    "  --drive X:net:DIR              drive X whose removable-media query fails with error 1\n"
    "  --capacity X:SIZE              medium size of drive X: 360K, 720K, 1.2M, 1.44M or a byte "
    "count\n"
    "  --program DOSPATH              the program's own path, argv[0] (default A:\\INSTALL.EXE "
    "when A:\n"
    "                                 is mapped, else INSTALL.EXE in the root of the first mapped "
    "drive)\n"
    "  --cwd DOSPATH                  current drive and directory at start (default: the "
    "program's\n"
    "                                 directory)\n"
    "  --dos-version M[.N]            version that INT 21h 30h reports (default 5.0)\n"
    "  --video-mode N                 BIOS video mode at start, decimal or 0x hex (default 3)\n"
    "  --keys FILE                    headless: take keys from this key script ('-': standard "
    "input)\n"
    "  --screen FILE                  headless: write the screen to FILE when the run ends\n"
    "  --help                         show this help and exit\n"
    "  --version                      show the version and exit\n"
    "\n"
    "Everything after -- goes to the program as its arguments. In the terminal, F12 opens the\n"
    "machine menu (change diskettes).\n"
    "Exit status: the program's own (0 or 1); 2 for a usage error; 3 when the program waits for\n"
    "a key after the key script has run out.\n";

namespace {

constexpr std::size_t DOS_PATH_MAX = 99;  // the program's 100-byte path buffers

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

[[noreturn]] void usage(const std::string& option, const std::string& what) {
    throw UsageError(option + ": " + what);
}

bool parse_number(std::string_view s, std::uint64_t limit, std::uint64_t& value) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
            d = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            return false;
        if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    value = v;
    return true;
}

char parse_letter(std::string_view s, const std::string& option) {
    if (s.size() != 1 || !std::isalpha(static_cast<unsigned char>(s[0])))
        usage(option, "'" + std::string(s) + "' is no drive letter (A to Z)");
    return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

DriveSpec parse_drive(const std::string& arg) {
    const std::string opt = "--drive " + arg;
    const std::size_t c1 = arg.find(':');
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
            if (src.empty()) usage(opt, "an empty medium in the list");
            d.sources.push_back(src);
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    } else if (kind == "hdd" || kind == "net") {
        d.kind = kind == "hdd" ? pc::DriveKind::hdd : pc::DriveKind::net;
        if (rest.empty()) usage(opt, "no host directory");
        d.sources.push_back(rest);
    } else {
        usage(opt,
              "unknown drive kind '" + arg.substr(c1 + 1, c2 - c1 - 1) + "' (floppy, hdd or net)");
    }
    return d;
}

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
    static const Named NAMED[] = {{"360k", pc::FORMAT_360K},
                                  {"720k", pc::FORMAT_720K},
                                  {"1.2m", pc::FORMAT_1200K},
                                  {"1.44m", pc::FORMAT_1440K}};
    for (const Named& n : NAMED) {
        if (size == n.name) {
            c.named = true;
            c.format = n.format;
            c.bytes = n.format.data_bytes;
            return c;
        }
    }
    if (!parse_number(size, UINT64_MAX, c.bytes) || c.bytes == 0 || size.starts_with("0x"))
        usage(opt, "size must be 360K, 720K, 1.2M, 1.44M or a byte count");
    return c;
}

void parse_dos_version(const std::string& arg, LaunchOptions& o) {
    const std::string opt = "--dos-version " + arg;
    const std::size_t dot = arg.find('.');
    const std::string major = arg.substr(0, dot);
    const std::string minor = dot == std::string::npos ? "" : arg.substr(dot + 1);
    std::uint64_t m = 0, n = 0;
    const bool digits = std::all_of(major.begin(), major.end(), ::isdigit) &&
                        std::all_of(minor.begin(), minor.end(), ::isdigit);
    if (!digits || !parse_number(major, 255, m) || m == 0 || minor.size() > 2 ||
        (dot != std::string::npos && !parse_number(minor, 99, n)))
        usage(opt, "expected M or M.N, such as 5, 3.3 or 6.22");
    // DOS counts the minor version in hundredths: 3.3 is 3.30.
    if (minor.size() == 1) n *= 10;
    o.dos_major = static_cast<std::uint8_t>(m);
    o.dos_minor = static_cast<std::uint8_t>(n);
}

std::uint8_t parse_video_mode(const std::string& arg) {
    std::uint64_t v = 0;
    if (!parse_number(arg, 255, v) || !pc::video_mode_known(static_cast<std::uint8_t>(v)))
        usage("--video-mode " + arg,
              "not a mode of this adapter (0-7, 0x0D, 0x0E, 0x10, 0x12, 0x13)");
    return static_cast<std::uint8_t>(v);
}

// X:\PATH: drive, colon, backslash; within the program's path buffers.
void check_dos_path(const std::string& option, const std::string& path) {
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' ||
        path[2] != '\\')
        usage(option + " " + path, "expected a full DOS path such as C:\\DIR\\NAME");
    if (path.size() > DOS_PATH_MAX)
        usage(option, "the path is longer than " + std::to_string(DOS_PATH_MAX) + " characters");
}

}  // namespace

LaunchOptions parse_command_line(int argc, char* argv[]) {
    LaunchOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            for (++i; i < argc; ++i) o.program_args.push_back(argv[i]);
            break;
        }
        std::string name = arg, value;
        bool has_value = false;
        if (const std::size_t eq = arg.find('=');
            arg.starts_with("--") && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        auto take_value = [&]() -> std::string {
            if (has_value) return value;
            if (i + 1 >= argc) usage(name, "needs an argument");
            return argv[++i];
        };
        if (name == "--help" && !has_value) {
            o.help = true;
        } else if (name == "--version" && !has_value) {
            o.version = true;
        } else if (name == "--drive") {
            DriveSpec d = parse_drive(take_value());
            for (const DriveSpec& e : o.drives)
                if (e.letter == d.letter)
                    usage(name, std::string("drive ") + d.letter + ": given twice");
            o.drives.push_back(d);
        } else if (name == "--capacity") {
            o.capacities.push_back(parse_capacity(take_value()));
        } else if (name == "--program") {
            const std::string p = take_value();
            check_dos_path(name, p);
            o.program = p;
        } else if (name == "--cwd") {
            const std::string p = take_value();
            check_dos_path(name, p);
            o.cwd = p;
        } else if (name == "--dos-version") {
            parse_dos_version(take_value(), o);
        } else if (name == "--video-mode") {
            o.video_mode = parse_video_mode(take_value());
        } else if (name == "--keys") {
            o.keys_file = take_value();
            if (o.keys_file->empty()) usage(name, "needs a file name");
        } else if (name == "--screen") {
            o.screen_file = take_value();
            if (o.screen_file->empty()) usage(name, "needs a file name");
        } else if (arg.starts_with("-")) {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            throw UsageError("unexpected argument '" + arg +
                             "' (the program's arguments go after --)");
        }
    }
    for (const CapacitySpec& c : o.capacities) {
        const auto d = std::find_if(o.drives.begin(), o.drives.end(),
                                    [&](const DriveSpec& s) { return s.letter == c.letter; });
        const std::string opt = std::string("--capacity ") + c.letter;
        if (d == o.drives.end())
            usage(opt, std::string("drive ") + c.letter + ": is not given with --drive");
        if (d->kind == pc::DriveKind::net)
            usage(opt, std::string("drive ") + c.letter + ": is a net drive");
    }
    return o;
}

frontend::SessionOptions build_machine(const LaunchOptions& o) {
    pc::machine_reset();
    for (const DriveSpec& d : o.drives) {
        const std::string opt = "--drive " + d.spec;
        std::optional<std::uint64_t> hdd_capacity;
        std::optional<pc::MediumFormat> floppy_format;
        for (const CapacitySpec& c : o.capacities) {
            if (c.letter != d.letter) continue;
            hdd_capacity = c.bytes;
            // A byte count for a diskette keeps the cluster and root sizes of a 1.44M one.
            floppy_format = c.named ? c.format
                                    : pc::MediumFormat{c.bytes, pc::FORMAT_1440K.cluster_bytes,
                                                       pc::FORMAT_1440K.root_entries};
        }
        const bool byte_capacity = std::any_of(o.capacities.begin(), o.capacities.end(), [&](const CapacitySpec& c) {
            return c.letter == d.letter && !c.named;
        });
        if (auto problem = pc::media::source_problem(d.kind, d.sources, byte_capacity)) usage(opt, *problem);
        try {
            switch (d.kind) {
                case pc::DriveKind::floppy:
                    pc::map_floppy(d.letter, d.sources, floppy_format.value_or(pc::FORMAT_1440K));
                    break;
                case pc::DriveKind::hdd:
                    pc::map_hdd(d.letter, d.sources[0], hdd_capacity);
                    break;
                case pc::DriveKind::net:
                    pc::map_net(d.letter, d.sources[0]);
                    break;
            }
        } catch (const std::invalid_argument& e) {
            usage(opt, e.what());
        }
    }
    pc::set_dos_version(o.dos_major, o.dos_minor);
    pc::bios_reset(o.video_mode);

    std::string program;
    if (o.program) {
        program = *o.program;
    } else {
        char first = 'A';
        const bool a_mapped = std::any_of(o.drives.begin(), o.drives.end(),
                                          [](const DriveSpec& d) { return d.letter == 'A'; });
        if (!a_mapped && !o.drives.empty())
            first = std::min_element(
                        o.drives.begin(), o.drives.end(),
                        [](const DriveSpec& a, const DriveSpec& b) { return a.letter < b.letter; })
                        ->letter;
        program = std::string(1, first) + ":\\INSTALL.EXE";
    }
    const char program_drive =
        static_cast<char>(std::toupper(static_cast<unsigned char>(program[0])));
    if (!pc::drive_kind(program_drive) && !o.drives.empty())
        usage("--program " + program, std::string("drive ") + program_drive + ": is not mapped");

    std::string cwd;
    if (o.cwd) {
        cwd = *o.cwd;
    } else {
        const std::size_t slash = program.find_last_of('\\');
        cwd = slash <= 2 ? program.substr(0, 3) : program.substr(0, slash);
    }
    // With no drive at all there is no directory to be in; the program finds out.
    if (!o.drives.empty()) {
        if (const std::uint16_t err = pc::set_current_directory(cwd))
            usage(o.cwd ? "--cwd " + cwd : "--program " + program,
                  "cannot make " + cwd + " the current directory (DOS error " +
                      std::to_string(err) + ")");
    }

    frontend::SessionOptions s;
    s.keys_file = o.keys_file;
    s.screen_file = o.screen_file;
    s.argv.push_back(program);
    s.argv.insert(s.argv.end(), o.program_args.begin(), o.program_args.end());
    return s;
}

}  // namespace host
