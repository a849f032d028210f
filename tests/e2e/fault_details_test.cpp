// Fault reports through the real host: the first line on standard output as before, and on
// standard error the registers, the faulting address, where EIP lies, the last service call,
// the stack and the code bytes around EIP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/assemble.h"
#include "support/run_process.h"

using namespace test_support;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

constexpr uint8_t filter_off = 4;

// Prints "ok" (a service call at offset 0), sets the registers to known values, then runs
// `fault` at code offset 0x29.
std::vector<uint8_t> faulting_app(const std::string& fault) {
    return short_app(filter_off, assemble(R"(
        call *(%esi)
        .byte 0x50, 0x20, 'o', 'k'
        mov $0x11111111, %eax
        mov $0x22222222, %ecx
        mov $0x33333333, %edx
        mov $0x55555555, %ebp
        mov $0x77777777, %edi
        push $0xabcdef01
        call 1f
    1:  )" + fault + R"(
        .byte 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90)"));
}

struct fault_case {
    const char* name;
    std::string code;
    std::string first_line;  // regex of standard output
    std::vector<std::string> details;
};

TEST(FaultDetails, EachKindOfFault) {
    const fault_case cases[] = {
        {"read through a wild pointer",
         "mov (%ecx), %eax",
         "ok\nApplication fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{8} "
         "\\(code offset 0x29\\)\n",
         {"  EAX 11111111  ECX 22222222  EDX 33333333  EBX ",
          "  faulting read address 0x22222222\n", "  EIP at code offset 0x29 (helper+0x9)\n",
          "  code bytes at 0x", " [8b] 01 90 90"}},
        {"write to an address outside every region",
         "mov %eax, 0x10",
         "ok\nApplication fault: SIGSEGV .* \\(code offset 0x29\\)\n",
         {"  faulting write address 0x00000010\n", " [a3] 10 00 00 00 90"}},
        {"jump to a wild address",
         "push $0x1234; ret",
         "ok\nApplication fault: SIGSEGV \\(invalid memory access\\) at EIP 0x00001234\n",
         {"  faulting instruction address 0x00001234\n",
          "  EIP at 0x00001234 (outside the code image)\n",
          // The word the RET took, then the return address of the call and the pushed word.
          "[-4] 00001234 | ", " abcdef01 ",
          "  code bytes: EIP is not in the application's memory\n"}},
        {"invalid instruction",
         "ud2",
         "ok\nApplication fault: SIGILL \\(invalid instruction\\) at EIP 0x[0-9a-f]{8} "
         "\\(code offset 0x29\\)\n",
         {"  EBP 55555555  ESI ", "  EDI 77777777\n", " [0f] 0b 90"}},
        {"breakpoint",
         "int3",
         "ok\nApplication fault: SIGTRAP \\(breakpoint or single step\\) at EIP 0x[0-9a-f]{8} "
         "\\(code offset 0x2a\\)\n",
         {"  EIP at code offset 0x2a (helper+0xa)\n", " cc [90] 90"}},
        {"division by zero",
         "xor %ecx, %ecx; div %ecx",
         "ok\nApplication fault: SIGFPE \\(arithmetic error\\) .*\\(code offset 0x2b\\)\n",
         {"  EAX 11111111  ECX 00000000", "  EIP at code offset 0x2b (helper+0xb)\n"}},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string app = dir.write("app.v01", faulting_app(c.code));
        dir.write("app.v01.map", "00000000 T main\n00000020 t helper\n");
        process_result r = run_process({bin_path("trob"), app});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, MatchesRegex(c.first_line)) << r.out;
        EXPECT_THAT(r.err, testing::StartsWith("trob: application fault details:\n")) << r.err;
        EXPECT_THAT(r.err, HasSubstr("  last service call at code offset 0x0 (main)\n"));
        EXPECT_THAT(r.err, MatchesRegex("(.|\n)*  stack at ESP 0x[0-9a-f]{8}:.* "
                                        "[0-9a-f]{8} abcdef01(.|\n)*"));
        for (const std::string& d : c.details) EXPECT_THAT(r.err, HasSubstr(d)) << r.err;
    }
}

// A stack that runs off its bottom faults on the guard page below it, and the report says so.
TEST(FaultDetails, StackOverflowIsNamed) {
    temp_dir dir;
    std::string app = dir.write("app.v01", short_app(filter_off, assemble("nop\n1: call 1b")));
    process_result r = run_process({bin_path("trob"), app});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, MatchesRegex("Application fault: SIGSEGV .* \\(code offset 0x1\\)\n"));
    EXPECT_THAT(r.err, testing::ContainsRegex("  faulting write address 0x[0-9a-f]{8} \\(the guard "
                                              "page below the stack\\)\n"));
    // The words on the stack are the recursion's return addresses, named in the code.
    EXPECT_THAT(r.err, HasSubstr(": code offset 0x6\n"));
}

}  // namespace
