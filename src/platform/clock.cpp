#include "platform/clock.h"

#include <cerrno>
#include <ctime>

#include "platform/termination_signals.h"

void sleep_ms(uint32_t milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) honour_pending_signal();
}

uint32_t time_of_day() { return static_cast<uint32_t>(std::time(nullptr)); }
