#include "platform/termination_signals.h"

#include <signal.h>
#include <ucontext.h>

#include <initializer_list>

#include "platform/process_end.h"

namespace {

constexpr uint16_t app_code_segment = 0x23;
volatile sig_atomic_t pending_signal = 0;

[[noreturn]] void end_by_signal(int sig) {
    finish_process_io();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    end_process(128 + sig);  // not reached: the default action ends the process
}

void on_termination(int sig, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uint16_t cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    // Application code holds no host state: the host's streams are between calls.
    if (cs == app_code_segment) end_by_signal(sig);
    pending_signal = sig;
}

}  // namespace

void install_termination_handlers() {
    struct sigaction sa {};
    sa.sa_sigaction = on_termination;
    // Restarted system calls keep file transfers whole; sleeps and key polls are not restarted
    // and reach their safe point at once.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void honour_pending_signal() {
    if (pending_signal) end_by_signal(pending_signal);
}
