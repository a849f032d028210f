/*
 * Fills two matrices from a fixed seed, then each round multiplies them and hashes a wrapped
 * diagonal of the product and a prime count. Static storage is rewritten per call, so calls must
 * not overlap. Unsigned wraparound keeps checksums repeatable.
 */
#include "compute.h"

enum { size = 48, sieve_size = 1 << 16 };
static uint32_t a[size][size], b[size][size], c[size][size];
static uint8_t composite[sieve_size];

static uint32_t mix(uint32_t h, uint32_t v) {
    h ^= v;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

uint32_t compute(uint32_t rounds) {
    uint32_t seed = 12345, h = 2166136261u;
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j) {
            seed = seed * 1103515245u + 12345u;
            a[i][j] = seed >> 16;
            seed = seed * 1103515245u + 12345u;
            b[i][j] = seed >> 16;
        }
    for (uint32_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < size; ++i)
            for (int j = 0; j < size; ++j) {
                uint32_t sum = 0;
                for (int k = 0; k < size; ++k) sum += a[i][k] * b[k][j];
                c[i][j] = sum;
            }
        for (int i = 0; i < size; ++i) h = mix(h, c[i][(i + r) % size]);
        /* Makes the next product depend on this hash, so rounds cannot be reordered; r = 10
           changes a[10][22]. */
        a[r % size][(r * 7) % size] ^= h;
        for (uint32_t i = 0; i < sieve_size; ++i) composite[i] = 0;
        uint32_t primes = 0;
        for (uint32_t i = 2; i < sieve_size; ++i) {
            if (composite[i]) continue;
            ++primes;
            for (uint32_t j = i * 2; j < sieve_size; j += i) composite[j] = 1;
        }
        h = mix(h, primes + r);
    }
    return h;
}

/* Stops at the first non-digit: "12x" gives 12, no digits give 0, and larger values wrap modulo
   2^32. */
uint32_t parse_count(const char* text) {
    uint32_t n = 0;
    while (*text >= '0' && *text <= '9') n = n * 10 + (uint32_t)(*text++ - '0');
    return n;
}
