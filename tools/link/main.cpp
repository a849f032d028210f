// trob-link: wraps flat 32-bit x86 code (and data) into a VELTRA01 application file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "link/elf_app.h"
#include "loader/rjc.h"
#include "loader/v01_container.h"
#include "v01write/container_writer.h"

namespace {

const char usage_text[] =
    "Usage: trob-link [options] -o OUTPUT APP.elf\n"
    "       trob-link [options] -o OUTPUT CODE\n"
    "       trob-link --long [options] -o OUTPUT CODE\n"
    "\n"
    "Wraps 32-bit x86 code into a VELTRA01 application file. The input is either an ELF\n"
    "executable linked with the trob linker script and relocations kept (ld -q), or flat\n"
    "code (for example `as --32` output made flat with `ld -m elf_i386 --oformat binary\n"
    "-Ttext 0`). CODE may also be given as --code FILE. Numbers are decimal or 0x hexadecimal.\n"
    "\n"
    "ELF input: the long form, with the read-only sections as the code image, the writable\n"
    "ones as the data image, the ELF entry point, and a fixup for every absolute address.\n"
    "  --map FILE           where to write the symbol map (default: OUTPUT.map), one line\n"
    "                       `OFFSET KIND NAME` per symbol: KIND T/t code (offset in the code\n"
    "                       image), D/d data and B/b .bss (offset in the data image)\n"
    "\n"
    "Short form (the default): the code image is CODE, entered at offset 0.\n"
    "  --call-prefix        begin the image with FF 16 (a call of api_entry), so that the\n"
    "                       first bytes of CODE are the parameters of a service call\n"
    "  --eax N, --ecx N     initial EAX and ECX (otherwise 0)\n"
    "\n"
    "Long form (--long): a code section and a data section with fixups.\n"
    "  --data FILE          the data image, placed at app_mem + 0x100000\n"
    "  --entry N            offset of the first instruction in the code image (default 0)\n"
    "  --code-fixups BASE:OFFSETS\n"
    "                       add the address of BASE (code or data) to the 32-bit words at\n"
    "                       OFFSETS (byte offsets into CODE, separated by commas); may be\n"
    "                       repeated, e.g. --code-fixups data:0x10,0x24 --code-fixups code:4\n"
    "  --data-fixups BASE:OFFSETS\n"
    "                       the same for words of the data image (byte offsets into the\n"
    "                       data, multiples of 4)\n"
    "\n"
    "Both forms:\n"
    "  --no-exit-newline    do not end an unfinished output line when the application exits\n"
    "  --no-filter          store the code as it is; by default it is stored through the\n"
    "                       relative-jump filter, which the loader undoes\n"
    "  -o FILE              the application file to write (written whole or not at all)\n"
    "  --help               show this text\n";

// Ends the process with status 1 and never returns, so callers need no error path after it.
// std::exit does not destroy the callers' locals, so whatever must be undone has to be undone
// before the call, as write_file does.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "trob-link: %s\n", message.c_str());
    std::exit(1);
}

// The buffer has room for the longest result: 0x, 16 digits and the terminating zero make 19
// characters.
std::string hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// A whole number in [min, max]; `what` names it in the error.
int64_t parse_number(const std::string& text, int64_t min, int64_t max, const std::string& what) {
    const char* s = text.c_str();
    // The sign is taken off by hand because strtoull accepts a minus itself and returns the
    // wrapped unsigned value, which could then pass as a large positive number.
    bool negative = *s == '-';
    const char* digits = negative ? s + 1 : s;
    char* end = nullptr;
    errno = 0;
    unsigned long long magnitude = std::strtoull(digits, &end, 0);
    // The first character must be a digit, which refuses empty text, leading blanks and a second
    // sign, all of which strtoull would let through. *end catches trailing characters and errno
    // catches overflow. The magnitude is then held against the bound on its own side of zero: with
    // min INT32_MIN, -2147483648 has magnitude 2147483648 and passes, while with min 0 any
    // negative number but -0 fails.
    bool ok = *digits >= '0' && *digits <= '9' && *end == 0 && errno == 0 &&
              magnitude <= (negative ? static_cast<unsigned long long>(-min)
                                     : static_cast<unsigned long long>(max));
    if (!ok) fail("bad " + what + " '" + text + "'");
    return negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
}

