/* Decodes a PNG with stb_image (Debian's libstb-dev) and sums up the pixels: the same source
 * is built as a trob application and as a native program, whose results must agree. */
#ifndef PNG_CHECK_H
#define PNG_CHECK_H
#include <stdint.h>

struct png_result {
    int ok, width, height, channels;
    uint32_t hash; /* FNV-1a over the decoded pixels */
    uint8_t first[4], last[4];
};
struct png_result png_check(const uint8_t* file, int size);
#endif
