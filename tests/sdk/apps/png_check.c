/*
 * Decodes a PNG held in memory and reduces it to its dimensions, a hash and its first and last
 * pixels. stb_image is compiled in here with its allocation macros pointed at the arena functions.
 * Nothing is given back or reset, so all decodes in one process share the same 1 MiB.
 */
#include "png_check.h"

#include <stddef.h>

/* stb_image's allocations come from a fixed arena, so that the code needs no C library. */
static uint8_t arena[1 << 20];
static size_t arena_used;

static void* arena_alloc(size_t size) {
    /* Each block has a 16-byte header holding its size, which arena_realloc reads back. A first
       request of 100 bytes returns offset 16 and leaves arena_used at 116; the next header goes to
       128. */
    size_t at = (arena_used + 15) & ~(size_t)15;
    if (at + size + 16 > sizeof arena) return NULL;
    *(size_t*)(arena + at) = size;
    arena_used = at + 16 + size;
    return arena + at + 16;
}
static void* arena_realloc(void* old, size_t size) {
    uint8_t* p = arena_alloc(size);
    if (p && old) {
        size_t old_size = *(size_t*)((uint8_t*)old - 16);
        for (size_t i = 0; i < old_size && i < size; ++i) p[i] = ((uint8_t*)old)[i];
    }
    return p;
}

#define STBI_MALLOC(size) arena_alloc(size)
#define STBI_REALLOC(p, size) arena_realloc(p, size)
#define STBI_FREE(p) ((void)(p))
#define STBI_ASSERT(x) ((void)0)
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_SIMD
#define STBI_NO_THREAD_LOCALS
#define STBI_ONLY_PNG
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

struct png_result png_check(const uint8_t* file, int size) {
    struct png_result r = {0, 0, 0, 0, 2166136261u, {0}, {0}};
    uint8_t* pixels = stbi_load_from_memory(file, size, &r.width, &r.height, &r.channels, 0);
    if (!pixels) return r;
    r.ok = 1;
    size_t count = (size_t)r.width * (size_t)r.height * (size_t)r.channels;
    for (size_t i = 0; i < count; ++i) r.hash = (r.hash ^ pixels[i]) * 16777619u;
    for (int c = 0; c < r.channels && c < 4; ++c) {
        r.first[c] = pixels[c];
        /* The last pixel starts one pixel before the end: with 2x1 RGB, count is 6 and it begins
           at index 3. */
        r.last[c] = pixels[count - (size_t)r.channels + (size_t)c];
    }
    return r;
}
