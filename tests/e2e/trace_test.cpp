// The tracer through the real host: service lines for every group, batches, sequences from
// memory and fatal errors; start-up of each application form; the filter and the trace file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "support/assemble.h"
#include "support/run_process.h"
#include "support/service_frame.h"
#include "v01write/container_writer.h"

using namespace test_support;
using testing::HasSubstr;

namespace {

constexpr uint8_t filter_off = 4;

// Code made of service calls, each FF 16 and its stream, then RET.
std::vector<uint8_t> calls_app(const std::vector<std::string>& streams) {
    std::vector<uint8_t> code;
    for (const std::string& s : streams) {
        code.push_back(0xFF);
        code.push_back(0x16);
        std::vector<uint8_t> b = nibbles(s);
        code.insert(code.end(), b.begin(), b.end());
    }
    code.push_back(0xC3);
    return short_app(filter_off, code);
}

// A service call in assembler source: the CALL and its stream, which the next instruction
// follows.
std::string call_source(const std::string& stream) {
    std::string s = "call *(%esi)\n.byte ";
    std::vector<uint8_t> b = nibbles(stream);
    for (size_t i = 0; i < b.size(); ++i) s += (i ? ", " : "") + std::to_string(b[i]);
    return s + "\n";
}

// Data bytes in assembler source.
std::string bytes_source(const std::string& label, const std::string& bytes) {
    std::string s = label + ": .byte ";
    for (size_t i = 0; i < bytes.size(); ++i)
        s += (i ? ", " : "") + std::to_string(static_cast<uint8_t>(bytes[i]));
    return s + "\n";
}

// An expected line matches when it is equal, '*' standing for any run of characters.
bool line_matches(const std::string& line, const std::string& expected) {
    std::string re;
    for (char c : expected) {
        if (c == '*')
            re += ".*";
        else if (std::strchr("\\^$.|?+()[]{}", c))
            re += std::string("\\") + c;
        else
            re += c;
    }
    return std::regex_match(line, std::regex(re));
}

// The trace with what changes from run to run taken out: durations, host addresses (stub
// page, memory handed out, the time of day).
std::vector<std::string> trace_lines(const std::string& trace) {
    std::string t = std::regex_replace(trace, std::regex(" <[0-9.]+us>"), "");
    t = std::regex_replace(t, std::regex("@0x[0-9a-f]{8}"), "@STUB");
    std::vector<std::string> lines;
    for (size_t p = 0, q; (q = t.find('\n', p)) != std::string::npos; p = q + 1)
        lines.push_back(t.substr(p, q - p));
    return lines;
}

const std::string services_only =
    "-trace=exit,print,options,files,packing,memory,time,keys,"
    "console,misc";

struct trace_case {
    const char* name;
    std::vector<uint8_t> app;
    std::vector<std::string> lines;  // the trace, start-up left out
    int status;
    std::string out;
};

TEST(Trace, ServiceCallsOfEveryGroup) {
    std::vector<uint8_t> from_memory = short_app(filter_off, assemble(R"(
        lea text(%ebx), %eax
        call *(%esi)
        .byte 0x53, 0x00
        ret
        text: .asciz "from memory")"));
    const trace_case cases[] = {
        {"print inline and exit with a status",
         calls_app({"5 0 2 0 4869", "4 3 5"}),
         {"#1 0x0000 print(text=\"Hi\", count=2)",
          "#2 0x0006 exit(sub-code=3, status=5) -> process ends, status 5"},
         5,
         "Hi\n"},
        {"memory, sleep, keys, console, packing, time of day",
         calls_app({"FEFFFFFF 88 0 BC 0", "FEFFFFFF 8A 0 A0 0", "FEFFFFFF 8B 2 1",
                    "FEFFFFFF 8C 1 1 2 0", "FEFFFFFF 87 1 3 1", "FEFFFFFF 89 1 2 3",
                    "FEFFFFFF 8D 0 2"}),
         {"#1 0x0000 alloc(reserved=0, size=64 (0x40), result=EAX) -> EAX=*",
          "#2 0x0009 sleep(reserved=0, exponent=32 (0x20), value=0)",
          "#3 0x0012 inkey(option=2, result=ECX) -> ECX=0", "#4 0x001a console(locate, x=1, y=2)",
          "#5 0x0023 zib(operation=1, unpacked size, data=EBX=code+0x0, result=ECX) -> ECX=-1",
          "#6 0x002c ignore(value=1, value=2, value=3)",
          "#7 0x0035 time(reserved=0, result=EDX) -> EDX=*",
          "#8 @STUB exit(sub-code=0) -> process ends, status 0"},
         0,
         ""},
        {"a batch",
         calls_app({"3 5 0 2 4869 0 3"}),
         {"#1 0x0000 batch print(text=\"Hi\", count=2)", "#2 0x0000 batch nop()",
          "#3 @STUB exit(sub-code=0) -> process ends, status 0"},
         0,
         "Hi\n"},
        {"a text from memory through a register",
         from_memory,
         {"#1 0x0006 print(text=\"from memory\")",
          "#2 @STUB exit(sub-code=0) -> process ends, status 0"},
         0,
         "from memory\n"},
        {"options and the command line: the text copied, the arguments counted",
         calls_app({"86 0 3 C64 2", "FEFFFFFF 1 0 2 C64 1 2", "86 BE 1 1"}),
         {"#1 0x0000 options(value of option 0 *, copy mode=3, size=100 (0x64), "
          "buffer=EDX=edx-area+0x0) -> wrote 8 bytes at edx-area+0x0: \"app.v01\" and a 0 byte",
          "#2 0x0006 getcmdlin(opt=0, copy mode=2, sub-mode=1, size=100 (0x64), length=ECX, "
          "buffer=EDX=edx-area+0x0) -> ECX=7, wrote 7 bytes at edx-area+0x0: \"app.v01\"",
          "#3 0x0010 options(count of option 1 *, into=ECX) -> ECX=1"},
         0,
         ""},
        {"nothing written: an absent argument, a read from a closed slot",
         calls_app({"86 1 45 1 3 C64 2", "FEFFFFFF 4 0 4 3 C64 2"}),
         {"#1 0x0000 options(value of option 1 \"\", occurrence=5, presence=ECX, copy mode=3, "
          "size=100 (0x64), buffer=EDX=edx-area+0x0) -> ECX=0",
          "#2 0x0008 freadwrite(mode=0, read, slot=4, kind=3, length=100 (0x64), "
          "buffer=EDX=edx-area+0x0)"},
         0,
         ""},
        {"a block of parameters in memory, read as a sequence",
         short_app(filter_off,
                   assemble("lea block(%ebx), %ebp\n" + call_source("FEFFFFFF 88 6 DE8 2 50 2 5") +
                            call_source("FEFFFFFF 87 1 0 1") + "ret\n" +
                            bytes_source("block", std::string("\xBC\x00", 2)))),
         // The block handed out is named where its address is used.
         {"#1 0x0006 alloc(reserved=2, size=64 (0x40), result=EAX) -> EAX=*, block 1",
          "#2 0x0012 zib(operation=1, unpacked size, data=EAX=block 1+0x0, result=ECX) -> "
          "ECX=-1"},
         0,
         ""},
        {"a fatal error after its call",
         calls_app({"FEFFFFFF 2 0 3"}),
         {"#1 0x0000 fclose(reserved=0, slot=3) -> fatal: c_api: junk_fclose: slot over 3"},
         1,
         "c_api: junk_fclose: slot over 3\n"},
    };
    for (const trace_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        process_result r =
            run_process({bin_path("trob"), services_only, dir.write("app.v01", c.app)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        std::vector<std::string> lines = trace_lines(r.err);
        // A failing service also names its call site on standard error.
        if (c.status == 1) {
            EXPECT_THAT(r.err, HasSubstr("trob: the service call at code offset 0x0 failed: "
                                         "c_api: junk_fclose: slot over 3\n"));
        }
        ASSERT_GE(lines.size(), c.lines.size()) << r.err;
        // Values that differ between runs (addresses handed out) are left out as '*'.
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_TRUE(line_matches(lines[i], c.lines[i])) << lines[i] << "\n" << c.lines[i];
    }
}

// What the services leave: the slots they open, close and read to the end, their status bits,
// the memory they fill (text quoted, other bytes counted), the code the filter rewrites.
TEST(Trace, ResultsInSlotsAndMemory) {
    temp_dir dir;
    std::string text = dir.write("t.txt", "two\nlines\n");
    std::string binary(300, '\x01');
    ASSERT_EQ(run_process({bin_path("trob-pack"), "-k", text}).status, 0);
    ASSERT_EQ(run_process({bin_path("trob-pack"), "-k", dir.write("b.bin", binary)}).status, 0);
    std::string packed = dir.read("t.txt.vpk"), packed_binary = dir.read("b.bin.vpk");
    std::string out = dir.file("out.txt");
    std::string source =
        // fopen for writing (mode 24), slot 4, the name at EBP
        "lea name(%ebx), %ebp\n" + call_source("FEFFFFFF 3 98 4 3 5") +
        // write the text at EAX up to its 0 byte, the count into EAX; close
        "lea text(%ebx), %eax\n" + call_source("FEFFFFFF 4 1 4 3 0 0") +
        call_source("FEFFFFFF 2 0 4") +
        // open it for reading, read up to 100 bytes to EDX, the count into EAX, then again
        call_source("FEFFFFFF 3 0 4 3 5") + call_source("FEFFFFFF 4 0 4 2 C64 0 2") +
        call_source("FEFFFFFF 4 0 4 2 C64 0 2") + call_source("FEFFFFFF 2 0 4") +
        // unpack the text and the binary data at EAX into EDX, the result into EAX
        "lea packed(%ebx), %eax\n" +
        call_source("FEFFFFFF 87 2 " + number_nibbles(packed.size()) + " 0 2 0") +
        "lea packed_binary(%ebx), %eax\n" +
        call_source("FEFFFFFF 87 2 " + number_nibbles(packed_binary.size()) + " 0 2 0") +
        // the relative-jump filter over the call at `calls` (window 0 to 0x1d0), count in ECX
        "lea calls(%ebx), %eax\n" + call_source("FEFFFFFF 87 3 1 2 5 0 0 0 DD0 1") + "ret\n" +
        "name: .asciz \"" + out + "\"\n" + "text: .asciz \"two\\nlines\\n\"\n" +
        "calls: .byte 0xE8, 0x10, 0, 0, 0\n" + bytes_source("packed", packed) +
        bytes_source("packed_binary", packed_binary);
    process_result r = run_process({bin_path("trob"), services_only,
                                    dir.write("app.v01", short_app(filter_off, assemble(source)))});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("out.txt"), "two\nlines\n");
    const char* const expected[] = {
        "#1 0x0006 fopen(mode=24 (0x18), write, slot=4, name mode=3, name=EBP=code+0x* \"",
        "#2 0x0015 freadwrite(mode=1, write, slot=4, kind=3, result=EAX, buffer=EAX=code+0x* "
        "\"two\\nlines\\n\") -> EAX=10 (0xa)",
        "#3 0x001e fclose(reserved=0, slot=4) -> slot 4 closed",
        "#4 0x0026 fopen(mode=0, read, slot=4, name mode=3, name=EBP=code+0x* \"*\") -> slot 4 "
        "open for reading",
        "#5 0x002f freadwrite(mode=0, read, slot=4, kind=2, length=100 (0x64), result=EAX, "
        "buffer=EDX=edx-area+0x0) -> EAX=10 (0xa), slot 4 EOF, wrote 10 bytes at edx-area+0x0: "
        "\"two\\nlines\\n\"",
        "#6 0x003a freadwrite(* -> EAX=0, slot 4 EOF",
        "#7 0x0045 fclose(reserved=0, slot=4) -> slot 4 closed",
        "* zib(operation=2, unpack, size=*, source=EAX=code+0x*, destination=EDX=edx-area+0x0, "
        "result=EAX) -> EAX=0, wrote 10 bytes at edx-area+0x0: \"two\\nlines\\n\"",
        "* zib(operation=2, unpack, size=*, source=EAX=code+0x*, destination=EDX=edx-area+0x0, "
        "result=EAX) -> EAX=0, wrote 300 bytes at edx-area+0x0",
        "* zib(operation=3, relative-jump filter, direction=1, method=2, length=5, "
        "code=EAX=code+0x*, "
        "window=0, offset=0, window length=464 (0x1d0), result=ECX) -> ECX=1, rewrote 1 operand "
        "in 5 bytes at code+0x*",
    };
    std::vector<std::string> lines = trace_lines(r.err);
    ASSERT_GE(lines.size(), std::size(expected)) << r.err;
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_TRUE(line_matches(lines[i], std::string(expected[i]) + (i == 0 ? "*" : "")))
            << lines[i] << "\n"
            << expected[i];
    EXPECT_THAT(lines[0], testing::EndsWith(out + "\") -> slot 4 open for writing"));
}

// A write that fails leaves ERR on its slot; later writes write nothing.
TEST(Trace, AFailedWriteSetsTheErrorBit) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full here";
    std::string source = "lea name(%ebx), %ebp\n" + call_source("FEFFFFFF 3 98 4 3 5") +
                         // 70000 bytes from EDX, more than the slot buffers: written at once
                         call_source("FEFFFFFF 4 1 4 2 " + number_nibbles(70000) + " 0 2") +
                         call_source("FEFFFFFF 4 1 4 2 1 0 2") +
                         "ret\nname: .asciz \"/dev/full\"\n";
    temp_dir dir;
    process_result r = run_process({bin_path("trob"), "-trace=freadwrite",
                                    dir.write("app.v01", short_app(filter_off, assemble(source)))});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = trace_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_THAT(lines[0], testing::EndsWith("-> EAX=0, slot 4 ERR"));
    EXPECT_THAT(lines[1], testing::EndsWith("-> EAX=0, slot 4 ERR"));
}

// The suite runs a second time with TROB_TRACE naming a file (the e2e_traced test): there every
// application is traced into that file, and its output and status are those of the first run.
TEST(Trace, TheTracedRunOfTheSuiteTracesEveryApplication) {
    const char* file = std::getenv("TROB_TRACE");
    if (!file) GTEST_SKIP() << "only in the traced run of the suite (TROB_TRACE unset)";
    temp_dir dir;
    process_result r =
        run_process({bin_path("trob"), dir.write("app.v01", calls_app({"5 0 2 0 4869", "4 3 5"}))});
    EXPECT_EQ(r.out, "Hi\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 5);
    std::ifstream in(file);
    std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(trace, HasSubstr("startup: form: plain, 14 bytes\n"));
    EXPECT_THAT(trace, HasSubstr("#1 0x0000 print(text=\"Hi\", count=2)"));
    EXPECT_THAT(trace, HasSubstr("#2 0x0006 exit(sub-code=3, status=5) -> process ends, status 5"));
}

TEST(Trace, FloatingPointStateOfTheApplicationDoesNotReachTheTracer) {
    // Every SSE and x87 exception unmasked, rounding toward zero: a traced call still works.
    std::vector<uint8_t> app = short_app(filter_off, assemble(R"(
        push $0xE000
        ldmxcsr (%esp)
        movw $0x0C40, (%esp)
        fldcw (%esp)
        pop %eax
        call *(%esi)
        .byte 0x50, 0x20, 'H', 'i'
        ret)"));
    temp_dir dir;
    process_result r = run_process({bin_path("trob"), "-trace=print", dir.write("app.v01", app)});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Hi\n");
    EXPECT_THAT(r.err, testing::MatchesRegex(
                           "#1 0x0013 print\\(text=\"Hi\", count=2\\) <[0-9]+\\.[0-9]us>\n"));
}

TEST(Trace, FilterFileAndSymbols) {
    temp_dir dir;
    std::string app = dir.write("app.v01", calls_app({"5 0 2 0 4869", "FEFFFFFF 88 0 BC 0"}));
    dir.write("app.v01.map", "00000000 T main\n00000006 t grab\n");
    std::string trace = dir.file("trace.txt");

    // Only the memory group, into a file; standard error stays empty.
    process_result r = run_process({bin_path("trob"), "-trace=memory," + trace, app});
    EXPECT_EQ(r.out, "Hi\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = trace_lines(dir.read("trace.txt"));
    ASSERT_EQ(lines.size(), 1u) << dir.read("trace.txt");
    EXPECT_THAT(lines[0], testing::StartsWith(
                              "#2 0x0006 grab alloc(reserved=0, size=64 (0x40), result=EAX)"));

    // TROB_TRACE names the file the same way; a service name filters like a group.
    std::string script = "TROB_TRACE=print," + trace + " " + bin_path("trob") + " " + app;
    r = run_process({"/bin/sh", "-c", script});
    EXPECT_EQ(r.out, "Hi\n");
    lines = trace_lines(dir.read("trace.txt"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "#1 0x0000 main print(text=\"Hi\", count=2)");

    // -trace wins over TROB_TRACE, whose file is then left as it is.
    std::string other = dir.write("other.txt", "kept");
    script = "TROB_TRACE=" + other + " " + bin_path("trob") + " -trace=memory," + trace + " " + app;
    r = run_process({"/bin/sh", "-c", script});
    EXPECT_EQ(r.out, "Hi\n");
    EXPECT_EQ(dir.read("other.txt"), "kept");
    EXPECT_THAT(dir.read("trace.txt"), HasSubstr(" grab alloc("));

    // Option services name the options they declare and query.
    std::string text = dir.write("in.txt", "x");
    r = run_process({bin_path("trob"), "-trace=options", example_path("conv"), text});
    EXPECT_EQ(r.out, "x\n");
    lines = trace_lines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0],
              "#1 0x0002 options(declare) -> 4 options: in (given), out (optional), size "
              "(optional), -v (optional)");
    EXPECT_EQ(lines[1],
              "#2 0x0019 options(value of option 0 \"in\", mode=0, read, slot=4) -> "
              "slot 4 open for reading");

    // An absent file option leaves its slot closed; an integer that is no expression is named;
    // the host flags the matching set are shown.
    r = run_process({bin_path("trob"), "-trace=options", example_path("conv"), text, "size:zz",
                     "-efv01-noadc"});
    lines = trace_lines(r.err);
    ASSERT_GE(lines.size(), 4u) << r.err;
    EXPECT_THAT(lines[0], testing::EndsWith("-v (optional), host flags noadc"));
    EXPECT_EQ(lines[2],
              "#3 0x001e options(value of option 1 \"out\", presence=ECX, mode=3, write, "
              "slot=5) -> slot 5 closed, ECX=0");
    EXPECT_EQ(lines[3],
              "#4 0x002e options(value of option 2 \"size\", presence=ECX, value=EAX) -> "
              "EAX=-2147483647 (0x80000001), ECX=1, value expr_error (not an expression)");

    // File services show what the slot holds: a packed file opened for reading is unpacked.
    std::string packed = text + ".vpk";
    ASSERT_EQ(run_process({bin_path("trob-pack"), "-k", text}).status, 0);
    r = run_process({bin_path("trob"), "-trace=fopen,freadwrite", example_path("cat"), packed});
    EXPECT_EQ(r.out, "x");
    lines = trace_lines(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_THAT(lines[0], testing::EndsWith("fopen(mode=0, read, slot=4, name mode=3, name=EBP=" +
                                            std::string("edx-area+0x0 \"") + packed +
                                            "\") -> slot 4 unpacked, 1 byte in memory"));
    EXPECT_THAT(lines[1], testing::EndsWith("-> EAX=1, slot 4 EOF, wrote 1 byte at "
                                            "edx-area+0x1000: \"x\""));

    // A trace file that cannot be written is said so; the application runs all the same.
    r = run_process({bin_path("trob"), "-trace=/nonexistent/dir/trace", app});
    EXPECT_EQ(r.out, "Hi\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("trob: cannot write the trace to /nonexistent/dir/trace\n"));
}

TEST(Trace, StartupOfEachForm) {
    temp_dir dir;
    long_form_app long_app;
    long_app.code = {0xA1, 0, 0, 0, 0, 0xC3};
    long_app.data = {1, 2, 3, 4};
    long_app.code_fixups = {{1, {1}}};
    struct startup_case {
        const char* name;
        std::vector<std::string> pack;  // trob-pack arguments, none for a plain file
        std::vector<uint8_t> app;
        std::vector<std::string> lines;
    };
    const startup_case cases[] = {
        {"short form",
         {},
         short_app(filter_off, {0x90, 0xC3}),
         {"form: plain, 5 bytes", "header: short form, flags 0x4 (no-filter)",
          "header: raw code of 2 bytes after 0 prefix bytes",
          "entry: code offset 0x0, code image 3 bytes at 0x"}},
        {"long form",
         {},
         write_long_form(long_app),
         {"header: long form, 2 records", "header: section 0, 2 sub-records",
          "header: byte run of 6 bytes at code+0x0, relative-jump filter undone",
          "header: fixup list in code, base data image, 1 words", "header: fixup code+0x1 now 0x",
          "header: section 1, 1 sub-records", "header: byte run of 4 bytes at data+0x0",
          "entry: code offset 0x0, code image 7 bytes at 0x"}},
        {"packed",
         {"--app"},
         write_long_form(long_app),
         {"form: packed, method 0x89, * bytes unpack to " +
              std::to_string(write_long_form(long_app).size()),
          "header: long form, 2 records"}},
        {"packed with an LZ method",
         {"--app", "--method=85"},
         write_long_form(long_app),
         {"form: packed, method 0x85, * bytes unpack to " +
              std::to_string(write_long_form(long_app).size()),
          "header: long form, 2 records"}},
        {"short packed",
         {"--app-short"},
         write_long_form(long_app),
         {"form: short packed, selector 0x1*, * bytes unpack to " +
              std::to_string(write_long_form(long_app).size()),
          "header: long form, 2 records"}},
    };
    for (const startup_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string app = dir.write("app.v01", c.app);
        if (!c.pack.empty()) {
            std::vector<std::string> argv = {bin_path("trob-pack"), "-f"};
            argv.insert(argv.end(), c.pack.begin(), c.pack.end());
            argv.push_back(app);
            ASSERT_EQ(run_process(argv).status, 0);
        }
        process_result r = run_process({bin_path("trob"), "-trace=startup", app});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, HasSubstr("startup: candidate \"" + app + "\": opened\n"));
        std::vector<std::string> lines = trace_lines(r.err);
        for (const std::string& expected : c.lines)
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return line_matches(line, "startup: " + expected + "*");
                                    }))
                << expected << "\n"
                << r.err;
        EXPECT_THAT(r.err, testing::Not(HasSubstr("#1")));  // services filtered out
    }

    // A service's failure after start-up is no step of start-up.
    process_result r = run_process({bin_path("trob"), "-trace=startup",
                                    dir.write("fails.v01", calls_app({"FEFFFFFF 2 0 3"}))});
    EXPECT_EQ(r.out, "c_api: junk_fclose: slot over 3\n");
    EXPECT_THAT(r.err, HasSubstr("startup: entry: "));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("startup: fatal")));

    // Candidates tried in order, and a start-up failure at the end of its trace.
    std::string bad = dir.write("bad.v01", std::string("MZ"));
    r = run_process({bin_path("trob"), "-trace", dir.file("bad")});
    EXPECT_EQ(r.out, "Not VELTRA01 file.\n");
    EXPECT_THAT(r.err, HasSubstr("startup: candidate \"" + dir.file("bad") +
                                 "\": not opened\nstartup: candidate \"" + bad +
                                 "\": opened\nstartup: fatal: Not VELTRA01 file.\n"));
}

}  // namespace
