// trob-pack: packs and unpacks files in trob's packed-data format, with the verbs and habits of
// xz and zstd. Data files packed under their own name and whole applications are unpacked by
// the host transparently when it opens or loads them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pack/encoder/app_pack.h"
#include "pack/encoder/lz_encoder.h"
#include "pack/encoder/method89_encoder.h"
#include "pack/encoder/packed_writer.h"
#include "packed/packed.h"
#include "packed/packed_header.h"

namespace {

constexpr const char* packed_suffix = ".vpk";
constexpr size_t progress_threshold = size_t{1} << 20;

const char usage_text[] =
    "Usage: trob-pack [OPTION]... [FILE]...\n"
    "Pack or unpack FILEs in trob's packed-data format (default: pack FILE into FILE.vpk\n"
    "and remove FILE). With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Operation:\n"
    "  -z, --pack          pack (the default)\n"
    "  -d, --unpack        unpack; also --decompress\n"
    "  -t, --test          test the integrity of packed files\n"
    "  -l, --list          list method, variant, sizes and ratio of packed files\n"
    "\n"
    "Where the result goes:\n"
    "  -c, --stdout        write to standard output and keep the input files\n"
    "  -o, --output=FILE   write the result of the single input to FILE (input kept)\n"
    "  -k, --keep          keep the input files\n"
    "  -f, --force         overwrite existing files; write packed data to a terminal\n"
    "      --in-place      pack or unpack a data file under its own name: the host unpacks\n"
    "                      packed data files transparently when an application opens them\n"
    "      --app           pack a .v01 application as a packed file under its own name\n"
    "      --app-short     pack a .v01 application in the short packed form (method 89)\n"
    "\n"
    "Packing:\n"
    "  -1 .. -9            level: 1 fastest, 9 smallest (default 6)\n"
    "      --method=M      83, 85 or 89 (default 89)\n"
    "      --variant=V     method 89 variant: 1, 5 or 9 (default 9)\n"
    "      --lc=N          method 89 literal context bits, 0 to 8 (default 3)\n"
    "      --lp=N          method 89 literal position bits (default 0)\n"
    "      --pb=N          method 89 position bits (default 2)\n"
    "\n"
    "  -q, --quiet         no progress line\n"
    "  -h, --help          show this help and exit\n"
    "\n"
    "Methods 83 and 85 hold at most 8 MiB. Exit status: 0 on success, 1 on any error.\n";

enum class mode { pack, unpack, test, list };

struct options {
    mode op = mode::pack;
    bool to_stdout = false, keep = false, force = false, quiet = false;
    bool in_place = false, app = false, app_short = false;
    std::string output;
    int level = 6;
    uint8_t method = packed_format::method_rc89;
    bool method_given = false;
    int variant = 9, lc = 3, lp = 0, pb = 2;
    bool props_given = false;
    std::vector<std::string> files;
};

bool had_error = false;

// One line on standard error and status 1 at the end.
void fail(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "trob-pack: %s%s%s\n", name.c_str(), name.empty() ? "" : ": ",
                 reason.c_str());
    had_error = true;
}

[[noreturn]] void usage_error(const std::string& reason) {
    std::fprintf(stderr, "trob-pack: %s (try 'trob-pack --help')\n", reason.c_str());
    std::exit(1);
}

// --- Temporary output, removed if the process is stopped before the rename -------------

char temp_path[4096];
volatile sig_atomic_t temp_live = 0;