std::vector<uint8_t> read_file(const std::string& name) {
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) fail("cannot read " + name + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        // The result is then only the beginning of the file and can exceed the limit by at most
        // one buffer, 65536 bytes. This is no error here; main checks the size of the finished
        // application file.
        if (bytes.size() > v01_format::max_file_size) break;  // too long for any application anyway
    }
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before fclose ends the stream's life.
    bool error = std::ferror(f);
    std::fclose(f);
    if (error) fail("cannot read " + name);
    return bytes;
}

// Writes through a temporary file beside the output and renames it into place, so that an
// existing file is replaced only by a complete one.
void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    output_file out;
    std::string why;
    // Each step runs only if the one before it succeeded, so a failed write is never committed.
    bool ok = output_open(out, name, true, why) &&
              output_write(out, bytes.data(), bytes.size(), why) &&
              output_commit(out, output_metadata{}, true, why);
    if (!ok) {
        // This has to come before fail, which ends the process and does not come back here.
        output_abort(out);
        fail("cannot write " + name + ": " + why);
    }
}

// One --code-fixups or --data-fixups option as it was typed. It stays unparsed until main has read
// the images, because parse_fixups checks every offset against the image size.
struct fixup_option {
    std::string option;  // for messages
    std::string text;    // BASE:OFFSETS
};

