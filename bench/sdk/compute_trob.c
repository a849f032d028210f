/* compute ROUNDS under trob. */
#include <trob.h>

#include "compute.h"

int main(void) {
    char text[32];
    /* The text is parsed only when trob_arg returns nonzero; otherwise 100 rounds run. */
    uint32_t rounds = trob_arg(1, text, sizeof text) ? parse_count(text) : 100;
    trob_printf("%08lx\n", (unsigned long)compute(rounds));
    return 0;
}