void on_signal(int sig) {
    if (temp_live) unlink(temp_path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Writes `data` to `path` through a temporary file in the same directory and a rename, so that
// `path` is either untouched or complete, with the permissions `mode_bits`.
bool write_file_atomic(const std::string& path, const std::vector<uint8_t>& data, mode_t mode_bits,
                       std::string& why) {
    std::string dir = ".";
    std::string base = path;
    if (size_t slash = path.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    std::string tmpl = dir + "/." + base + ".trob-pack-XXXXXX";
    if (tmpl.size() >= sizeof temp_path) {
        why = "file name too long";
        return false;
    }
    std::memcpy(temp_path, tmpl.c_str(), tmpl.size() + 1);
    int fd = mkstemp(temp_path);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    temp_live = 1;
    bool ok = fchmod(fd, mode_bits) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    int err = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp_path, path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(temp_path);
        why = std::strerror(err != 0 ? err : EIO);
    }
    temp_live = 0;
    return ok;
}

bool write_stdout(const std::vector<uint8_t>& data, std::string& why) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool read_fd(int fd, std::vector<uint8_t>& out, std::string& why) {
    out.clear();
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        out.insert(out.end(), buf, buf + n);
    }
}

// --- Progress ----------------------------------------------------------------------------

struct progress_line {
    std::string name;
    bool shown = false;
};
progress_line progress_state;

void show_progress(uint64_t done, uint64_t total) {
    if (total == 0) return;
    std::fprintf(stderr, "\rtrob-pack: %s: %3u%%", progress_state.name.c_str(),
                 static_cast<unsigned>(done * 100 / total));
    progress_state.shown = true;
}

void clear_progress() {
    if (progress_state.shown) std::fprintf(stderr, "\r\033[K");
    progress_state.shown = false;
}

// --- Packing and unpacking ---------------------------------------------------------------

method89_options method89_from(const options& o, const pack_progress& progress) {
    method89_options m;
    m.level = o.level;
    m.variant = o.variant;
    m.lc = o.lc;
    m.lp = o.lp;
    m.pb = o.pb;
    m.progress = progress;
    return m;
}

// Packs `in` by the method and level asked for; an empty result comes with a reason.
std::vector<uint8_t> pack_data(const options& o, const std::vector<uint8_t>& in,
                               const pack_progress& progress, std::string& why) {
    std::vector<uint8_t> out;
    switch (o.method) {
        case packed_format::method_lz83:
        case packed_format::method_lz85:
            if (in.size() > lz_max_input) {
                why = "input larger than 8 MiB, the most method " +
                      std::string(o.method == packed_format::method_lz83 ? "83" : "85") +
                      " holds (use --method=89)";
                return out;
            }
            if (!pack_lz(o.method, in.data(), in.size(), o.level, out, progress)) {
                why = "packing failed";
            }
            return out;
        case packed_format::method_rc89: {
            method89_options m = method89_from(o, progress);
            if (const char* bad = method89_check_options(m, in.size())) {
                why = bad;
                return out;
            }
            out = pack_method89(in.data(), in.size(), m);
            if (out.empty()) why = "packing failed";
            return out;
        }
    }
    why = "unknown method";
    return out;
}

// What the header of packed data says, for listing.
struct packed_info {
    uint8_t method = 0;
    int variant = -1;  // method 0x89 only
    uint32_t unpacked = 0;
    bool short_app = false;
};

uint32_t read_varint_at(const uint8_t* data, size_t size, size_t& at, bool& ok) {
    uint32_t value = 0;
    for (;;) {
        if (at >= size) {
            ok = false;
            return 0;
        }
        uint8_t b = data[at++];
        value = value << 7 | b >> 1;
        if (b & 1) return value;
    }
}

// Reads the header of packed data or of a short packed application, or says why it is not.
bool describe(const std::vector<uint8_t>& in, packed_info& info, std::string& why) {
    std::vector<uint8_t> rebuilt;
    const std::vector<uint8_t>* data = &in;
    if (v01_format::is_short_packed(in.data(), in.size())) {
        uint32_t size = 0;
        if (!app_short_stream(in.data(), in.size(), rebuilt, size)) {
            why = "malformed short packed application";
            return false;
        }
        info.short_app = true;
        data = &rebuilt;
    }
    const int32_t size = unpacked_size(data->data(), data->size());
    if (size < 1) {
        why = "not packed data";
        return false;
    }
    info.method = (*data)[0];
    info.unpacked = static_cast<uint32_t>(size);
    if (info.method == packed_format::method_rc89) {
        size_t at = packed_format::header_size;
        bool ok = true;
        read_varint_at(data->data(), data->size(), at, ok);
        const uint32_t param = read_varint_at(data->data(), data->size(), at, ok);
        if (ok && (param & packed_format::param_form) == 0) {
            at -= 1;  // the parameter word's last byte is the first property byte
        } else if (ok && packed_format::window_exponent(param) != 0 &&
                   (param & packed_format::param_extra)) {
            read_varint_at(data->data(), data->size(), at, ok);
        }
        if (ok && at < data->size()) info.variant = (*data)[at] & 15;
    }
    return true;
}

// Unpacks packed data or a short packed application (56 01 and the unpacked part).
bool unpack_data(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, std::string& why) {
    std::vector<uint8_t> rebuilt;
    const std::vector<uint8_t>* data = &in;
    size_t prefix = 0;
    if (v01_format::is_short_packed(in.data(), in.size())) {
        uint32_t size = 0;
        if (!app_short_stream(in.data(), in.size(), rebuilt, size)) {
            why = "malformed short packed application";
            return false;
        }
        data = &rebuilt;
        prefix = 2;
    }
    const int32_t size = unpacked_size(data->data(), data->size());
    if (size < 1) {
        why = "not packed data";
        return false;
    }
    try {
        out.assign(prefix + static_cast<size_t>(size), 0);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
        return false;
    }
    if (prefix != 0) {
        out[0] = in[0];
        out[1] = in[1];
    }
    if (unpack_packed(data->data(), out.data() + prefix, data->size()) != 0) {
        out.clear();
        why = "packed data is corrupt";
        return false;
    }
    return true;
}

bool has_suffix(const std::string& name, const std::string& suffix) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           name[name.size() - suffix.size() - 1] != '/';
}

