// The host's side of the system-call filter: calls outside its allow-list are refused with one
// line naming them, and executable memory can only be had below 4 GiB. Each case runs in a
// death test's child, since the filter stays for the rest of the process.
#include "platform/seccomp_filter.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool host_calls_filtered = false;  // the sanitizer build refuses only the application's
#else
constexpr bool host_calls_filtered = true;
#endif

// Runs the filter's program on one call, as the kernel does.
uint32_t run_filter(const seccomp_data& call) {
    // A small interpreter for classic BPF: a is the accumulator, x the index register, and the
    // return instruction's value is the verdict. The failure paths return 0, which is
    // SECCOMP_RET_KILL_THREAD and so matches neither the allow nor the trap the tests expect.
    std::span<const sock_filter> program = syscall_filter_program();
    uint32_t a = 0, x = 0;
    for (size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& f = program[pc];
        switch (f.code) {
            case BPF_LD | BPF_W | BPF_ABS:
                if (f.k % 4 != 0 || f.k + 4 > sizeof call) {
                    ADD_FAILURE() << "load at " << f.k;
                    return 0;
                }
                // A load takes 32 bits, so a 64-bit field such as the instruction pointer or an
                // argument is seen in halves, the low word at the lower offset on x86-64.
                std::memcpy(&a, reinterpret_cast<const char*>(&call) + f.k, 4);
                break;
            case BPF_LD | BPF_IMM:
                a = f.k;
                break;
            case BPF_MISC | BPF_TAX:
                x = a;
                break;
            case BPF_ALU | BPF_LSH | BPF_X:
                // C++ leaves a 32-bit shift by 32 or more undefined, so it is reported before the
                // shift is made.
                if (x >= 32) {
                    ADD_FAILURE() << "shift by " << x;
                    return 0;
                }
                a <<= x;
                break;
            case BPF_JMP | BPF_JEQ | BPF_K:
                // Jump offsets count from the next instruction, because the loop still adds one to
                // pc: at pc 5 a jt of 2 leads to instruction 8, and 0 falls through to 6.
                pc += a == f.k ? f.jt : f.jf;
                break;
            case BPF_JMP | BPF_JGE | BPF_K:
                pc += a >= f.k ? f.jt : f.jf;
                break;
            case BPF_JMP | BPF_JSET | BPF_K:
                pc += (a & f.k) != 0 ? f.jt : f.jf;
                break;
            case BPF_RET | BPF_K:
                return f.k;
            default:
                // Only the instruction forms above are understood; a filter that starts to use
                // another one fails here until its case is added.
                ADD_FAILURE() << "instruction " << f.code << " at " << pc;
                return 0;
        }
    }
    ADD_FAILURE() << "the program runs past its end";
    return 0;
}

// Lies above 4 GiB, unlike the 0x1000 and 0xfffffff0 used further down: the verdict also depends
// on where a call is made from.
constexpr uint64_t host_ip = 0x7f0000001000;

// Arguments count from 0: arg2 is the protection for both mmap and mprotect, and arg3 holds mmap's
// flags.
seccomp_data host_call(uint32_t nr, uint64_t arg2 = 0, uint64_t arg3 = 0) {
    return {static_cast<int>(nr), AUDIT_ARCH_X86_64, host_ip, {0, 0, arg2, arg3}};
}

TEST(SeccompFilter, ProgramPassesTheHostsCallsAndNothingElse) {
    std::span<const uint32_t> allowed = allowed_host_calls();
    for (uint32_t nr = 0; nr < 1024; ++nr) {
        // The verdict on these two depends on their arguments, so the next test covers them.
        if (nr == SYS_mmap || nr == SYS_mprotect) continue;
        bool listed = std::find(allowed.begin(), allowed.end(), nr) != allowed.end();
        SCOPED_TRACE(nr);
        EXPECT_EQ(run_filter(host_call(nr)),
                  listed || !host_calls_filtered ? SECCOMP_RET_ALLOW : SECCOMP_RET_TRAP);
    }
}

