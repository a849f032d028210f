/* png FILE: decodes the PNG with png_check and prints what it found (the native build). */
#include <stdio.h>

#include "png_check.h"

static uint8_t file[1 << 20];

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = fopen(argv[1], "rb");
    if (!f) return 2;
    int size = (int)fread(file, 1, sizeof file, f);
    fclose(f);
    struct png_result r = png_check(file, size);
    printf("%d %dx%d %d %08lx %02x%02x%02x %02x%02x%02x\n", r.ok, r.width, r.height, r.channels,
           (unsigned long)r.hash, r.first[0], r.first[1], r.first[2], r.last[0], r.last[1],
           r.last[2]);
    return 0;
}
