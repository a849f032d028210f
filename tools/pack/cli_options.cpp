/*
 * Turns trob-pack's argument list into one options value, and ends the process itself for help,
 * version and usage errors, so the caller handles none of them. parse_args walks the arguments
 * once from left to right and treats each as a file name, a long option or a cluster of short
 * letters; where options set the same field, the later one wins. Rules about combinations are
 * checked only after the walk, so they hold whatever the order. The small helpers convert numbers
 * and never return on bad input.
 */
#include "pack/cli_options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// TROB_VERSION is the project's version, set by the build.
constexpr const char* version_text = "trob-pack (trob) " TROB_VERSION "\n";

// The defaults shown come from a default-constructed method89_options, so the help follows the
// encoder's own values. The five %d take level, variant, lc, lp and pb in that order, and a new
// placeholder needs its argument in the matching place. snprintf cuts the text at 4095 characters,
// so text must grow together with the buffer.
std::string usage_text() {
    const method89_options d;
    char text[4096];
    std::snprintf(
        text, sizeof text,
        "Usage: trob-pack [OPTION]... [FILE]...\n"
        "Pack or unpack FILEs in trob's packed-data format (default: pack FILE into FILE.vpk\n"
        "and remove FILE). With no FILE, or when FILE is -, read standard input.\n"
        "\n"
        "Operation:\n"
        "  -z, --pack          pack (the default)\n"
        "  -d, --unpack        unpack; also --decompress\n"
        "  -t, --test          test the integrity of packed files\n"
        "  -l, --list          list the streams of packed files: method, variant, check,\n"
        "                      sizes and ratio (-lv: also property bytes and window)\n"
        "\n"
        "Where the result goes:\n"
        "  -c, --stdout        write to standard output and keep the input files\n"
        "  -o, --output=FILE   write the result of the single input to FILE (input kept)\n"
        "  -k, --keep          keep the input files\n"
        "  -f, --force         overwrite existing files; follow symbolic links and unlink\n"
        "                      multiply linked inputs; write packed data to a terminal\n"
        "      --in-place      pack or unpack a data file under its own name: the host unpacks\n"
        "                      packed data files transparently when an application opens them\n"
        "      --app           pack a .v01 application as a packed file under its own name\n"
        "      --app-short     pack a .v01 application in the short packed form (method 89)\n"
        "\n"
        "Packing:\n"
        "  -1 .. -9            level: 1 fastest, 9 smallest (default %d)\n"
        "      --fast, --best  level 1, level 9\n"
        "      --method=M      83, 85 or 89 (default 89)\n"
        "      --variant=V     method 89 variant: 1, 5 or 9 (default %d)\n"
        "      --lc=N          method 89 literal context bits, 0 to 8 (default %d)\n"
        "      --lp=N          method 89 literal position bits (default %d)\n"
        "      --pb=N          method 89 position bits (default %d)\n"
        "      --no-check      store no check value (CRC-32 of the unpacked data)\n"
        "      --ignore-check  unpack even when the check value does not match\n"
        "  -T, --threads=N     work on N files at once (0: one per core; default 1)\n"
        "\n"
        "  -v, --verbose       progress and a summary line per file on standard error\n"
        "  -q, --quiet         no progress line and no notes\n"
        "  -h, --help          show this help and exit\n"
        "  -V, --version       show the version and exit\n"
        "\n"
        "Methods 83 and 85 hold at most 8 MiB, method 89 at most 2147483647 bytes.\n"
        "Exit status: 0 on success, 1 on any error, 2 when there were warnings only.\n",
        d.level, d.variant, d.lc, d.lp, d.pb);
    return text;
}

// Never returns. The value lambdas and the switch in parse_args rely on this and have no fallback
// after the call.
[[noreturn]] void usage_error(const std::string& reason) {
    std::fprintf(stderr, "trob-pack: %s (try 'trob-pack --help')\n", reason.c_str());
    std::exit(1);
}

// Takes effect as soon as the option is met: arguments after it are not looked at, while a mistake
// before it has already ended the process.
[[noreturn]] void print_and_exit(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::exit(0);
}

// Resolves 0 to the number of cores. hardware_concurrency may itself return 0 when the number is
// unknown, and then one thread is used, so the result is never 0.
int threads_value(int n) {
    if (n != 0) return n;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

int parse_int(const std::string& opt, const std::string& text, int lo, int hi) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test because strtol returns 0 for it with end at the terminating
    // zero, which would pass as a valid 0. The range is compared as long, before the cast to int
    // could change the value.
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
        usage_error("invalid value '" + text + "' for " + opt);
    }
    return static_cast<int>(v);
}

}  // namespace

