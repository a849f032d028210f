/*
 * Writes the state of a fault to standard error in two steps: note_fault_context keeps pointers to
 * what the signal handler received, and write_noted_fault_details later prints from them.
 * Registers come first, then the faulting address, the code places, the stack and the code bytes.
 * Application memory is checked with readable_app_bytes before it is read, since ESP and EIP may
 * hold any value after a fault.
 */
#include "platform/fault_details.h"

#include <cstdio>
#include <string>

#include "platform/app_memory.h"
#include "platform/app_symbols.h"

// 0 stands for no service call so far.
uint32_t last_service_return = 0;

namespace {

constexpr int stack_words = 8;
constexpr uint32_t code_bytes_before = 8;
constexpr uint32_t code_bytes_after = 8;

uint32_t reg(const ucontext_t* uc, int r) {
    return static_cast<uint32_t>(uc->uc_mcontext.gregs[r]);
}

// Tells whether si_addr is worth printing: a SIGSEGV from a general protection fault, for one, has
// another si_code and no faulting address.
bool memory_fault(int sig, const siginfo_t* info) {
    if (sig == SIGSEGV) return info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR;
    if (sig == SIGBUS) return info->si_code == BUS_ADRALN || info->si_code == BUS_ADRERR;
    return false;
}

void write_stack(uint32_t esp) {
    std::fprintf(stderr, "  stack at ESP 0x%08x:", esp);
    // The word below ESP first: what a RET to a wild address just popped.
    for (int i = -1; i < stack_words; ++i) {
        // For i = -1 the cast wraps, so the sum is esp - 4.
        uint32_t a = esp + static_cast<uint32_t>(4 * i);
        if (readable_app_bytes(a, 4) < 4) {
            std::fputs(i < 0 ? " [-4] --------" : " --------", stderr);
            // An unreadable word at or above ESP ends the list, but one below it does not: with
            // ESP at the very start of a region, the words above are still readable.
            if (i >= 0) break;
            continue;
        }
        uint32_t w;
        __builtin_memcpy(&w, host_pointer(a), 4);
        std::fprintf(stderr, i < 0 ? " [-4] %08x |" : " %08x", w);
    }
    std::fputc('\n', stderr);
    // Words that point into the code image are likely return addresses: name them.
    for (int i = 0; i < stack_words; ++i) {
        uint32_t a = esp + static_cast<uint32_t>(4 * i), w, offset;
        if (readable_app_bytes(a, 4) < 4) break;
        __builtin_memcpy(&w, host_pointer(a), 4);
        if (code_offset_of(w, offset))
            std::fprintf(stderr, "    [ESP+%d] %08x: %s\n", 4 * i, w,
                         describe_code_address(w).c_str());
    }
}

void write_code_bytes(uint32_t eip) {
    uint32_t from = eip - code_bytes_before;
    // When the eight bytes before EIP are not all in one region, as at the start of the code
    // image, the dump begins at EIP itself. It then asks for 8 bytes instead of 16, and a region's
    // end shortens it further.
    if (readable_app_bytes(from, code_bytes_before) < code_bytes_before) from = eip;
    uint32_t n = readable_app_bytes(from, eip - from + code_bytes_after);
    if (n == 0) {
        std::fputs("  code bytes: EIP is not in the application's memory\n", stderr);
        return;
    }
    std::fprintf(stderr, "  code bytes at 0x%08x:", from);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t a = from + i;
        std::fprintf(stderr, a == eip ? " [%02x]" : " %02x", *host_pointer(a));
    }
    std::fputc('\n', stderr);
}

}  // namespace

namespace {
int noted_sig = 0;
const siginfo_t* noted_info = nullptr;
const ucontext_t* noted_context = nullptr;
}  // namespace

// The pointers are kept, not the data behind them, so the details must be written before the
// signal handler returns.
void note_fault_context(int sig, const siginfo_t* info, const ucontext_t* context) {
    noted_sig = sig;
    noted_info = info;
    noted_context = context;
}

void write_noted_fault_details() {
    if (!noted_context) return;
    // Puts the report line out ahead of the details when both streams go to the same place.
    std::fflush(stdout);
    int sig = noted_sig;
    const siginfo_t* info = noted_info;
    const ucontext_t* uc = noted_context;
    // Cleared first, so another call writes nothing until a fault is noted again.
    noted_context = nullptr;
    uint32_t eip = reg(uc, REG_RIP);
    std::fprintf(stderr,
                 "trob: application fault details:\n"
                 "  EAX %08x  ECX %08x  EDX %08x  EBX %08x\n"
                 "  ESP %08x  EBP %08x  ESI %08x  EDI %08x\n"
                 "  EIP %08x  EFLAGS %08x\n",
                 reg(uc, REG_RAX), reg(uc, REG_RCX), reg(uc, REG_RDX), reg(uc, REG_RBX),
                 reg(uc, REG_RSP), reg(uc, REG_RBP), reg(uc, REG_RSI), reg(uc, REG_RDI), eip,
                 reg(uc, REG_EFL));
    if (memory_fault(sig, info)) {
        uint32_t addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
        // Bit 1 of the x86 page-fault error code is set for a write.
        bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        // A jump to an unmapped address faults on the fetch, so the faulting address equals EIP.
        bool fetch = addr == eip;
        // Where it lies, when that is in the application's memory or just below its stack.
        std::string where = app_address_text(addr);
        // A plain address starts with "0x" and would only repeat the number; the region names
        // start with a letter, so "data+0x40" is added in brackets.
        if (where[0] != '0')
            where = " (" + where + ")";
        else
            where.clear();
        std::fprintf(stderr, "  faulting %s address 0x%08x%s\n",
                     fetch   ? "instruction"
                     : write ? "write"
                             : "read",
                     addr, where.c_str());
    }
    std::fprintf(stderr, "  EIP at %s\n", describe_code_address(eip).c_str());
    if (last_service_return != 0)
        std::fprintf(stderr, "  last service call at %s\n",
                     describe_code_address(call_instruction_before(last_service_return)).c_str());
    else
        std::fputs("  no service call made yet\n", stderr);
    write_stack(reg(uc, REG_RSP));
    write_code_bytes(eip);
}
