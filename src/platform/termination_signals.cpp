#include "platform/termination_signals.h"

#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/process_end.h"
#include "platform/segments.h"
#include "platform/signal_entry.h"

namespace {

constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void raise_default(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}

void on_termination(int sig, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    uint16_t cs = static_cast<uint16_t>(uc->uc_mcontext.gregs[REG_CSGSFS] & 0xFFFF);
    if (sig == SIGPIPE) {
        // A write to a pipe nobody reads: every later write of the service raises it again.
        // The process ends at the service's end, by SIGPIPE, after the slots are flushed.
        if (!pending_signal) pending_signal = sig;
        return;
    }
    if (pending_signal && pending_signal != SIGPIPE) {
        // The host is still in a transfer that blocks (a write to a full pipe, perhaps while
        // ending for the first signal): end now. Only async-signal-safe work is left to do.
        restore_terminal();
        raise_default(sig);
    }
    pending_signal = sig;
    // Application code holds no host state: the host's streams are between calls.
    if (cs == APP_CODE_SELECTOR) end_by_signal(sig);
}

}  // namespace

volatile sig_atomic_t pending_signal = 0;

[[noreturn]] void end_by_signal(int sig) {
    // Standard output may be the pipe whose reader went away: flushing it must fail quietly
    // and leave the slots to be flushed after it.
    signal(SIGPIPE, SIG_IGN);
    finish_process_io();
    raise_default(sig);
}

void install_termination_handlers() {
    // Restarted system calls keep file transfers whole; sleeps wait with the signals unblocked
    // only inside ppoll, and reach their safe point at once. A signal the parent set to be
    // ignored (SIGINT and SIGHUP of background jobs, nohup) stays ignored, as in every
    // well-behaved program.
    auto install = [&](int sig) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        install_signal_handler(sig, on_termination, SA_RESTART);
    };
    for (int sig : termination_signals) install(sig);
    install(SIGPIPE);
}

sigset_t termination_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : termination_signals) sigaddset(&set, sig);
    return set;
}
