#include "platform/clock.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

#include "platform/termination_signals.h"

namespace {

int64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace

void sleep_ms(uint32_t milliseconds) {
    // The termination signals are blocked except inside ppoll, which unblocks them atomically
    // with the wait: one that arrives just before the wait ends it at once instead of being
    // noticed only after the whole time.
    sigset_t blocked = termination_signal_set(), old;
    sigprocmask(SIG_BLOCK, &blocked, &old);
    honour_pending_signal();
    int64_t deadline = monotonic_ns() + int64_t{milliseconds} * 1000000;
    for (int64_t left; (left = deadline - monotonic_ns()) > 0;) {
        timespec t{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
        if (ppoll(nullptr, 0, &t, &old) < 0 && errno == EINTR) honour_pending_signal();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

uint32_t time_of_day() {
    return static_cast<uint32_t>(std::time(nullptr));
}