options parse_args(int argc, char** argv) {
    options o;
    // Set by --variant, --lc, --lp and --pb, so that their use with another method can be refused
    // after the loop, even when --method comes later.
    bool method89_opts = false;
    bool ops_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" stands for standard input and counts as a file name. The empty test comes
        // before arg[0] is looked at, and an empty argument is kept as a name too.
        if (ops_only || arg == "-" || arg.empty() || arg[0] != '-') {
            o.files.push_back(arg);
            continue;
        }
        // Everything after the first "--" is a file name. A second "--" is caught by the test
        // above and becomes a name itself.
        if (arg == "--") {
            ops_only = true;
            continue;
        }
        if (arg.compare(0, 2, "--") == 0) {
            std::string key = arg, value;
            bool has_value = false;
            // Splits at the first equals sign, so --output=a=b gives the value a=b. has_value is
            // kept apart from value so that --output= (empty value) differs from --output (value
            // in the next argument).
            if (size_t eq = arg.find('='); eq != std::string::npos) {
                key = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                has_value = true;
            }
            // An attached value wins; otherwise the next argument is consumed by advancing the
            // loop's i, even if it starts with a minus. The explicit std::string gives both
            // returns the same type, which a lambda with a deduced return type requires.
            auto take = [&]() {
                if (has_value) return value;
                if (i + 1 >= argc) usage_error("option " + key + " needs a value");
                return std::string(argv[++i]);
            };
            // Called first for each option without a value, so that --keep=no is refused instead
            // of being read as --keep.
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
                // An empty name must not get through, because the checks at the end read an empty
                // output as "no -o given".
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
                // The method is compared as text and not converted: 89 names method 0x89, and 0x89
                // means the same. A bare "0x" is left whole so that the error message shows what
                // was typed.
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
            } else if (key == "--variant") {
                // parse_int refuses text that is no number and values outside 1 to 9; the next
                // test then leaves just 1, 5 and 9.
                o.m89.variant = parse_int(key, take(), 1, 9);
                if (o.m89.variant != 1 && o.m89.variant != 5 && o.m89.variant != 9) {
                    usage_error("invalid value for --variant (1, 5 or 9)");
                }
                method89_opts = true;
            } else if (key == "--lc" || key == "--lp" || key == "--pb") {
                // The conditional expression yields the field itself, so one assignment serves all
                // three options. The bound of 8 is shared by them and is checked one value at a
                // time, not for the combination.
                int v = parse_int(key, take(), 0, 8);
                (key == "--lc" ? o.m89.lc : key == "--lp" ? o.m89.lp : o.m89.pb) = v;
                method89_opts = true;
                // --variant does not set this: it records only that lc, lp or pb was chosen by
                // hand.
                o.props_given = true;
            } else if (key == "--verbose") {
                flag();
                ++o.verbose;
            } else if (key == "--no-check") {
                flag();
                o.check = false;
            } else if (key == "--ignore-check") {
                flag();
                o.ignore_check = true;
            } else if (key == "--fast" || key == "--best") {
                flag();
                o.level = key == "--fast" ? 1 : 9;
            } else if (key == "--threads") {
                o.file_threads = threads_value(parse_int(key, take(), 0, 4096));
            } else if (key == "--version") {
                print_and_exit(version_text);
            } else if (key == "--help") {
                print_and_exit(usage_text());
            } else {
                usage_error("unknown option '" + key + "'");
            }
            continue;
        }
        // Letters can be joined, so -dkv equals -d -k -v. -T and -o take the rest of the cluster
        // as their value and must therefore come last in it.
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
                case 'v':
                    ++o.verbose;
                    break;
                case 'h':
                    // No break is needed here or in the next case, since print_and_exit does not
                    // return.
                    print_and_exit(usage_text());
                case 'V':
                    print_and_exit(version_text);
                // Accepts -T4, -kT4 and -T 4. The braces give v its own scope; without them the
                // later case labels would jump past its initialisation, which C++ does not allow.
                case 'T': {
                    std::string v;
                    if (k + 1 < arg.size()) {
                        v = arg.substr(k + 1);
                    } else if (i + 1 < argc) {
                        v = argv[++i];
                    } else {
                        usage_error("option -T needs a number");
                    }
                    o.file_threads = threads_value(parse_int("-T", v, 0, 4096));
                    // Ends the letter loop, because the rest of the argument was the value.
                    // Otherwise the 4 of -T4 would be read again as level 4.
                    k = arg.size();
                    break;
                }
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
                    // Each digit is a level of its own, so -12 sets level 1 and then level 2, and
                    // 2 stays. 0 is not a level and ends up as an unknown option.
                    if (c >= '1' && c <= '9') {
                        o.level = c - '0';
                    } else {
                        usage_error(std::string("unknown option '-") + c + "'");
                    }
            }
        }
    }

    // From here on there is at least one entry, so reading standard input needs no separate case.
    if (o.files.empty()) o.files.push_back("-");
    // The bools add up as integers, so a sum above 1 means that at least two of the three were
    // given.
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
    // These three modes put the result under the input's own name, so the input cannot also be
    // kept. With -o or -c the result goes elsewhere, and -k does no harm.
    if ((o.in_place || o.app || o.app_short) && o.keep && o.output.empty() && !o.to_stdout) {
        usage_error("-k cannot keep a file that is replaced under its own name");
    }
    return o;
}
