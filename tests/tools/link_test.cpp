// trob-link, the real binary: both header forms byte for byte against the container writer,
// every argument error, output written whole or not at all, and linked applications run by the
// host.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "loader/v01_container.h"
#include "support/assemble.h"
#include "support/run_process.h"
#include "v01write/container_writer.h"

namespace {

using bytes = std::vector<uint8_t>;
using test_support::process_result;
using test_support::temp_dir;

// SetUp checks this path before a test runs, and link() puts it first in the argument list.
std::string link_binary() {
    return test_support::bin_path("trob-link");
}

// Runs the linker as a child process and hands back its exit status, standard output and standard
// error. Arguments travel as separate strings, so an empty value such as the one given to --ecx
// below reaches the tool as an argument of its own.
process_result link(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {link_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_process(argv);
}

// Turns the string that temp_dir reads into unsigned bytes, the type the container writers return,
// so that EXPECT_EQ can compare whole files.
bytes read_bytes(const temp_dir& dir, const std::string& name) {
    std::string s = dir.read(name);
    return bytes(s.begin(), s.end());
}

// Names of the entries directly in the directory, without paths. A set makes the comparison
// independent of the order in which the iterator returns them; the tests use it to notice stray or
// partial files.
std::set<std::string> listing(const temp_dir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    return names;
}

// Code with call and jump opcodes, so that the filter changes what is stored.
const bytes code = {0xE8, 0x0B, 0x00, 0x00, 0x00, 0xE9, 0x05, 0x00, 0x00, 0x00,
                    0x0F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0xC3};
// Twelve bytes, so word fixups fit at offsets 0, 4 and 8 and nowhere later.
const bytes data = {0x10, 0, 0, 0, 0x20, 0, 0, 0, 'd', 'a', 't', 'a'};

// gtest builds a new fixture for each test, so each starts in its own directory holding only the
// two input files. Tests that expect no output after a failed run depend on that.
class Link : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so an unbuilt tool gives this
        // one message instead of a string of mismatches.
        ASSERT_TRUE(std::filesystem::exists(link_binary())) << "build the trob-link target first";
        code_file = dir.write("code.bin", code);
        data_file = dir.write("data.bin", data);
        // Only names the output; the file does not exist until a link succeeds or a test writes
        // it.
        out_file = dir.file("app.v01");
    }
    temp_dir dir;
    std::string code_file, data_file, out_file;
};

// Links the same code with different options and compares the file with what write_short_form
// makes from the equivalent structure, so header, register values and filtered code are covered by
// one comparison.
TEST_F(Link, ShortFormIsWhatTheWriterWrites) {
    // Register values are stored by position, EAX first, whatever the order on the command line.
    // --ecx alone therefore needs a 0 for EAX, giving {0, 0x10}, and "--ecx 7 --eax -2147483648"
    // gives {0x80000000, 7}. Negative values are stored as 32-bit two's complement, so -1 and
    // 4294967295 both become 0xFFFFFFFF.
    struct short_case {
        std::vector<std::string> options;
        // Flags combine as bits: the last case gives the three flag options together and expects
        // 7.
        uint32_t flags;
        std::vector<uint32_t> reg32_init;
    } cases[] = {
        {{}, 0, {}},
        {{"--call-prefix"}, v01_format::flag_call_prefix, {}},
        {{"--no-exit-newline"}, v01_format::flag_no_exit_newline, {}},
        {{"--no-filter"}, v01_format::flag_no_filter, {}},
        {{"--eax", "5"}, 0, {5}},
        {{"--ecx", "0x10"}, 0, {0, 0x10}},
        {{"--eax", "-1", "--ecx", "4294967295"}, 0, {0xFFFFFFFF, 0xFFFFFFFF}},
        {{"--ecx", "7", "--eax", "-2147483648"}, 0, {0x80000000, 7}},
        {{"--call-prefix", "--no-exit-newline", "--no-filter", "--eax", "0x12345678"},
         7,
         {0x12345678}},
    };
    for (const short_case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out_file, code_file});
        SCOPED_TRACE(testing::PrintToString(args));
        process_result r = link(args);
        // Has to be fatal: the cases share one output path, so after a failed link the comparison
        // below would read the file left by the case before.
        ASSERT_EQ(r.status, 0) << r.err;
        // A successful link is silent on both streams; joining them checks both at once.
        EXPECT_EQ(r.out + r.err, "");
        short_form_app app;
        app.code = code;
        app.flags = c.flags;
        app.reg32_init = c.reg32_init;
        EXPECT_EQ(read_bytes(dir, "app.v01"), write_short_form(app));
    }
    // The filter is applied by default: the stored code differs from the code as it runs.
    ASSERT_EQ(link({"-o", out_file, "--code", code_file}).status, 0);
    // Read before the next link, which writes to the same path.
    bytes filtered = read_bytes(dir, "app.v01");
    ASSERT_EQ(link({"--no-filter", "-o", out_file, code_file}).status, 0);
    bytes plain = read_bytes(dir, "app.v01");
    // Without register values the short form has 3 bytes ahead of the code. With the filter off,
    // the rest must be the input unchanged.
    EXPECT_EQ(bytes(plain.begin() + 3, plain.end()), code);
    EXPECT_NE(bytes(filtered.begin() + 3, filtered.end()), code);
}