bool same_file(const std::string& a, const struct stat& sa) {
    struct stat sb;
    return stat(a.c_str(), &sb) == 0 && sb.st_dev == sa.st_dev && sb.st_ino == sa.st_ino;
}

// Where the result of `name` goes: empty for standard output, or the file name. Sets `why`
// when the name rules out an output.
std::string output_name(const options& o, const std::string& name, bool own_name,
                        std::string& why) {
    if (!o.output.empty()) return o.output;
    if (own_name) return name;
    if (o.op == mode::pack) {
        if (has_suffix(name, packed_suffix)) {
            why = std::string("already has the ") + packed_suffix + " suffix";
        }
        return name + packed_suffix;
    }
    if (!has_suffix(name, packed_suffix)) {
        why = std::string("no ") + packed_suffix + " suffix (use -o, -c or --in-place)";
    }
    return name.substr(0, name.size() - std::strlen(packed_suffix));
}

void process(const options& o, const std::string& name) {
    const bool from_stdin = name == "-";
    const std::string shown = from_stdin ? "(stdin)" : name;
    const bool packing = o.op == mode::pack;
    const bool writes = packing || o.op == mode::unpack;
    const bool to_stdout = o.to_stdout || (from_stdin && o.output.empty());
    const bool own_name = o.in_place || o.app || o.app_short;
    std::string why;

    // Everything that rules out the output is settled before any work is done.
    struct stat st {};
    if (!from_stdin && stat(name.c_str(), &st) != 0) return fail(shown, std::strerror(errno));
    if (!from_stdin && !S_ISREG(st.st_mode)) return fail(shown, "not a regular file");
    if (packing && to_stdout && isatty(STDOUT_FILENO) && !o.force) {
        return fail(shown, "refusing to write packed data to a terminal (use -f to force)");
    }
    if (from_stdin && !packing && isatty(STDIN_FILENO) && !o.force) {
        return fail(shown, "refusing to read packed data from a terminal (use -f to force)");
    }
    std::string target;
    bool replaces_input = false;
    if (writes && !to_stdout) {
        target = output_name(o, name, own_name, why);
        if (!why.empty()) return fail(shown, why);
        replaces_input = !from_stdin && same_file(target, st);
        if (replaces_input && !own_name) {
            return fail(target, "output would overwrite the input (use --in-place)");
        }
        struct stat existing;
        if (!replaces_input && !o.force && lstat(target.c_str(), &existing) == 0) {
            return fail(target, "file exists (use -f to overwrite)");
        }
    }

    // Read the whole input.
    std::vector<uint8_t> in;
    if (from_stdin) {
        if (!read_fd(STDIN_FILENO, in, why)) return fail(shown, why);
    } else {
        int fd = open(name.c_str(), O_RDONLY);
        if (fd < 0) return fail(shown, std::strerror(errno));
        bool ok = read_fd(fd, in, why);
        close(fd);
        if (!ok) return fail(shown, why);
    }

    if (o.op == mode::list) {
        packed_info info;
        if (!describe(in, info, why)) return fail(shown, why);
        char method[32];
        std::snprintf(method, sizeof method, "0x%02x%s", info.method,
                      info.short_app ? " app-short" : "");
        char variant[8] = "-";
        if (info.variant >= 0) std::snprintf(variant, sizeof variant, "%d", info.variant);
        std::printf("%12zu %12u %6.3f  %-14s %-7s %s\n", in.size(), info.unpacked,
                    static_cast<double>(in.size()) / info.unpacked, method, variant, shown.c_str());
        return;
    }

    // Produce the output bytes.
    std::vector<uint8_t> out;
    if (packing) {
        if (in.empty()) {
            return fail(shown, "empty input cannot be packed (the host reads it as plain data)");
        }
        if (own_name && unpacked_size(in.data(), in.size()) >= 1) {
            return fail(shown, "already packed");
        }
        if (o.app || o.app_short) {
            why = check_plain_app(in.data(), in.size());
            if (!why.empty()) return fail(shown, why);
        }
        pack_progress progress;
        if (!o.quiet && isatty(STDERR_FILENO) && in.size() >= progress_threshold) {
            progress_state.name = shown;
            progress = show_progress;
        }
        if (o.app_short) {
            method89_options m = method89_from(o, progress);
            why = pack_app_short(in.data(), in.size(), m, !o.props_given, out);
        } else {
            out = pack_data(o, in, progress, why);
            if (o.app && why.empty() && out.size() > v01_format::max_file_size) {
                why = "packed application larger than the host loads (" V01_MAX_FILE_SIZE_TEXT
                      " bytes)";
            }
        }
        clear_progress();
        if (!why.empty()) return fail(shown, why);
    } else {
        if (!unpack_data(in, out, why)) return fail(shown, why);
        if (o.op == mode::test) return;
    }

    // Deliver it.
    if (to_stdout) {
        if (!write_stdout(out, why)) return fail("(stdout)", why);
        return;
    }
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t bits = from_stdin ? (0666 & ~mask) : (st.st_mode & 07777);
    if (!write_file_atomic(target, out, bits, why)) return fail(target, why);
    if (!from_stdin && !replaces_input && !o.keep && o.output.empty()) {
        if (unlink(name.c_str()) != 0) fail(shown, std::strerror(errno));
    }
}

