// The host end to end: real application files run by the real trob binary, checked by their
// exact standard output and exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/assemble.h"
#include "support/run_process.h"
#include "support/service_frame.h"

using namespace test_support;

namespace {

constexpr uint8_t filter_off = v01_format::flag_no_filter;
constexpr uint8_t call_prefix = v01_format::flag_call_prefix;
constexpr uint8_t no_exit_newline = v01_format::flag_no_exit_newline;

process_result run_app(const std::vector<uint8_t>& app, const std::vector<std::string>& args = {},
                       const std::string& input = "") {
    temp_dir dir;
    std::vector<std::string> argv = {bin_path("trob"), dir.write("app.v01", app)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input);
}

// Code that starts with a service call whose parameter stream is `stream` (nibbles).
std::vector<uint8_t> call_app(const std::string& stream, uint8_t flags = filter_off) {
    return short_app(flags | call_prefix, nibbles(stream));
}

struct app_case {
    const char* name;
    std::vector<uint8_t> app;
    int status;
    std::string out;
};

TEST(Host, StreamsAndExits) {
    const app_case cases[] = {
        {"the smallest application", {0x56, 0x01, 0x00}, 0, ""},
        {"exit 0 at once", call_app("4 0"), 0, ""},
        {"exit 1", call_app("4 1"), 1, ""},
        {"exit with 1000", call_app("4 3 74000003E8"), 1000 & 255, ""},
        {"two characters inline", short_app(filter_off | call_prefix, {0x50, 0x20, 'H', 'i'}), 0,
         "Hi\n"},
        {"no newline when the header says so",
         short_app(filter_off | call_prefix | no_exit_newline, {0x50, 0x20, 'H', 'i'}), 0, "Hi"},
        {"character mode digits",
         short_app(filter_off | call_prefix, {0x50, 0x30, 0x10, 0x1F, '\n'}), 0, "0F\n"},
        {"bad exit sub-code after text",
         short_app(filter_off | call_prefix, {0x50, 0x10, 'x', 0xFF, 0x16, 0x42}), 1,
         "x\nc_api: func4: error\n"},
        {"getlen", call_app("F F F"), 1, "getlen: too long.\n"},
        {"unknown function", call_app("2"), 1, "c_api: error i=2\n"},
        {"unknown group function", call_app("FEFFFFFF 0"), 1, "c_api: junk_error i=0\n"},
        {"reserved register", call_app("5 0 6 B5"), 1, "read_reg32: internal error\n"},
    };
    for (const app_case& c : cases) {
        SCOPED_TRACE(c.name);
        process_result r = run_app(c.app);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Host, RegisterReferencesSequencesAndBatches) {
    // Print the text ESI points at (5 3 8 6), calling through a copy of the launch block
    // address; then a batch printing texts at EAX and EDX, then an exit with EBX's value.
    std::vector<uint8_t> code = assemble(R"(
        mov %esi, %ebp
        lea text(%ebx), %esi
        call *(%ebp)
        .byte 0x53, 0x86
        lea one(%ebx), %eax
        lea two(%ebx), %edx
        mov $7, %ebx
        call *(%ebp)
        .byte 0x35, 0x30, 0x53, 0x24, 0x36, 0x30
        text: .asciz "from ESI;"
        one: .asciz " one"
        two: .asciz " two")");
    process_result r = run_app(short_app(filter_off, code));
    EXPECT_EQ(r.out, "from ESI; one two\n");
    EXPECT_EQ(r.status, 7);
}

TEST(Host, AllocationsOfSizeZeroGetBlocksOfTheirOwn) {
    // Size 0 as the first allocation into EBX, then size 0 into ECX; the status is their
    // distance, one 16-byte unit.
    std::vector<uint8_t> code = assemble(R"(
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x88, 0x00, 0x30
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x88, 0x00, 0x10
        mov %ecx, %eax
        sub %ebx, %eax
        call *(%esi)
        .byte 0x43, 0x60)");
    process_result r = run_app(short_app(filter_off, code));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 16);
}

TEST(Host, ReturnFromEntryAppliesTheNewlineRule) {
    std::vector<uint8_t> code = assemble(R"(
        call *(%esi)
        .byte 0x50, 0x30, 'a', 'b', 'c'
        ret)");
    EXPECT_EQ(run_app(short_app(filter_off, code)).out, "abc\n");
    EXPECT_EQ(run_app(short_app(filter_off | no_exit_newline, code)).out, "abc");
}

TEST(Host, ApplicationFaultIsReported) {
    std::vector<uint8_t> code = assemble(R"(
        call *(%esi)
        .byte 0x50, 0x20, 'o', 'k'
        xor %eax, %eax
        mov (%eax), %eax)");
    process_result r = run_app(short_app(filter_off, code));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(testing::Matches(testing::MatchesRegex(
        "ok\nApplication fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{8} "
        "\\(code offset 0x8\\)\n"))(r.out))
        << r.out;
}

TEST(Host, BannerAndContainerMessages) {
    const std::string banner = "trob Ver 1.7\n\tCan't open app-file.\n";
    EXPECT_EQ(run_process({bin_path("trob")}).out, banner);
    EXPECT_EQ(run_process({bin_path("trob"), "-lc", "-noadc", "-x"}).out, banner);
    EXPECT_EQ(run_process({bin_path("trob"), "/nonexistent/app"}).out, banner);
    process_result r = run_app({'M', 'Z', 0});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not VELTRA01 file.\n");
    EXPECT_EQ(run_app({0x56, 0x01, 0x70, 0x14, 0x05}).out, "Unknown .v01 format\n");
    EXPECT_EQ(run_app({0x56, 0x01, 0x70, 0x20, 0x05}).out, "Unknown .v01 format\n");
    EXPECT_EQ(run_app({0x56, 0x01, 0x70, 0x11, 0xF0, 0x00}).out, "Unknown .v01 format\n");
    EXPECT_EQ(run_app({0x56, 0x01, 0x70, 0x11, 0x05, 0x00, 0x00}).out, "Broken .v01 format\n");
    EXPECT_EQ(run_app({0x56, 0x01, 0x70, 0x11}).out, "Broken .v01 format\n");
}

TEST(Host, ApplicationLookupOrder) {
    temp_dir dir;
    std::filesystem::create_directory(dir.path / "bin");
    std::filesystem::create_directory(dir.path / "work");
    std::string host = dir.file("bin/trob");
    std::filesystem::copy_file(bin_path("trob"), host);
    // Each candidate prints its own name.
    auto app = [](char c) {
        return call_app("5 0 1 0 " + std::string(1, "0123456789abcdef"[c >> 4]) +
                        std::string(1, "0123456789abcdef"[c & 15]));
    };
    dir.write("bin/demo.v01", app('4'));
    EXPECT_EQ(run_process({host, "demo"}, "", dir.file("work")).out, "4\n");
    dir.write("bin/demo", app('3'));
    EXPECT_EQ(run_process({host, "demo"}, "", dir.file("work")).out, "3\n");
    dir.write("work/demo.v01", app('2'));
    EXPECT_EQ(run_process({host, "demo"}, "", dir.file("work")).out, "2\n");
    dir.write("work/demo", app('1'));
    EXPECT_EQ(run_process({host, "demo"}, "", dir.file("work")).out, "1\n");
    // A directory of that name is passed over; "-lc" after the name belongs to the application.
    std::filesystem::remove(dir.path / "work/demo");
    std::filesystem::create_directory(dir.path / "work/demo");
    EXPECT_EQ(run_process({host, "-x", "demo", "-lc"}, "", dir.file("work")).out, "2\n");
}

TEST(Host, KeysFromStandardInput) {
    // Twice: wait for a key (option 3) into EAX, then print AL as a one-value sequence in number
    // mode (5 5 1, then a reference to AL: 6 B 8).
    std::vector<uint8_t> code = assemble(R"(
        mov $2, %ecx
    1:  call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8B, 0x30
        call *(%esi)
        .byte 0x55, 0x16, 0xB8
        loop 1b
        ret)");
    std::vector<uint8_t> app = short_app(filter_off, code);
    process_result r = run_app(app, {}, "x\n");
    EXPECT_EQ(r.out, "x\r\n");  // Enter arrives as 13
    EXPECT_EQ(r.status, 0);
    r = run_app(app, {}, "x");
    EXPECT_EQ(r.out, "xc_api: junk_inkey: end of input\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Host, SignalsIgnoredByTheParentStayIgnored) {
    // Sleeps one second (group function, sub-function 10, e = 32, v = 1), then prints "ok".
    // Started with SIGINT ignored, as a background job of a script is, it outlives a SIGINT.
    temp_dir dir;
    std::vector<uint8_t> code = assemble(R"(
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8A, 0x0A, 0x01
        call *(%esi)
        .byte 0x50, 0x20, 'o', 'k'
        ret)");
    std::string app = dir.write("app.v01", short_app(filter_off, code));
    std::string script = "trap '' INT; " + bin_path("trob") + " " + app +
                         " & pid=$!; sleep 0.3; kill -INT $pid; wait $pid; echo \" $?\"";
    process_result r = run_process({"/bin/sh", "-c", script});
    EXPECT_EQ(r.out, "ok\n 0\n");
}

TEST(Host, LongFilesAreCut) {
    // Only the first 0xFFFF0 bytes are read: the code prints the last byte read ('Z', code
    // offset 0xFFFEC behind the 3 header bytes) and the RET appended behind it, not the 'Y'
    // that follows in the file.
    std::vector<uint8_t> code = assemble(R"(
        lea 0xFFFEC(%ebx), %eax
        call *(%esi)
        .byte 0x52, 0x20
        ret)");
    std::vector<uint8_t> app = short_app(filter_off, code);
    app.resize(0xFFFF0 + 100, 0x90);
    app[0xFFFEF] = 'Z';
    app[0xFFFF0] = 'Y';
    process_result r = run_app(app);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ZC\n");  // C3 prints as 'C' in character mode
}

}  // namespace
