// Command-line options end to end: applications that declare options and query them, run by the
// real trob binary with real arguments; the legacy set of an application that declares nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "options/option_fixture.h"
#include "support/assemble.h"
#include "support/run_process.h"

using namespace test_support;
using option_test::conv_declaration;
using option_test::param_stream;

namespace {

constexpr uint8_t filter_off = 4;
constexpr uint32_t group = 0xffffff;

// Code that makes one service call per stream, in order.
std::vector<uint8_t> calls_app(const std::vector<param_stream>& calls) {
    std::string source;
    for (const param_stream& s : calls) {
        source += "call *(%esi)\n.byte ";
        for (size_t i = 0; i < s.w.bytes.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%s0x%02x", i ? "," : "", s.w.bytes[i]);
            source += hex;
        }
        source += "\n";
    }
    return short_app(filter_off, assemble(source));
}

process_result run_app(const temp_dir& dir, const std::vector<uint8_t>& app,
                       const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin_path("trob"), dir.write("app.v01", app)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

param_stream stream() {
    return param_stream();
}

// Prints the text EDX points at; prints a newline given inline.
param_stream print_edx() {
    return stream().nibbles({5, 3, 2});
}
param_stream newline() {
    return stream().nibbles({5, 0, 1}).raw("\n");
}
// The whole command line into the buffer at EDX, with a NUL.
param_stream cmdlin_to_edx() {
    return stream().num(group).num(1).num(0).num(3).num(1000).reg(2);
}
// Ends the process with EAX as the status.
param_stream exit_eax() {
    return stream().nibbles({4, 3, 6, 0});
}

// The example application: declares in, out, size and -v; opens out for writing; prints the
// value of in, a newline, the command-line text and a newline; ends with size as its status.
std::vector<uint8_t> conv_app() {
    param_stream declaration = conv_declaration();
    return calls_app({
        declaration,
        stream().num(6).num(1).reg(1).num(3).num(5),  // out: presence in ECX, slot 5
        stream().num(6).num(61).num(0),               // print the value of in
        newline(),
        cmdlin_to_edx(),
        print_edx(),
        newline(),
        stream().num(6).num(2).reg(1).reg(0),  // size: presence in ECX, value in EAX
        exit_eax(),
    });
}

const std::string conv_usage =
    "usage>app.v01 [in:]input-file [[out:]output-file]\n         [[size:]bytes] [-v]\n";

TEST(Options, DeclarationAndQueries) {
    temp_dir dir;
    std::string dst = dir.file("dst.txt");
    process_result r = run_app(dir, conv_app(), {"src.txt", "size:200", "-v", "out:" + dst});
    EXPECT_EQ(r.out, "src.txt\napp.v01 src.txt -v\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(std::filesystem::exists(dst));

    // "in" named, the output file by position; the size from an expression.
    std::string other = dir.file("other.txt");
    r = run_app(dir, conv_app(), {other, "in:a.txt", "size:0x10*2+3"});
    EXPECT_EQ(r.out, "a.txt\napp.v01 " + other + "\n");
    EXPECT_EQ(r.status, 35);
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(Options, PrintingAnEmptyValueStartsTheExitNewline) {
    // Declares the optional string s, prints "x\n", then in one batch prints the value of s
    // and exits with status 0. The empty value is a text, so the exit puts a newline first.
    param_stream declaration = stream().num(6).nibble(5).nibble(5);
    declaration.option(1, "s", 3).num(4);
    std::vector<uint8_t> app = calls_app({
        declaration,
        stream().nibbles({5, 0, 2}).raw("x\n"),
        stream().num(3).num(6).num(61).num(0).num(4).num(0),
    });
    struct run_case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {{{"s:"}, "x\n\n"}, {{"s:ab"}, "x\nab\n"}, {{}, "x\n"}};
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.out);
        temp_dir dir;
        process_result r = run_app(dir, app, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Options, UsageAndMissingRequiredOption) {
    temp_dir dir;
    struct end_case {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"-usage", {"src.txt", "-usage"}, 0},
        {"-usage as the only plain argument", {"size:1", "-usage"}, 0},
        {"the required option is missing", {"size:4k"}, 1},
        {"no arguments", {}, 1},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        process_result r = run_app(dir, conv_app(), c.args);
        EXPECT_EQ(r.out, conv_usage);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(Options, LegacySet) {
    temp_dir dir;
    // Count of option 1 into EAX after printing the command-line text.
    std::vector<uint8_t> app = calls_app({
        cmdlin_to_edx(),
        print_edx(),
        newline(),
        stream().num(6).num(62).num(1).reg(0),
        exit_eax(),
    });
    process_result r = run_app(dir, app, {"a", "-efv01-noadc", "b c", ":x", "d::e"});
    EXPECT_EQ(r.out, "app.v01 a \"b c\" d:e\n");
    EXPECT_EQ(r.status, 4);

    r = run_app(dir, app, {"-usage", "z"});
    EXPECT_EQ(r.out, "usage>app.v01   - legacy-mode -\n");
    EXPECT_EQ(r.status, 0);

    // Selector 63 prints the usage line and ends with status 1.
    r = run_app(dir, calls_app({stream().num(6).num(63)}), {"q"});
    EXPECT_EQ(r.out, "usage>app.v01   - legacy-mode -\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Options, MessagesStartOnTheirOwnLine) {
    temp_dir dir;
    // Prints the first argument, then copies it into a buffer of 4 bytes.
    std::vector<uint8_t> app = calls_app({
        stream().num(6).num(61).num(1).nibble(4).num(1),
        stream().num(6).num(1).nibble(4).num(1).reg(1).num(3).num(4).reg(2),
    });
    process_result r = run_app(dir, app, {"long"});
    EXPECT_EQ(r.out, "long\nToo long Command line (\"long\" max:4)\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