// --- Options -----------------------------------------------------------------------------

int parse_int(const std::string& opt, const std::string& text, int lo, int hi) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        usage_error("invalid value '" + text + "' for " + opt);
    }
    return static_cast<int>(v);
}

options parse_args(int argc, char** argv) {
    options o;
    bool method89_opts = false;
    bool ops_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (ops_only || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            ops_only = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::string key = arg, value;
            bool has_value = false;
            if (size_t eq = arg.find('='); eq != std::string::npos) {
                key = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
            auto take = [&]() {
                if (has_value) return value;
                if (i + 1 >= argc) usage_error("option " + key + " needs a value");
                return std::string(argv[++i]);
            };
            auto flag = [&]() {
                if (has_value) usage_error("option " + key + " takes no value");
            };
            if (key == "--pack" || key == "--compress") {
                flag();
                o.op = mode::pack;
            } else if (key == "--unpack" || key == "--decompress") {
                flag();
                o.op = mode::unpack;
            } else if (key == "--test") {
                flag();
                o.op = mode::test;
            } else if (key == "--list") {
                flag();
                o.op = mode::list;
            } else if (key == "--stdout") {
                flag();
                o.to_stdout = true;
            } else if (key == "--output") {
                o.output = take();
                if (o.output.empty()) usage_error("option --output needs a file name");
            } else if (key == "--keep") {
                flag();
                o.keep = true;
            } else if (key == "--force") {
                flag();
                o.force = true;
            } else if (key == "--quiet") {
                flag();
                o.quiet = true;
            } else if (key == "--in-place") {
                flag();
                o.in_place = true;
            } else if (key == "--app") {
                flag();
                o.app = true;
            } else if (key == "--app-short") {
                flag();
                o.app_short = true;
            } else if (key == "--method") {
                std::string m = take();
                if (m.size() > 2 && (m.compare(0, 2, "0x") == 0 || m.compare(0, 2, "0X") == 0)) {
                    m = m.substr(2);
                }
                if (m == "83") {
                    o.method = packed_format::method_lz83;
                } else if (m == "85") {
                    o.method = packed_format::method_lz85;
                } else if (m == "89") {
                    o.method = packed_format::method_rc89;
                } else {
                    usage_error("invalid value '" + m + "' for --method (83, 85 or 89)");
                }
                o.method_given = true;
            } else if (key == "--variant") {
                o.variant = parse_int(key, take(), 1, 9);
                if (o.variant != 1 && o.variant != 5 && o.variant != 9) {
                    usage_error("invalid value for --variant (1, 5 or 9)");
                }
                method89_opts = true;
            } else if (key == "--lc" || key == "--lp" || key == "--pb") {
                int v = parse_int(key, take(), 0, 8);
                (key == "--lc" ? o.lc : key == "--lp" ? o.lp : o.pb) = v;
                method89_opts = true;
                o.props_given = true;
            } else if (key == "--help") {
                std::fputs(usage_text, stdout);
                std::exit(0);
            } else {
                usage_error("unknown option '" + key + "'");
            }
            continue;
        }
        for (size_t k = 1; k < arg.size(); ++k) {
            const char c = arg[k];
            switch (c) {
                case 'z':
                    o.op = mode::pack;
                    break;
                case 'd':
                    o.op = mode::unpack;
                    break;
                case 't':
                    o.op = mode::test;
                    break;
                case 'l':
                    o.op = mode::list;
                    break;
                case 'c':
                    o.to_stdout = true;
                    break;
                case 'k':
                    o.keep = true;
                    break;
                case 'f':
                    o.force = true;
                    break;
                case 'q':
                    o.quiet = true;
                    break;
                case 'h':
                    std::fputs(usage_text, stdout);
                    std::exit(0);
                case 'o':
                    if (k + 1 < arg.size()) {
                        o.output = arg.substr(k + 1);
                    } else if (i + 1 < argc) {
                        o.output = argv[++i];
                    } else {
                        usage_error("option -o needs a file name");
                    }
                    if (o.output.empty()) usage_error("option -o needs a file name");
                    k = arg.size();
                    break;
                default:
                    if (c >= '1' && c <= '9') {
                        o.level = c - '0';
                    } else {
                        usage_error(std::string("unknown option '-") + c + "'");
                    }
            }
        }
    }

    if (o.files.empty()) o.files.push_back("-");
    if (o.app + o.app_short + o.in_place > 1) {
        usage_error("--in-place, --app and --app-short exclude each other");
    }
    if (method89_opts && o.method != packed_format::method_rc89) {
        usage_error("--variant, --lc, --lp and --pb apply to method 89 only");
    }
    if (o.app_short && o.method != packed_format::method_rc89) {
        usage_error("--app-short uses method 89");
    }
    if (!o.output.empty() && o.files.size() > 1) usage_error("-o takes a single input file");
    if (!o.output.empty() && o.to_stdout) usage_error("-o and -c exclude each other");
    if ((o.in_place || o.app || o.app_short) && o.keep && o.output.empty() && !o.to_stdout) {
        usage_error("-k cannot keep a file that is replaced under its own name");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    options o = parse_args(argc, argv);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, on_signal);
    if (o.op == mode::list) {
        std::printf("%12s %12s %6s  %-14s %-7s %s\n", "Packed", "Unpacked", "Ratio", "Method",
                    "Variant", "Name");
    }
    for (const std::string& name : o.files) process(o, name);
    return had_error ? 1 : 0;
}
