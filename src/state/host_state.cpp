/*
 * Defines the shared globals; the reset repeats their initial values, so change both together.
 */
#include "state/host_state.h"

#include <cstdio>

uint32_t host_flags = 0;
int32_t app_argc = 0;
char** app_argv = nullptr;
uint8_t exit_newline = 1;
uint8_t last_char = 0;
uint8_t char_mode = 0;
uint8_t high_bits = 0;

void reset_host_state() {
    host_flags = 0;
    app_argc = 0;
    app_argv = nullptr;
    exit_newline = 1;
    last_char = 0;
    char_mode = 0;
    high_bits = 0;
}

void last_char_rule() {
    // Leaves last_char as it was, so a second call writes another newline.
    if (last_char != 10 && last_char != 0) std::putchar('\n');
}