// The long form carries separate code and data images, an entry offset and fixup lists. The
// arguments are given out of order on purpose of the comparison: the expected structure below
// shows how they are grouped, sorted and scaled.
TEST_F(Link, LongFormIsWhatTheWriterWrites) {
    // Repeated fixup options add up, one group per option in command-line order, with base 0 for
    // code and 1 for data. The three code words cover bytes 1-4, 8-11 and 12-15 of the 20, so they
    // touch but do not overlap. Data offsets are divided by 4: "data:4,0" becomes indices {0, 1}
    // and "code:8" becomes {2}.
    process_result r =
        link({"--long", "--code", code_file, "--data", data_file, "--entry", "0x10",
              "--code-fixups", "data:12", "--code-fixups", "code:0x8,1", "--data-fixups",
              "data:4,0", "--data-fixups", "code:8", "--no-exit-newline", "-o", out_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    long_form_app app;
    app.code = code;
    app.data = data;
    app.entry = 0x10;
    app.flags = v01_format::flag_no_exit_newline;
    app.code_fixups = {{1, {12}}, {0, {1, 8}}};  // sorted; byte offsets
    app.data_fixups = {{1, {0, 1}}, {0, {2}}};   // word indices
    EXPECT_EQ(read_bytes(dir, "app.v01"), write_long_form(app));

    // Code only, the code file given as an argument, the filter off.
    r = link({"--long", "--no-filter", "-o", out_file, code_file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Data, entry and fixups stay at the structure's defaults, which must match what the tool
    // writes when those options are absent.
    long_form_app plain;
    plain.code = code;
    plain.flags = v01_format::flag_no_filter;
    EXPECT_EQ(read_bytes(dir, "app.v01"), write_long_form(plain));
}

// Runs one bad command line per case and checks the exact message, the exit status and that the
// directory is unchanged.
TEST_F(Link, BadArgumentsGetOneLineAndNoOutput) {
    // The code alone is exactly as long as the host's limit, so the 3 header bytes push the file
    // over it; the expected message counts max_file_size + 3.
    dir.write("big.bin", bytes(v01_format::max_file_size, 0x90));
    dir.write("empty.bin", bytes{});
    const std::string big = dir.file("big.bin"), missing = dir.file("missing.bin");
    // Several values sit just past a limit. 0x100000000 and -2147483649 are one outside the
    // accepted 32-bit range. A fixup patches 4 bytes, so "data:17" would end at byte 21 of 20, and
    // "code:12" at byte 16 of the 12 data bytes. "code:8,0,6" is reported in ascending order: the
    // word at 6 covers bytes 6-9 and runs into the one at 8.
    struct error_case {
        std::vector<std::string> args;
        // Without the "trob-link: " prefix and the newline, which the loop adds.
        std::string message;
    } cases[] = {
        {{}, "no code file given (see --help)"},
        {{code_file}, "no output file given (-o)"},
        {{"-o"}, "-o needs a value"},
        {{"--bogus", code_file, "-o", out_file}, "unknown option '--bogus' (see --help)"},
        {{code_file, code_file, "-o", out_file},
         "more than one code file ('" + code_file + "', '" + code_file + "')"},
        {{missing, "-o", out_file}, "cannot read " + missing + ": No such file or directory"},
        {{"--eax", "12x", code_file, "-o", out_file}, "bad value for --eax '12x'"},
        {{"--eax", "0x100000000", code_file, "-o", out_file}, "bad value for --eax '0x100000000'"},
        {{"--ecx", "-2147483649", code_file, "-o", out_file}, "bad value for --ecx '-2147483649'"},
        {{"--ecx", "", code_file, "-o", out_file}, "bad value for --ecx ''"},
        {{"--data", data_file, code_file, "-o", out_file}, "--data needs --long"},
        {{"--entry", "4", code_file, "-o", out_file}, "--entry needs --long"},
        {{"--code-fixups", "code:0", code_file, "-o", out_file}, "fixups need --long"},
        {{"--long", "--call-prefix", code_file, "-o", out_file},
         "--call-prefix works only in the short form"},
        {{"--long", "--ecx", "1", code_file, "-o", out_file},
         "--eax and --ecx work only in the short form"},
        {{"--long", "--entry", "-1", code_file, "-o", out_file}, "bad entry offset '-1'"},
        {{"--long", "--entry", "21", code_file, "-o", out_file},
         "entry offset 0x15 lies outside the code (20 bytes)"},
        {{"--long", "--code-fixups", "stack:4", code_file, "-o", out_file},
         "--code-fixups needs BASE:OFFSETS with BASE code or data, not 'stack:4'"},
        {{"--long", "--code-fixups", "4,8", code_file, "-o", out_file},
         "--code-fixups needs BASE:OFFSETS with BASE code or data, not '4,8'"},
        {{"--long", "--code-fixups", "code:4,", code_file, "-o", out_file},
         "bad --code-fixups offset ''"},
        {{"--long", "--code-fixups", "data:17", code_file, "-o", out_file},
         "--code-fixups: the word at 0x11 is not inside the code"},
        {{"--long", "--code-fixups", "code:8,0,6", code_file, "-o", out_file},
         "--code-fixups: the words at 0x6 and 0x8 overlap"},
        {{"--long", "--data-fixups", "code:12", "--data", data_file, code_file, "-o", out_file},
         "--data-fixups: the word at 0xc is not inside the data"},
        {{"--long", "--data-fixups", "code:2", "--data", data_file, code_file, "-o", out_file},
         "--data-fixups: offset 0x2 is not a multiple of 4"},
        {{"--long", "--data-fixups", "code:0", code_file, "-o", out_file},
         "--data-fixups: the word at 0x0 is not inside the data"},
        {{big, "-o", out_file},
         "the application file would be " + std::to_string(v01_format::max_file_size + 3) +
             " bytes; the host reads at most " + std::to_string(v01_format::max_file_size)},
        {{code_file, "-o", dir.file("no/such/dir/app.v01")},
         "cannot write " + dir.file("no/such/dir/app.v01") + ": No such file or directory"},
    };
    // Taken after the extra inputs are written and before the first run, so later differences can
    // only come from the tool.
    const std::set<std::string> inputs = listing(dir);
    for (const error_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        process_result r = link(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // An exact comparison, so a second line or a missing newline also fails.
        EXPECT_EQ(r.err, "trob-link: " + c.message + "\n");
        // Catches a partly written output as well as a temporary file left behind under another
        // name.
        EXPECT_EQ(listing(dir), inputs);
    }
}

// Entry 99 lies beyond the 20 bytes of code, so the first run fails while a file already stands at
// the output path; its contents must survive.
TEST_F(Link, AFailedRunLeavesAnExistingOutputAlone) {
    dir.write("app.v01", std::string("previous"));
    process_result r = link({"--long", "--entry", "99", code_file, "-o", out_file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("app.v01"), "previous");
    // A successful run replaces it whole and leaves no temporary file behind.
    r = link({code_file, "-o", out_file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir, "app.v01"), write_short_form({code, 0, {}}));
    // The exact listing also shows that a flat input produces no map file beside the output.
    EXPECT_EQ(listing(dir), (std::set<std::string>{"app.v01", "code.bin", "data.bin"}));
}

// Looks for each string somewhere in the help text and leaves wording and order free. Help goes to
// standard output with status 0, unlike the error messages.
TEST_F(Link, HelpDescribesTheOptions) {
    process_result r = link({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* option :
         {"Usage: trob-link", "--long", "--call-prefix", "--no-exit-newline", "--no-filter",
          "--eax", "--ecx", "--code", "--data", "--entry", "--code-fixups BASE:OFFSETS",
          "--data-fixups", "-o FILE", "--map FILE", "ELF"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Linked applications run: a short form whose call goes through the filter, and a long form
// whose code and data find each other through fixups and starts at its entry offset.
TEST_F(Link, LinkedApplicationsRunInTheHost) {
    const std::string host = std::string(TROB_BIN_DIR) + "/trob";
    ASSERT_TRUE(std::filesystem::exists(host)) << "build the trob target first";

    // The call to print has a relative operand, which the filter rewrites in the file; the program
    // prints only if the host restores it when loading. The host's routine resumes after the 3
    // inline bytes, at the last ret.
    bytes short_code = test_support::assemble(R"(
        call    print
        ret
print:  call    *(%esi)
        .byte   0x50, 0x30      # print 3 bytes that follow inline
        .ascii  "ok\n"
        ret)");
    dir.write("short.bin", short_code);
    // The empty string stands for the default run and is not passed on, since the tool would
    // receive it as an argument.
    for (const char* filter : {"", "--no-filter"}) {
        SCOPED_TRACE(filter);
        std::vector<std::string> args = {"-o", out_file, dir.file("short.bin")};
        if (std::string(filter) == "--no-filter") args.push_back(filter);
        ASSERT_EQ(link(args).status, 0);
        process_result run = test_support::run_process({host, out_file});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "ok\n");
    }

    // Offsets for the options below: ud2 takes bytes 0-1, the first mov opcode is at 2 (the
    // entry), text1 at 3, the call at 7, the second opcode at 12 and pointer at 13. Changing an
    // instruction here means recomputing --entry and --code-fixups.
    bytes long_code = test_support::assemble(R"(
        ud2                     # never run: the entry is 2
        .byte   0xB8            # mov $text1, %eax
text1:  .long   4               # data offset; a fixup adds the data image's address
        call    print
        .byte   0xA1            # mov pointer, %eax
pointer: .long  0               # data offset of the pointer word
        call    print
        ret
print:  call    *(%esi)
        .byte   0x53, 0x00      # print the text EAX points at, up to its 0 byte
        ret)");
    std::string text = "from data\n";
    // 15 is the offset of the second text: 4 bytes for this word, 10 for "from data\n" and 1 for
    // its terminating 0.
    bytes long_data = {15, 0, 0, 0};  // a pointer to the second text, once fixed up
    long_data.insert(long_data.end(), text.begin(), text.end());
    // Copying the string's characters leaves out its terminator, and the host prints up to a 0
    // byte.
    long_data.push_back(0);
    for (char ch : std::string("second\n")) long_data.push_back(ch);
    long_data.push_back(0);
    dir.write("long.bin", long_code);
    dir.write("long.dat", long_data);
    // Both code words refer to data: the one at 3 becomes the address of the first text, the one
    // at 13 the address of the pointer word. The data fixup then turns that word's 15 into an
    // address as well, so the second print needs both kinds of fixup.
    process_result r =
        link({"--long", "--code", dir.file("long.bin"), "--data", dir.file("long.dat"), "--entry",
              "2", "--code-fixups", "data:3,13", "--data-fixups", "data:0", "-o", out_file});
    ASSERT_EQ(r.status, 0) << r.err;
    process_result run = test_support::run_process({host, out_file});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "from data\nsecond\n");
}

}  // namespace

// ELF input: linked executables with their relocations kept, as the SDK builds them.
namespace elf_input {

// Assembles `source` and links it with the SDK's linker script and `ld_flags`; an empty
// `ld_flags` of nullptr leaves the object file unlinked. Returns the file's path.
std::string build_elf(const temp_dir& dir, const std::string& source, const char* ld_flags,
                      const char* as_flags = "--32") {
    // The sources end without a newline, and the assembler expects one after the last line. File
    // names are fixed, so a second build in the same directory replaces the first.
    dir.write("app.S", source + "\n");
    std::string obj = dir.file("app.o"), elf = dir.file("app.elf");
    std::string cmd = std::string("as ") + as_flags + " -o " + obj + " " + dir.file("app.S");
    // An empty string still links, only without extra flags; that is how a case gets an executable
    // whose relocations were dropped.
    if (ld_flags)
        cmd += std::string(" && ld -m elf_i386 --build-id=none ") + ld_flags + " -T " +
               TROB_SOURCE_DIR + "/sdk/trob.ld -o " + elf + " " + obj;
    // An ASSERT cannot be used in a function that returns a value, so a failed build is recorded
    // here and the caller carries on.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return ld_flags ? elf : obj;
}

// Uses addresses in both directions: code refers to pointer, code_pointer and buffer, while the
// data words refer to text and _start. After printing, it clears 0x7f bytes of .bss, which must
// therefore be writable memory, and then compares EBX, which it never sets itself, with the
// fixed-up address of _start. A wrong address ends in ud2 instead of ret.
const char* const program = R"(
        .text
        .globl  _start
_start: mov     pointer, %eax   # a code word patched with the data image's address
        call    show
        mov     $buffer, %edi   # .bss: an address in the data image
        mov     $0x7f, %ecx
        xor     %eax, %eax
        rep stosb
        mov     %ebx, %eax      # the word in the data image that points at code
        cmp     code_pointer, %eax
        jne     1f
        ret
1:      ud2
show:   call    *(%esi)
        .byte   0x53, 0x00      # print the text EAX points at
        ret
        .section .rodata
text:   .asciz  "linked from ELF\n"
        .data
        .long   0
pointer:
        .long   text            # a data word patched with the code image's address
code_pointer:
        .long   _start
        .bss
buffer: .space  0x80)";

// Links the program without layout options, runs it in the host, and then checks the symbol map.
TEST_F(Link, ElfExecutablesBecomeLongFormsWithFixupsAndAMap) {
    std::string elf = elf_input::build_elf(dir, program, "-q");
    process_result r = link({"-o", out_file, elf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    process_result run = test_support::run_process({std::string(TROB_BIN_DIR) + "/trob", out_file});
    EXPECT_EQ(run.out, "linked from ELF\n");
    EXPECT_EQ(run.status, 0);
    // Code symbols by their offset in the code image, then data and .bss in the data image.
    EXPECT_EQ(dir.read("app.v01.map"),
              "00000000 T _start\n"
              "00000025 t show\n"
              "0000002a t text\n"
              "00000004 d pointer\n"
              "00000008 d code_pointer\n"
              "0000000c B __trob_bss_start\n"
              "0000000c b buffer\n"
              "0000008c B __trob_bss_end\n");
    // --map names another file, and --no-exit-newline still applies to an ELF input.
    r = link({"--no-exit-newline", "--map", dir.file("other.map"), "-o", out_file, elf});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second map is compared with the one checked above; changing the newline flag must not
    // alter symbols or offsets.
    EXPECT_EQ(dir.read("other.map"), dir.read("app.v01.map"));
}

// Each source contains one thing the long form cannot hold, and the message must name the file and
// the cause.
TEST_F(Link, ElfInputThatCannotBeExpressedIsRefused) {
    // The positions in the messages follow from the encoding. The call's operand starts 1 byte
    // after its opcode. In the position-independent source, a 5-byte call, a 1-byte pop and 2
    // bytes of addl precede the operand at 0x8. The single .byte moves the address word to
    // .data+0x1. The .bss case is one byte over: 0x300001 is 3145729, reported as 3145732, the
    // next multiple of 4, against a limit of 3145728.
    struct refusal {
        const char* name;
        std::string source;
        const char* ld_flags;  // nullptr: the object file itself
        std::string message;   // after "trob-link: FILE: "
        // The default lets the 32-bit rows leave this out; only the 64-bit case sets it.
        const char* as_flags = "--32";
    } cases[] = {
        {"an object file", program, nullptr, "an object file, not an executable: link it first"},
        {"no relocations kept", program, "",
         "the ELF file has no relocations: link it with -q (--emit-relocs)"},
        {"64-bit code", ".text\n.globl _start\n_start: ret", nullptr,
         "not a 32-bit x86 ELF file (build with -m32)", "--64"},
        {"position-independent code",
         ".text\n.globl _start\n_start: call 1f\n1: pop %ebx\naddl $_GLOBAL_OFFSET_TABLE_+1, %ebx\n"
         "mov x@GOTOFF(%ebx), %eax\nret\n.data\nx: .long 0",
         "-q", "R_386_GOTPC at .text+0x8 cannot be expressed (build with -fno-pic, no PIE)"},
        {"a call from code into data", ".text\n.globl _start\n_start: call x\nret\n.data\nx: ret",
         "-q",
         "a relative reference at .text+0x1 reaches into the other image (code and data are placed "
         "apart)"},
        {"an unaligned address in the data",
         ".text\n.globl _start\n_start: ret\n.data\n.byte 1\n.long _start", "-q",
         "an address in the data at .data+0x1 is not aligned to 4 bytes, which data fixups need"},
        {"thread-local data",
         ".text\n.globl _start\n_start: mov $x, %eax\nret\n.section .tdata,\"awT\"\nx: .long 1",
         "-q", "section .tdata holds thread-local data, which has no place in an application"},
        {"too much .bss",
         ".text\n.globl _start\n_start: mov $x, %eax\nret\n.bss\nx: .space 0x300001", "-q",
         "the data image and .bss (3145732 bytes) do not fit the 3145728 bytes of application "
         "memory above the stack"},
        {"an entry outside the code",
         ".text\n_start: mov $x, %eax\nret\n.data\n.globl x\nx: .long 1", "-q -e x",
         "the entry point 0x40000000 lies outside the code"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // This is the object file's path when ld_flags is nullptr, and the message must name that
        // same file.
        std::string elf = elf_input::build_elf(dir, c.source, c.ld_flags, c.as_flags);
        process_result r = link({"-o", out_file, elf});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "trob-link: " + elf + ": " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out_file));
        // A refused input must not leave a map either, although the map is a separate file.
        EXPECT_FALSE(std::filesystem::exists(out_file + ".map"));
    }
}

// The warning about the loader's filter line looks at the code image only: bytes that read as a
// call of 0x80808080 in the data image are never filtered.
TEST_F(Link, ElfFilterWarningsConcernTheCodeImage) {
    // The complete text expected on standard error, with the count: each source contains the byte
    // pattern once.
    const std::string warning =
        "trob-link: warning: the host will print \"rjc: warning: extend convert enabled\" 1 time "
        "as it loads this code (jump or call operands of 0x80808080); --no-filter avoids it\n";
    // A call opcode followed by an operand of 0x80808080. Inside this test the name hides the
    // bytes type.
    const char* const bytes = ".byte 0xE8, 0x80, 0x80, 0x80, 0x80\n";
    // The first two cases put the pattern in the code image, with and without the filter; the
    // third puts it in the data image. There it follows the address word, because 5 bytes in front
    // would leave that word unaligned, which the linker refuses. The word itself gives the file a
    // relocation to keep.
    struct warning_case {
        std::string source;
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {std::string(".text\n.globl _start\n_start: ret\n") + bytes + ".data\n.long _start",
         {},
         warning},
        {std::string(".text\n.globl _start\n_start: ret\n") + bytes + ".data\n.long _start",
         {"--no-filter"},
         ""},
        {std::string(".text\n.globl _start\n_start: ret\n.data\n.long _start\n") + bytes, {}, ""},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.source);
        std::string elf = elf_input::build_elf(dir, c.source, "-q");
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-o", out_file, elf});
        process_result r = link(args);
        // A warning does not make the link fail.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

// Options that describe flat images are refused with an ELF input, and --map is refused without
// one.
TEST_F(Link, ElfAndFlatOptionsDoNotMix) {
    std::string elf = elf_input::build_elf(dir, program, "-q");
    // When two flat options are given, as with --long and --entry, the message names --long. An
    // ELF file passed to --data gets a different text, since there the code input is flat.
    struct mix {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--call-prefix", elf},
         "--call-prefix describes flat code, but " + elf +
             " is an ELF file, which carries its own layout"},
        {{"--long", "--entry", "4", elf},
         "--long describes flat code, but " + elf +
             " is an ELF file, which carries its own layout"},
        {{"--eax", "1", elf},
         "--eax describes flat code, but " + elf + " is an ELF file, which carries its own layout"},
        {{"--long", "--data", elf, code_file},
         "--data needs the flat bytes of the data image, but " + elf +
             " is an ELF file: give the linked ELF file as the only input"},
        {{"--map", dir.file("x.map"), code_file},
         "--map needs an ELF input (flat code has no symbols)"},
    };
    for (const mix& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out_file});
        process_result r = link(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "trob-link: " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out_file));
    }
}

}  // namespace elf_input
namespace {

// The filter's warnings: the linker's own filter run prints nothing, while code the host's
// loader will warn about gets a warning on standard error, and the host then prints its line.
TEST_F(Link, FilterWarningsAreTheHostsNotTheLinkers) {
    const std::string host = std::string(TROB_BIN_DIR) + "/trob";
    const std::string host_line = "rjc: warning: extend convert enabled\n";
    // The two columns of expectations are independent: what the linker says about the code, and
    // what the host prints when it loads the result. In the first case the jump opcode is at 3 and
    // its operand is -8, so the target is 8 - 8 = 0. The stored form then looks like the pattern
    // the warning is about, yet neither program may report it.
    struct warning_case {
        const char* name;
        bytes code;
        std::vector<std::string> options;
        bool linker_warns;
        // Expected on the host's standard output, where its warning line appears; the linker's
        // warning goes to standard error.
        std::string host_out;
    } cases[] = {
        // Exits at once; a jump back to offset 0 follows, whose target 0 the linker stores as
        // 80 80 80 80.
        {"a jump to offset 0",
         {0xFF, 0x16, 0x40, 0xE9, 0xF8, 0xFF, 0xFF, 0xFF, 0x90},
         {},
         false,
         ""},
        // Exits at once; a call whose operand is 80 80 80 80 follows, which the loader decodes
        // from 0 and warns about.
        {"an operand of 0x80808080",
         {0xFF, 0x16, 0x40, 0xE8, 0x80, 0x80, 0x80, 0x80, 0x90},
         {},
         true,
         host_line},
        {"the same without the filter",
         {0xFF, 0x16, 0x40, 0xE8, 0x80, 0x80, 0x80, 0x80, 0x90},
         {"--no-filter"},
         false,
         ""},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(c.name);
        // write returns the path of the file it made, so the input is created while the argument
        // list is built.
        std::vector<std::string> args = {"-o", out_file, dir.write("warn.bin", c.code)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        process_result r = link(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        if (c.linker_warns) {
            EXPECT_EQ(r.err,
                      "trob-link: warning: the host will print \"rjc: warning: extend convert "
                      "enabled\" 1 time as it loads this code (jump or call operands of "
                      "0x80808080); --no-filter avoids it\n");
        } else {
            // An exact empty string, so a line leaking from the linker's own filter run would fail
            // here.
            EXPECT_EQ(r.err, "");
        }
        // The suspicious jump or call is never executed, because the program has already exited; a
        // line in the output therefore comes from loading.
        process_result run = test_support::run_process({host, out_file});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.host_out);
    }
}

}  // namespace
