/* Uses every service of trob.h once or more and prints what it got, for the SDK's end-to-end
 * test: services in:FILE [out:FILE] [n:EXPR] [-v] [tag:TEXT]...
 * The process ends with the status n (default 42). */
#include <stdlib.h>
#include <string.h>
#include <trob.h>

enum { opt_in, opt_out, opt_n, opt_v, opt_tag };
static const trob_option options[] = {
    {"in", TROB_FILE, TROB_REQUIRED, TROB_USAGE_NAME "put-" TROB_USAGE_FILE},
    {"out", TROB_FILE, TROB_OPTIONAL | TROB_BREAK, TROB_USAGE_NAME "put-" TROB_USAGE_FILE},
    {"n", TROB_INT, TROB_OPTIONAL, "status"},
    {"-v", TROB_SWITCH, TROB_OPTIONAL, 0},
    {"tag", TROB_STRING, TROB_OPTIONAL | TROB_REPEATABLE, "text"},
};

static uint8_t contents[65536];                                           /* .bss */
static int32_t initialised = 1234567;                                     /* .data */
static const char* const pointer_to_text = "a pointer in the data image"; /* a data fixup */

int main(void) {
    char text[256];
    trob_declare(options, 5, opt_in);

    /* Option queries. */
    int32_t n = 42;
    int given = trob_opt_int(opt_n, &n);
    trob_printf("n: given %d value %ld\n", given, (long)n);
    trob_printf("-v: %d\n", trob_opt_given(opt_v));
    int tags = trob_opt_count(opt_tag);
    for (int i = 0; i <= tags; ++i) {
        int present = trob_opt_text_at(opt_tag, i, text, sizeof text);
        trob_printf("tag %d: %s\n", i, present ? text : "(none)");
    }
    if (tags > 0) {
        trob_print("tag as typed: ");
        trob_opt_print_at(opt_tag, 0, 0);
        trob_print(", value: ");
        trob_opt_print_at(opt_tag, 0, 1);
        trob_print("\n");
    }
    /* Queries that do not fit the option's type are refused before any call. */
    int32_t unused = 0;
    trob_printf("wrong types: %d %d %d; given: %d %d %d\n", trob_opt_int(opt_tag, &unused),
                trob_opt_open(opt_n, TROB_READ, 4), trob_opt_text(opt_v, text, sizeof text),
                trob_opt_given(opt_in), trob_opt_given_at(opt_tag, 1),
                trob_opt_given_at(opt_tag, 9));
    trob_print("in: ");
    trob_opt_print_at(opt_in, 0, 1);
    trob_print("\n");
    trob_cmdline(text, sizeof text);
    trob_printf("command line: %s\n", text);

    /* Files through slots. */
    trob_opt_open(opt_in, TROB_READ, 4);
    int32_t size = trob_read(4, contents, sizeof contents);
    trob_close(4);
    trob_printf("read %ld bytes, then %ld from the closed slot\n", (long)size,
                (long)trob_read(4, contents, 1));
    trob_opt_open(opt_in, TROB_READ, 63);
    trob_printf("read all: %ld\n", (long)trob_read_all(63, contents, sizeof contents));
    trob_close(63);
    if (trob_opt_open(opt_out, TROB_WRITE, 5)) {
        trob_write_all(5, contents, (uint32_t)size);
        trob_printf("wrote %ld more\n", (long)trob_write(5, "!", 1));
        trob_close(5);
    }

    /* Packing services on the bytes as stored (the test runs the host with -noadc). */
    int32_t unpacked = trob_unpacked_size(contents);
    trob_printf("unpacked size: %ld\n", (long)unpacked);
    if (unpacked > 0) {
        char* out = trob_alloc((uint32_t)unpacked + 1);
        int32_t r = trob_unpack(contents, (uint32_t)size, out);
        out[unpacked] = 0;
        trob_printf("unpack: %ld \"%s\"\n", (long)r, out);
        trob_printf("damaged: %ld\n", (long)trob_unpack(contents, 20, out));
    }
    uint8_t code[] = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
    int32_t encoded = trob_rjc_encode(code, sizeof code, 0, 0, 0x100);
    trob_printf("filter: %ld %02x%02x, ", (long)encoded, code[2], code[3]);
    int32_t decoded = trob_rjc_decode(code, sizeof code, 0, 0, 0x100);
    trob_printf("back %ld %02x%02x\n", (long)decoded, code[2], code[3]);

    /* Console (no effect on a pipe), keys from standard input, time, sleep, memory. */
    trob_console_size(80, 25);
    trob_locate(2, 3);
    trob_color(TROB_WHITE, TROB_BLUE);
    trob_clear();
    int first = trob_key();
    int second = trob_wait_key();
    trob_printf("keys: %c %c %d\n", first, second, trob_key());
    uint32_t t0 = trob_time();
    trob_sleep_ms(30);
    trob_sleep(0);
    uint32_t t1 = trob_time();
    trob_printf("time: %s\n", t0 > 1700000000u && t1 - t0 <= 2 ? "plausible" : "wrong");
    uint32_t* block = trob_alloc(1 << 20);
    block[(1 << 18) - 1] = 7;
    trob_printf("alloc: %s\n", ((uintptr_t)block & 15) == 0 ? "aligned" : "unaligned");

    /* The images: .bss cleared, .data and its fixups in place, 64-bit arithmetic (libgcc). */
    uint32_t nonzero = 0;
    for (uint32_t i = (uint32_t)size; i < sizeof contents; ++i) nonzero += contents[i] != 0;
    uint64_t big = (uint64_t)initialised * 1000003u;
    trob_printf("images: %lu %ld \"%s\" %llu %llu\n", (unsigned long)nonzero, (long)initialised,
                pointer_to_text, (unsigned long long)(big / 977u),
                (unsigned long long)(big % 977u));
    /* The start-up's memory routines (the compiler calls them: -ffreestanding). */
    char bytes[16];
    memset(bytes, 0, sizeof bytes);
    memcpy(bytes, "0123456789", 10);
    memmove(bytes + 2, bytes, 8); /* overlapping, copied backwards */
    trob_printf("memory: %s", bytes);
    memmove(bytes, bytes + 3, 5); /* overlapping, copied forwards */
    trob_printf(" %s %d %d %d %d\n", bytes, (int)strlen(bytes), abs(-5), memcmp("ab", "ac", 2) < 0,
                memcmp("ab", "ab", 2));
    trob_printf("formats: %x %08X %5.2f %s|%-4d|%c\n", 0xbeefu, 0x1234u, 3.14159, "str", 7, 'z');
    return (int)n;
}
