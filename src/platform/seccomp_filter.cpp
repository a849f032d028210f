#include "platform/seccomp_filter.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/app_memory.h"
#include "platform/fault_report.h"
#include "platform/process_end.h"
#include "platform/segments.h"
#include "platform/signal_entry.h"

namespace {

struct syscall_name {
    uint16_t number;
    uint16_t at;  // of the name in the ABI's text
};
#include "platform/syscall_names.inc"

constexpr uint32_t x32_bit = 0x40000000;
constexpr uint64_t low_4gib = 1ull << 32;

// The host's calls while the application runs: files and standard streams, the terminal,
// polling, sleeping and time, memory, signals and ending the process. mmap and mprotect pass
// with conditions of their own.
// clang-format off
constexpr uint32_t allowed_calls[] = {
    SYS_read, SYS_write, SYS_readv, SYS_writev, SYS_pread64, SYS_pwrite64, SYS_open, SYS_openat,
    SYS_close, SYS_fstat, SYS_newfstatat, SYS_statx, SYS_lseek, SYS_fcntl, SYS_ioctl, SYS_poll,
    SYS_ppoll, SYS_nanosleep, SYS_clock_nanosleep, SYS_clock_gettime, SYS_gettimeofday,
    SYS_time, SYS_brk, SYS_munmap, SYS_mremap, SYS_madvise, SYS_rt_sigaction,
    SYS_rt_sigprocmask, SYS_rt_sigreturn, SYS_sigaltstack, SYS_getpid, SYS_gettid, SYS_tgkill,
    SYS_arch_prctl, SYS_getrandom, SYS_futex, SYS_restart_syscall, SYS_exit, SYS_exit_group,
};
// clang-format on

// Calls below 32 are tested at once against a bitmap, the few above one by one. The kernel
// compiles the program when the filter is installed, at a cost that grows with its length.
constexpr uint32_t bitmap_calls = 32;
static_assert(SYS_mmap < bitmap_calls && SYS_mprotect < bitmap_calls);

constexpr uint32_t low_call_mask() {
    uint32_t mask = 0;
    for (uint32_t nr : allowed_calls)
        if (nr < bitmap_calls) mask |= 1u << nr;
    return mask;
}

// A filter instruction whose jump targets may be the shared TRAP and ALLOW returns or a label.
enum target : int { next = 0, allow = -1, trap = -2, to_mmap = -3, to_mprotect = -4, to_high = -5 };
constexpr int label_count = 6;
struct insn {
    uint16_t code;
    int jt, jf;
    uint32_t k;
};
struct program {
    insn v[64] = {};
    size_t n = 0;
    size_t label_at[label_count] = {};
    constexpr void add(insn i) { v[n++] = i; }
    constexpr void mark(target label) { label_at[-label] = n; }
};

constexpr insn load(size_t offset) {
    return {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<uint32_t>(offset)};
}
constexpr insn statement(uint16_t code, uint32_t k = 0) {
    return {code, 0, 0, k};
}
constexpr insn jump(uint16_t op, uint32_t k, int jt, int jf) {
    return {static_cast<uint16_t>(BPF_JMP | op | BPF_K), jt, jf, k};
}
constexpr size_t arg_low(int n) {
    return offsetof(seccomp_data, args) + 8 * static_cast<size_t>(n);
}

constexpr program build_program() {
    program p;
    // The instruction pointer first: the kernel, looking for calls that every instance of the
    // program allows, gives up on each call at this first load instead of after several steps.
    p.add(load(offsetof(seccomp_data, instruction_pointer) + 4));
    p.add(jump(BPF_JEQ, 0, trap, next));  // made from code below 4 GiB
    p.add(load(offsetof(seccomp_data, arch)));
    p.add(jump(BPF_JEQ, AUDIT_ARCH_X86_64, next, trap));  // i386: int $0x80, sysenter
    p.add(load(offsetof(seccomp_data, nr)));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime makes calls of its own at any time (its leak check at exit stops
    // the world from a tracer thread with clone and ptrace): the sanitizer build refuses only
    // the application's calls.
    p.add(jump(BPF_JSET, x32_bit, trap, allow));
#else
    // x32 calls (bit 30 set) go with the high numbers, none of which they equal.
    p.add(jump(BPF_JGE, bitmap_calls, to_high, next));
    p.add(jump(BPF_JEQ, SYS_mmap, to_mmap, next));
    p.add(jump(BPF_JEQ, SYS_mprotect, to_mprotect, next));
    p.add(statement(BPF_MISC | BPF_TAX));
    p.add(statement(BPF_LD | BPF_IMM, 1));
    p.add(statement(BPF_ALU | BPF_LSH | BPF_X));  // 1 << nr
    p.add(jump(BPF_JSET, low_call_mask(), allow, trap));
    // Executable memory only below 4 GiB, where the application's own code lives anyway: an
    // executable mmap must ask for MAP_32BIT without a fixed address; mprotect may not add
    // PROT_EXEC. Any other mmap is refused only when it asks for PROT_EXEC, as mprotect is.
    p.mark(to_mmap);
    p.add(load(arg_low(3)));
    p.add(jump(BPF_JSET, MAP_FIXED | MAP_FIXED_NOREPLACE, to_mprotect, next));
    p.add(jump(BPF_JSET, MAP_32BIT, allow, next));
    p.mark(to_mprotect);
    p.add(load(arg_low(2)));
    p.add(jump(BPF_JSET, PROT_EXEC, trap, allow));
    p.mark(to_high);
    for (uint32_t nr : allowed_calls)  // the last one falls through to the TRAP return
        if (nr >= bitmap_calls) p.add(jump(BPF_JEQ, nr, allow, next));
#endif
    return p;
}

constexpr program filter_program = build_program();

// The program with its jumps resolved, then the TRAP and ALLOW returns: built by the compiler,
// which refuses a jump that does not fit.
struct resolved_filter {
    sock_filter v[filter_program.n + 2];
};
constexpr resolved_filter resolve() {
    resolved_filter out{};
    const program& p = filter_program;
    size_t trap_at = p.n, allow_at = p.n + 1;
    for (size_t i = 0; i < p.n; ++i) {
        auto to = [&](int t) -> uint8_t {
            if (t >= 0) return static_cast<uint8_t>(t);
            size_t at = t == trap ? trap_at : t == allow ? allow_at : p.label_at[-t];
            if (at <= i || at - i - 1 > 255) throw "jump out of reach";
            return static_cast<uint8_t>(at - i - 1);
        };
        out.v[i] = {p.v[i].code, to(p.v[i].jt), to(p.v[i].jf), p.v[i].k};
    }
    out.v[trap_at] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP);
    out.v[allow_at] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    return out;
}
constexpr resolved_filter filter = resolve();

const char* call_name(uint32_t arch, uint32_t nr) {
    bool i386 = arch == AUDIT_ARCH_I386;
    const syscall_name* table = i386 ? i386_syscall_names : x86_64_syscall_names;
    const char* text = i386 ? i386_syscall_names_text : x86_64_syscall_names_text;
    size_t n = i386 ? std::size(i386_syscall_names) : std::size(x86_64_syscall_names);
    nr &= ~x32_bit;
    for (size_t i = 0; i < n; ++i)
        if (table[i].number == nr) return text + table[i].at;
    return "unknown";
}

void on_refused_call(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uint16_t cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    // The instruction pointer is past the two-byte instruction (int $0x80, sysenter, syscall).
    uint64_t ip = static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]) - 2;
    uint32_t arch = info->si_arch;
    uint32_t nr = static_cast<uint32_t>(info->si_syscall);
    const char* abi = arch == AUDIT_ARCH_I386 ? "i386" : (nr & x32_bit) ? "x32" : "x86-64";
    char what[128];
    std::snprintf(what, sizeof what, "Application made a direct system call %s (%s ABI, %u)",
                  call_name(arch, nr), abi, nr & ~x32_bit);
    if (cs == APP_CODE_SELECTOR) {
        // int $0x80 returns behind itself; sysenter and a 32-bit syscall return to a landing
        // pad of the kernel's, so that the instruction pointer says nothing of where they were.
        uint32_t eip = static_cast<uint32_t>(ip);
        const uint8_t* at = app_region_end(eip) - eip >= 2 ? host_pointer(eip) : nullptr;
        bool int80 = app_region_end(eip) != 0 && at && at[0] == 0xCD && at[1] == 0x80;
        end_with_application_report(what, {eip, true, int80});
    }
    if (arch != AUDIT_ARCH_X86_64 || (nr & x32_bit) || ip < low_4gib)
        end_with_application_report(what, {ip, false});
    // A call of the host outside its allow-list.
    std::printf("trob: the host's system call %s is refused while the application runs\n",
                call_name(arch, nr));
    end_process(1);
}

}  // namespace

std::span<const sock_filter> syscall_filter_program() {
    return filter.v;
}
std::span<const uint32_t> allowed_host_calls() {
    return allowed_calls;
}

bool install_syscall_filter() {
    static resolved_filter copy = filter;  // the kernel takes a non-const pointer
    sock_fprog prog{static_cast<unsigned short>(std::size(copy.v)), copy.v};
    if (!install_signal_handler(SIGSYS, on_refused_call)) return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // Without SPEC_ALLOW the kernel also turns on the speculative store bypass mitigation, which
    // guards nothing here (application and host share one address space, and 64-bit code the
    // application jumps to reads all of it) and costs start-up time.
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_SPEC_ALLOW, &prog) ==
           0;
}