TEST(SeccompFilter, ProgramRefusesTheApplicationsCallsAndExecutableMemory) {
    const uint32_t exec = PROT_READ | PROT_EXEC;
    // MAP_32BIT asks for an address in the low 2 GiB, but the kernel ignores it once MAP_FIXED is
    // given, hence the rows that add a fixed address to these flags.
    const uint32_t low = MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT;
    const uint32_t allow = SECCOMP_RET_ALLOW, trap = SECCOMP_RET_TRAP;
    // Rows with trap hold in both builds; rows with host_trap expect allow when the host's calls
    // are not filtered.
    const uint32_t host_trap = host_calls_filtered ? trap : allow;
    const struct {
        const char* what;
        seccomp_data call;
        uint32_t result;
    } cases[] = {
        {"i386 ABI", {20, AUDIT_ARCH_I386, host_ip, {}}, trap},
        {"i386 ABI, below 4 GiB", {20, AUDIT_ARCH_I386, 0x1000, {}}, trap},
        {"x86-64 from below 4 GiB", {SYS_read, AUDIT_ARCH_X86_64, 0xfffffff0, {}}, trap},
        {"x32 ABI", host_call(0x40000000 | SYS_read), trap},
        {"x32 ABI, high number", host_call(0x40000000 | SYS_statx), trap},
        {"mmap, not executable", host_call(SYS_mmap, PROT_READ | PROT_WRITE, MAP_PRIVATE), allow},
        {"mmap, fixed, not executable",
         host_call(SYS_mmap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED), allow},
        {"mmap, executable below 4 GiB", host_call(SYS_mmap, exec, low), allow},
        {"mmap, executable anywhere", host_call(SYS_mmap, exec, MAP_PRIVATE), host_trap},
        {"mmap, executable and fixed", host_call(SYS_mmap, exec, low | MAP_FIXED), host_trap},
        {"mmap, executable, fixed, no replace",
         host_call(SYS_mmap, exec, low | MAP_FIXED_NOREPLACE), host_trap},
        {"mprotect, not executable", host_call(SYS_mprotect, PROT_READ), allow},
        {"mprotect, executable", host_call(SYS_mprotect, exec), host_trap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_filter(c.call), c.result);
    }
}

// Installs the filter with the report on standard error, then runs `call`.
template <typename F>
void filtered(F call) {
    // Comes before the filter, so that dup2 need not be on the allow-list; the death test matches
    // standard error only.
    dup2(2, 1);
    if (!install_syscall_filter()) std::_Exit(3);
    call();
    // Reached only when the call came back, so a test that expects the refusal's status 1 sees 0
    // if the filter let the call through. _Exit skips exit handlers and static destructors, which
    // would otherwise run under the filter.
    std::_Exit(0);
}

void* map(int prot, int flags) {
    return mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
}

TEST(SeccompFilter, HostCallsOutsideTheAllowListAreRefused) {
    if (!host_calls_filtered) GTEST_SKIP() << "the sanitizer build lets the host's calls pass";
    // Mapped before the filter is installed and inherited by the child. It is static because the
    // lambdas must stay free of captures to convert to plain function pointers.
    static void* page = map(PROT_READ | PROT_WRITE, 0);
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"execve", [] { execl("/bin/true", "true", nullptr); }},
        {"clone", [] { fork(); }},
        {"socket", [] { socket(AF_INET, SOCK_STREAM, 0); }},
        {"ptrace", [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
        {"mmap", [] { map(PROT_READ | PROT_EXEC, 0); }},
        {"mmap",
         [] {
             // MAP_32BIT alone would let this mapping pass; MAP_FIXED is what gets it refused.
             mmap(page, 4096, PROT_READ | PROT_EXEC,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_FIXED, -1, 0);
         }},
        {"mprotect", [] { mprotect(page, 4096, PROT_READ | PROT_EXEC); }},
    };
    // The names are those of the kernel's calls, not of the library functions: execl ends in
    // execve, and glibc's fork in clone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(filtered(c.call), testing::ExitedWithCode(1),
                    std::string("^trob: the host's system call ") + c.name +
                        " is refused while the application runs\n$");
    }
}

TEST(SeccompFilter, TheServicesCallsAndLowExecutableMemoryPass) {
    EXPECT_EXIT(filtered([] {
                    void* low = map(PROT_READ | PROT_WRITE | PROT_EXEC, MAP_32BIT);
                    void* data = map(PROT_READ | PROT_WRITE, 0);
                    // Status 4 or 5 means a call returned a failure, whereas a refusal ends the
                    // child with 1.
                    if (low == MAP_FAILED || data == MAP_FAILED) std::_Exit(4);
                    if (write(2, "ok\n", 3) != 3 || getpid() <= 0) std::_Exit(5);
                    void* heap = std::malloc(1 << 20);
                    std::free(heap);
                }),
                testing::ExitedWithCode(0), "^ok\n$");
}

}  // namespace