// BASE:OFFSETS, checked against the image the words lie in.
fixup_list parse_fixups(const fixup_option& f, size_t image_size, bool word_indices) {
    size_t colon = f.text.find(':');
    std::string base = f.text.substr(0, colon);
    // Without a colon, find returns npos and base is the whole text, so the npos test is needed to
    // refuse a bare "code" or "data".
    if (colon == std::string::npos || (base != "code" && base != "data"))
        fail(f.option + " needs BASE:OFFSETS with BASE code or data, not '" + f.text + "'");
    // The first member selects the image whose address is added to the words: 0 for code, 1 for
    // data. It is not the image that holds the words; the caller settles that by the list it
    // appends to.
    fixup_list list{base == "code" ? 0u : 1u, {}};
    std::vector<uint32_t> offsets;
    size_t at = colon + 1;
    while (true) {
        size_t comma = f.text.find(',', at);
        // For the last item comma is npos, and the huge count that results makes substr run to the
        // end of the text. An empty item, as in "4,,8" or after a trailing comma, reaches
        // parse_number and is refused there.
        std::string item = f.text.substr(at, comma - at);
        uint32_t offset =
            static_cast<uint32_t>(parse_number(item, 0, 0xFFFFFFFF, f.option + " offset"));
        // The sum is made in 64 bits because 0xFFFFFFFE + 4 would wrap to 2 in 32 bits and pass.
        // The last offset accepted is image_size - 4, and an image shorter than 4 bytes accepts
        // none.
        if (static_cast<uint64_t>(offset) + 4 > image_size)
            fail(f.option + ": the word at " + hex(offset) + " is not inside the " +
                 (word_indices ? "data" : "code"));
        if (word_indices && offset % 4 != 0)
            fail(f.option + ": offset " + hex(offset) + " is not a multiple of 4");
        offsets.push_back(offset);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // Offsets may be given in any order. Once they are sorted, comparing neighbours is enough to
    // find every overlap in the list, and the unsigned difference cannot wrap.
    std::sort(offsets.begin(), offsets.end());
    // Offsets 4 and 8 are fine, 4 and 7 share a byte, and a repeated offset has difference 0 and
    // is refused as well.
    for (size_t i = 1; i < offsets.size(); ++i)
        if (offsets[i] - offsets[i - 1] < 4)
            fail(f.option + ": the words at " + hex(offsets[i - 1]) + " and " + hex(offsets[i]) +
                 " overlap");
    // Positions in the data image are stored as word indices, so offset 0x24 becomes 9; positions
    // in the code image stay byte offsets. The multiple-of-4 check above makes the division exact.
    for (uint32_t offset : offsets) list.positions.push_back(word_indices ? offset / 4 : offset);
    return list;
}

// What the command line asked for. flags already holds v01_format bits and is copied into the
// application as it stands, and an empty file name means that the option was not given.
struct options {
    bool long_form = false;
    uint32_t flags = 0;
    // Kept apart from the values because 0 is a valid register value: an explicit --eax 0 must
    // still be refused in the long form.
    bool eax_given = false, ecx_given = false;
    uint32_t eax = 0, ecx = 0;
    std::string code, data, output, map;
    bool entry_given = false;
    uint32_t entry = 0;
    std::vector<fixup_option> code_fixups, data_fixups;
};

// Options may come in any order, so the loop only collects them, and the checks on combinations
// wait until it has ended.
options parse_arguments(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances the loop's own i, so the value is not read again as an option. The next
        // argument is taken even when it starts with a minus, which is what lets --eax -1 work.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        // Takes both signed and unsigned spellings of a 32-bit value: -1 and 0xFFFFFFFF give the
        // same register content.
        auto reg32 = [&]() {
            return static_cast<uint32_t>(
                parse_number(value(), INT32_MIN, UINT32_MAX, "value for " + arg));
        };
        if (arg == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--long") {
            o.long_form = true;
        } else if (arg == "--call-prefix") {
            o.flags |= v01_format::flag_call_prefix;
        } else if (arg == "--no-exit-newline") {
            o.flags |= v01_format::flag_no_exit_newline;
        } else if (arg == "--no-filter") {
            o.flags |= v01_format::flag_no_filter;
        } else if (arg == "--eax") {
            o.eax = reg32(), o.eax_given = true;
        } else if (arg == "--ecx") {
            o.ecx = reg32(), o.ecx_given = true;
        } else if (arg == "--entry") {
            // Only the 32-bit range can be checked here; main compares the offset with the code
            // size once the file is read.
            o.entry = static_cast<uint32_t>(parse_number(value(), 0, UINT32_MAX, "entry offset"));
            o.entry_given = true;
        } else if (arg == "--code-fixups") {
            o.code_fixups.push_back({arg, value()});
        } else if (arg == "--data-fixups") {
            o.data_fixups.push_back({arg, value()});
        } else if (arg == "--data") {
            o.data = value();
        } else if (arg == "--map") {
            o.map = value();
        } else if (arg == "-o") {
            o.output = value();
        } else if (arg == "--code" || (arg.empty() || arg[0] != '-')) {
            // Plain arguments and --code share one slot, so giving both, or two plain names, is an
            // error instead of the last one winning.
            std::string name = arg == "--code" ? value() : arg;
            if (!o.code.empty()) fail("more than one code file ('" + o.code + "', '" + name + "')");
            o.code = name;
        } else {
            fail("unknown option '" + arg + "' (see --help)");
        }
    }
    if (o.code.empty()) fail("no code file given (see --help)");
    if (o.output.empty()) fail("no output file given (-o)");
    // Whether the input is an ELF file is not known yet. These checks cover flat input, and main
    // calls refuse_flat_options once it has seen the content.
    if (o.long_form) {
        if (o.flags & v01_format::flag_call_prefix)
            fail("--call-prefix works only in the short form");
        if (o.eax_given || o.ecx_given) fail("--eax and --ecx work only in the short form");
    } else {
        if (!o.data.empty()) fail("--data needs --long");
        if (o.entry_given) fail("--entry needs --long");
        if (!o.code_fixups.empty() || !o.data_fixups.empty()) fail("fixups need --long");
    }
    return o;
}

// The options that describe flat code, which an ELF file carries itself.
void refuse_flat_options(const options& o) {
    // Picks the first option that applies, in this order, or null if there is none.
    // --no-exit-newline, --no-filter and --map are not in the chain because they are valid with
    // ELF input.
    const char* given = o.long_form                                ? "--long"
                        : (o.flags & v01_format::flag_call_prefix) ? "--call-prefix"
                        : o.eax_given                              ? "--eax"
                        : o.ecx_given                              ? "--ecx"
                        : !o.data.empty()                          ? "--data"
                        : o.entry_given                            ? "--entry"
                        : !o.code_fixups.empty()                   ? "--code-fixups"
                        : !o.data_fixups.empty()                   ? "--data-fixups"
                                                                   : nullptr;
    if (given)
        fail(std::string(given) + " describes flat code, but " + o.code +
             " is an ELF file, which carries its own layout");
}

