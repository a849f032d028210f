#include "platform/signal_entry.h"

#include <asm/prctl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#ifndef HWCAP2_FSGSBASE
#define HWCAP2_FSGSBASE (1 << 1)
#endif

extern "C" {
void trob_signal_entry(int, siginfo_t*, void*);
void trob_capture_host_state();
extern uint8_t trob_have_fsgsbase;
extern uint64_t trob_host_fs_base;
signal_handler trob_signal_handlers[NSIG];
}

bool install_signal_handler(int sig, signal_handler handler, int extra_flags) {
    if (sig <= 0 || sig >= NSIG) return false;
    trob_signal_handlers[sig] = handler;
    struct sigaction sa {};
    sa.sa_sigaction = trob_signal_entry;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | extra_flags;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0;
}

void capture_host_state() {
    trob_capture_host_state();
    // The kernel allows RDFSBASE and WRFSBASE in user space when it says so here (Linux 5.9 and
    // later on CPUs that have them); otherwise FS is restored with arch_prctl.
    trob_have_fsgsbase = (getauxval(AT_HWCAP2) & HWCAP2_FSGSBASE) ? 1 : 0;
    unsigned long base = 0;
    syscall(SYS_arch_prctl, ARCH_GET_FS, &base);
    trob_host_fs_base = base;
}
