/* compute ROUNDS as a static 32-bit Linux executable. */
#include <stdio.h>

#include "compute.h"

int main(int argc, char** argv) {
    uint32_t rounds = argc > 1 ? parse_count(argv[1]) : 100;
    printf("%08lx\n", (unsigned long)compute(rounds));
    return 0;
}