// The loader's filter prints a warning on the application's output for each operand it decodes
// to 0 (one that was 0x80808080); say so here, where it can still be avoided.
void warn_of_filter_warnings(const options& o, const std::vector<uint8_t>& code) {
    if (o.flags & v01_format::flag_no_filter) return;
    std::vector<uint8_t> image;
    // With --call-prefix the image begins with these two bytes, so the count is made with them in
    // front and the code moved up by 2.
    if (o.flags & v01_format::flag_call_prefix) image = {0xFF, 0x16};
    image.insert(image.end(), code.begin(), code.end());
    uint32_t n = filter_warnings_on_load(image);
    if (n == 0) return;
    std::fprintf(stderr,
                 "trob-link: warning: the host will print \"%s\" %u time%s as it loads this "
                 "code (jump or call operands of 0x80808080); --no-filter avoids it\n",
                 rjc_warning_line, n, n == 1 ? "" : "s");
}

}  // namespace

// Reads the code file, lets its content choose between ELF, long form and short form, builds the
// application file in memory and writes it last. Nothing is written until every check has passed,
// so a refused input leaves existing output files alone.
int main(int argc, char** argv) {
    options o = parse_arguments(argc, argv);
    // Comes before write_file opens any output.
    install_output_cleanup();
    std::vector<uint8_t> code = read_file(o.code);
    std::vector<uint8_t> file;
    std::string map;
    if (is_elf(code)) {
        refuse_flat_options(o);
        elf_app elf;
        try {
            elf = read_elf_app(code);
        } catch (const elf_error& e) {
            fail(o.code + ": " + e.what());
        }
        elf.app.flags = o.flags;
        warn_of_filter_warnings(o, elf.app.code);
        file = write_long_form(elf.app);
        map = map_text(elf.symbols);
        // The default name is set only for ELF input, and flat input with --map fails in the next
        // branch. A map name that is still set at the end therefore means that there is a map to
        // write.
        if (o.map.empty()) o.map = o.output + ".map";
    } else if (!o.map.empty()) {
        fail("--map needs an ELF input (flat code has no symbols)");
    } else if (o.long_form) {
        warn_of_filter_warnings(o, code);
        if (!o.data.empty() && is_elf(read_file(o.data)))
            fail("--data needs the flat bytes of the data image, but " + o.data +
                 " is an ELF file: give the linked ELF file as the only input");
        long_form_app app;
        // code is empty after the move, so the warning count comes before it and the size checks
        // below use app.code.
        app.code = std::move(code);
        if (!o.data.empty()) app.data = read_file(o.data);
        // The image ends with the RET the loader appends; an entry there returns at once.
        if (o.entry > app.code.size())
            fail("entry offset " + hex(o.entry) + " lies outside the code (" +
                 std::to_string(app.code.size()) + " bytes)");
        app.entry = o.entry;
        app.flags = o.flags;
        // Each option becomes a list of its own, so several options with the same base are not
        // merged.
        for (const fixup_option& f : o.code_fixups)
            app.code_fixups.push_back(parse_fixups(f, app.code.size(), false));
        for (const fixup_option& f : o.data_fixups)
            app.data_fixups.push_back(parse_fixups(f, app.data.size(), true));
        file = write_long_form(app);
    } else {
        warn_of_filter_warnings(o, code);
        short_form_app app;
        app.code = std::move(code);
        app.flags = o.flags;
        // The values are positional, EAX first and ECX second. --ecx 5 alone must therefore store
        // 0 and 5, --eax 7 alone stores just 7, and with neither the list stays empty.
        if (o.eax_given || o.ecx_given) app.reg32_init.push_back(o.eax);
        if (o.ecx_given) app.reg32_init.push_back(o.ecx);
        file = write_short_form(app);
    }
    // The host reads no more than this; the code and data images fit their buffers whenever
    // the file does.
    if (file.size() > v01_format::max_file_size)
        fail("the application file would be " + std::to_string(file.size()) +
             " bytes; the host reads at most " + std::to_string(v01_format::max_file_size));
    // The application goes first. If the map then cannot be written, the exit status is 1 although
    // the application file is already in place.
    write_file(o.output, file);
    if (!o.map.empty()) write_file(o.map, std::vector<uint8_t>(map.begin(), map.end()));
    return 0;
}
