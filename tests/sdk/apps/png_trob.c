/* png FILE: decodes the PNG with png_check and prints what it found (the trob build). */
#include <trob.h>

#include "png_check.h"

static uint8_t file[1 << 20];

int main(void) {
    char name[1024];
    if (!trob_arg(1, name, sizeof name)) return 2;
    trob_open(name, TROB_READ, 4);
    int32_t size = trob_read(4, file, sizeof file);
    trob_close(4);
    struct png_result r = png_check(file, size);
    trob_printf("%d %dx%d %d %08lx %02x%02x%02x %02x%02x%02x\n", r.ok, r.width, r.height,
                r.channels, (unsigned long)r.hash, r.first[0], r.first[1], r.first[2], r.last[0],
                r.last[1], r.last[2]);
    return 0;
}
