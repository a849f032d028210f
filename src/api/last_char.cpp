/*
 * Closes a line that printed text left unfinished.
 */
#include "api/last_char.h"

#include <cstdio>

uint8_t last_char = 0;

void last_char_rule() {
    // 0 also covers the start, before any printing.
    if (last_char != 10 && last_char != 0) std::putchar('\n');
}
