// Sleeping and the time of day.
#pragma once
#include <cstdint>

// Sleeps the whole time, resuming after signals (a termination signal ends the process).
void sleep_ms(uint32_t milliseconds);

// Seconds since 1970-01-01 00:00 UTC, low 32 bits.
uint32_t time_of_day();
