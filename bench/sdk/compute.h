/* A compute-bound workload for the SDK benchmark: the same source runs under trob and as a
 * static 32-bit Linux executable. */
#ifndef COMPUTE_H
#define COMPUTE_H
#include <stdint.h>

/* Runs `rounds` rounds of integer matrix products, hashing and a sieve; returns a checksum. */
uint32_t compute(uint32_t rounds);
/* A decimal number at the start of `text`. */
uint32_t parse_count(const char* text);
#endif
