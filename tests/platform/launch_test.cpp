// Running 32-bit code natively: the launch registers, the round trip through api_entry, the
// exit stub and fault reports. Each case runs in a child process, since a launch never returns.
#include "platform/launch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/app_memory.h"
#include "platform/fault_report.h"
#include "platform/process_end.h"

namespace {

constexpr uint32_t stack_top = 0xFFF90;
stub_addresses stubs;
int calls = 0;

// Maps the regions, writes `code` at code_buf and launches it with the given service handler.
// Runs in the death test's child: a failure to set up ends it with status 2.
[[noreturn]] void run(std::initializer_list<uint8_t> code, service_handler handler) {
    if (!map_app_regions() || !prepare_launch(handler, stubs)) std::_Exit(2);
    std::memcpy(regions.code_buf, code.begin(), code.size());
    launch_block& b = *stubs.block;
    b = {stubs.api_entry,
         0x11111111,
         0x22222222,
         app_address(regions.app_mem + 0x200000),
         app_address(regions.code_buf),
         app_address(regions.app_mem + stack_top),
         0,
         app_address(&b),
         0};
    uint32_t entry = app_address(regions.code_buf);
    std::memcpy(regions.app_mem + stack_top - 4, &entry, 4);
    std::memcpy(regions.app_mem + stack_top, &stubs.exit_stub, 4);
    set_fault_code_range(entry, static_cast<uint32_t>(code.size()));
    launch(stubs);
}

// Frame words: 0 EDI, 1 ESI, 2 EBP, 3 ESP, 4 EBX, 5 EDX, 6 ECX, 7 EAX, 8 return address.
void check_entry_registers(uint32_t* f) {
    bool ok = f[7] == 0x11111111 && f[6] == 0x22222222 &&
              f[5] == app_address(regions.app_mem + 0x200000) &&
              f[4] == app_address(regions.code_buf) && f[2] == 0 && f[0] == 0 &&
              f[1] == app_address(stubs.block) &&
              f[3] == app_address(regions.app_mem + stack_top - 4) &&
              f[8] == app_address(regions.code_buf + 2) && f[3] == app_address(f + 8);
    end_process(ok ? 42 : 3);
}

// First call: doubles EAX; second call: ends with EAX as the status.
void double_then_exit(uint32_t* f) {
    if (calls++ == 0) {
        f[7] *= 2;
        return;
    }
    end_process(f[7]);
}

// The entry routine returned into the exit stub: the stream after its call is the byte 0x40.
void exit_stub_call(uint32_t* f) {
    end_process(f[0] == 0 && *host_pointer(f[8]) == 0x40 ? 7 : 3);
}

void no_service(uint32_t*) {
    end_process(3);
}

// First call: divides by zero in doubles, which must give infinity with the host's SSE control
// word in force; second call: ends with 42 when EAX holds the application's own control word.
void divide_then_check_control_word(uint32_t* f) {
    if (calls++ == 0) {
        volatile double one = 1.0, zero = 0.0;
        volatile double quotient = one / zero;  // before the control word is read
        unsigned mxcsr;
        __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
        if (!std::isinf(quotient) || (mxcsr & 0x1F80) != 0x1F80) end_process(4);
        return;
    }
    end_process((f[7] & ~0x3Fu) == 0x6000 ? 42 : 3);
}

TEST(Launch, RegistersAtTheFirstCall) {
    EXPECT_EXIT(run({0xFF, 0x16}, check_entry_registers), testing::ExitedWithCode(42), "");
}

TEST(Launch, ServiceRoundTripKeepsRegisterWrites) {
    // mov eax, 21; call [esi]; call [esi]
    EXPECT_EXIT(run({0xB8, 21, 0, 0, 0, 0xFF, 0x16, 0xFF, 0x16}, double_then_exit),
                testing::ExitedWithCode(42), "");
}

TEST(Launch, UnmaskedFloatingPointExceptionsOfTheApplicationSpareTheHost) {
    // push $0x6000 (every exception unmasked, rounding toward zero); ldmxcsr (%esp); call
    // *(%esi); stmxcsr (%esp); pop %eax; call *(%esi)
    EXPECT_EXIT(run({0x68, 0x00, 0x60, 0x00, 0x00, 0x0F, 0xAE, 0x14, 0x24, 0xFF, 0x16, 0x0F, 0xAE,
                     0x1C, 0x24, 0x58, 0xFF, 0x16},
                    divide_then_check_control_word),
                testing::ExitedWithCode(42), "");
}

TEST(Launch, ReturnFromEntryCallsTheExitStub) {
    EXPECT_EXIT(run({0xC3}, exit_stub_call), testing::ExitedWithCode(7), "");
}

TEST(Launch, ManyRoundTripsKeepTheStackBalanced) {
    // mov ecx, 100000; L: call [esi]; dec ecx; jnz L; mov eax, 5; call [esi]
    static uint32_t seen = 0;
    auto count = [](uint32_t* f) {
        if (f[7] == 5)
            end_process(seen == 100000 && f[3] == app_address(regions.app_mem + stack_top - 4) ? 9
                                                                                               : 3);
        ++seen;
    };
    EXPECT_EXIT(run({0xB9, 0xA0, 0x86, 0x01, 0x00, 0xFF, 0x16, 0x49, 0x75, 0xFB, 0xB8, 5, 0, 0, 0,
                     0xFF, 0x16},
                    count),
                testing::ExitedWithCode(9), "");
}

struct fault_case {
    const char* name;
    std::initializer_list<uint8_t> code;
    const char* message;
};

TEST(Launch, FaultsInApplicationCodeAreReported) {
    const fault_case cases[] = {
        {"invalid instruction",
         {0x90, 0x0F, 0x0B},
         "Application fault: SIGILL \\(invalid instruction\\) at EIP 0x[0-9a-f]{8} \\(code offset "
         "0x1\\)"},
        {"null dereference",
         {0x31, 0xC0, 0x8B, 0x00},
         "Application fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{8} \\(code "
         "offset 0x2\\)"},
        {"division by zero",
         {0x31, 0xC9, 0xF7, 0xF1},
         "Application fault: SIGFPE \\(arithmetic error\\) at EIP 0x[0-9a-f]{8} \\(code offset "
         "0x2\\)"},
        // call $ forever: the stack runs into the guard page below app_mem.
        {"stack exhausted",
         {0xE8, 0xFB, 0xFF, 0xFF, 0xFF},
         "Application fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{8} \\(code "
         "offset 0x0\\)"},
        {"jump outside the code",
         {0x31, 0xC0, 0xFF, 0xE0},
         "Application fault: SIGSEGV \\(invalid memory access\\) at EIP 0x00000000\n"},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report goes to standard output; the child sends it to stderr for the matcher.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                run(c.code, no_service);
            },
            testing::ExitedWithCode(1), c.message);
    }
}

}  // namespace
