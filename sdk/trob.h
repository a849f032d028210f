/* trob.h: the services of the trob host for applications written in C (GCC or Clang, -m32).
 *
 * Every wrapper is a call of the host's service entry followed by a fixed parameter stream
 * (trob_streams.h) that names the registers holding the values, so a call costs a few register
 * moves and nothing is encoded at run time. Build with the SDK's start-up file and linker
 * script (trob_add_app in CMake does this); see docs/writing-apps.md. */
#ifndef TROB_H
#define TROB_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "trob_streams.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Set by the start-up: the launch block the host passed in ESI, and its first word, the
 * address of the service entry. */
extern uint32_t* __trob_launch_block;
extern void* __trob_entry;

#define TROB__CALL(stream) "call *__trob_entry\n\t" stream
#define TROB__CLOBBERS "memory", "cc"

/* ---- Ending and printing ------------------------------------------------------------- */

/* Ends the process with `status`. Unless the application was linked with --no-exit-newline,
 * an unfinished output line is ended first. */
__attribute__((noreturn)) static inline void trob_exit(int status) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_EXIT) : : "a"(status), "D"(0) : TROB__CLOBBERS);
    __builtin_unreachable();
}

/* Prints `length` bytes of 7-bit text. The host's print service passes characters 32 to 127,
 * newline and the other control characters below 16 as they are, prints the values 16 to 31
 * as the hexadecimal digits 0 to F, and uses bit 7 of every seven bytes to form an extra
 * character: binary data and 8-bit text belong in a file, not on this path. */
static inline void trob_print_n(const void* text, uint32_t length) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_PRINT)
                     :
                     : "a"(text), "c"(length), "D"(0)
                     : TROB__CLOBBERS);
}

/* Prints a 0-terminated text (see trob_print_n for the characters). */
static inline void trob_print(const char* text) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_PRINT_TEXT) : : "a"(text), "D"(0) : TROB__CLOBBERS);
}

/* ---- Command line ---------------------------------------------------------------------- */

/* Option types and flags of a declaration. */
enum {
    TROB_FILE = 0,   /* name:PATH or by position; opened into a file slot by trob_opt_open */
    TROB_INT = 1,    /* name:EXPRESSION (4k, 0x100, 3*(4+1), ...) */
    TROB_SWITCH = 2, /* the bare name (or name:anything) */
    TROB_STRING = 3, /* name:TEXT or by position */
    TROB_ARGS = 254, /* the program name and the plain arguments, by occurrence */
    TROB_LINE = 255  /* the whole command-line text */
};
enum {
    TROB_REQUIRED = 0,
    TROB_OPTIONAL = 1,   /* may be missing */
    TROB_REPEATABLE = 2, /* may be given several times; query it with the _at functions */
    TROB_BREAK = 0x100   /* the usage line breaks after this option */
};
/* In a usage text, TROB_USAGE_NAME shows the option's name and TROB_USAGE_FILE the word
 * "file": "\1put-\2" reads "input-file" for an option named "in". */
#define TROB_USAGE_NAME "\1"
#define TROB_USAGE_FILE "\2"

typedef struct trob_option {
    const char* name;  /* at most 31 characters */
    int type;          /* TROB_FILE ... TROB_LINE */
    int flags;         /* TROB_OPTIONAL, TROB_REPEATABLE, TROB_BREAK */
    const char* usage; /* shown after the name in the usage line, at most 62 characters */
} trob_option;

/* The declared options, kept for the queries; 0 until trob_declare. */
extern const trob_option* __trob_options;
extern int __trob_option_count;

/* Writes one declaration value: a lone nibble for 0 to 5, otherwise the prefixed 32-bit form,
 * which no big-number shorthand changes. Raw bytes start at a whole byte; a nibble that a raw
 * run skips is filled by the next value, as the host reads it. */
typedef struct trob__decl_writer {
    uint8_t* bytes;
    uint32_t nibbles; /* written so far, counting the skipped one */
    int32_t hole;     /* nibble position skipped by a raw run, or -1 */
} trob__decl_writer;

static inline void trob__decl_nibble(trob__decl_writer* w, uint32_t v) {
    uint32_t at = w->hole >= 0 ? (uint32_t)w->hole : w->nibbles++;
    w->hole = -1;
    if (at & 1)
        w->bytes[at >> 1] |= (uint8_t)(v & 15);
    else
        w->bytes[at >> 1] = (uint8_t)(v << 4);
}
static inline void trob__decl_value(trob__decl_writer* w, uint32_t v) {
    int i;
    if (v <= 5) {
        trob__decl_nibble(w, v);
        return;
    }
    trob__decl_nibble(w, 7);
    trob__decl_nibble(w, 4);
    for (i = 28; i >= 0; i -= 4) trob__decl_nibble(w, v >> i);
}
static inline void trob__decl_raw(trob__decl_writer* w, const char* text, uint32_t length) {
    uint32_t i;
    if (w->hole >= 0) { /* a pending hole stays the next nibble read */
    } else if (w->nibbles & 1) {
        w->hole = (int32_t)w->nibbles++;
        w->bytes[w->hole >> 1] &= 0xF0;
    }
    for (i = 0; i < length; ++i) {
        w->bytes[w->nibbles >> 1] = (uint8_t)text[i];
        w->nibbles += 2;
    }
}
static inline uint32_t trob__strlen(const char* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

/* Declares the application's options and matches the command line against them; a missing
 * required option, or -usage, ends the process with the usage line. `first_positional` is the
 * index of the first option that takes plain arguments by position, or -1 for none. Call it
 * once, before any query. */
static inline void trob_declare(const trob_option* options, int count, int first_positional) {
    uint8_t stream[64 * 128 + 32];
    trob__decl_writer w = {stream, 0, -1};
    int i;
    if (count > 64) count = 64;
    trob__decl_value(&w, 6); /* function 6, then the nibble 5: a declaration */
    trob__decl_nibble(&w, 5);
    if (first_positional < 0)
        trob__decl_nibble(&w, 5);
    else
        trob__decl_value(&w, (uint32_t)first_positional);
    for (i = 0; i < count; ++i) {
        const trob_option* o = &options[i];
        uint32_t name_length = trob__strlen(o->name), usage_length = 0;
        if (name_length == 0) name_length = 1; /* an empty name still takes one byte, its 0 */
        if (name_length > 31) name_length = 31;
        if (o->usage) usage_length = trob__strlen(o->usage);
        if (usage_length > 62) usage_length = 62;
        trob__decl_value(&w, (uint32_t)o->flags & 3);
        trob__decl_value(&w, name_length - 1);
        trob__decl_raw(&w, o->name, name_length);
        trob__decl_value(&w, (uint32_t)o->type & 255);
        trob__decl_value(&w, usage_length);
        trob__decl_raw(&w, o->usage ? o->usage : "", usage_length);
        if (o->flags & TROB_BREAK) trob__decl_value(&w, 7);
    }
    trob__decl_value(&w, 4);
    __trob_options = options;
    __trob_option_count = count;
    /* The stream is in memory (EDI): the application resumes right after the call. */
    __asm__ volatile("call *__trob_entry" : : "D"(stream) : TROB__CLOBBERS);
}

/* The type and flags of option x: the declared ones, or those of the legacy set that the host
 * provides when nothing was declared (0: the whole line; 1: the program name and arguments). */
static inline int trob__opt_flags(int x, int* type) {
    if (__trob_options) {
        if (x < 0 || x >= __trob_option_count) {
            *type = -1;
            return 0;
        }
        *type = __trob_options[x].type;
        return __trob_options[x].flags & 3;
    }
    *type = x == 0 ? TROB_LINE : x == 1 ? TROB_ARGS : -1;
    return x == 1 ? TROB_OPTIONAL | TROB_REPEATABLE : 0;
}

/* Prints the usage line and ends the process with status 1. */
__attribute__((noreturn)) static inline void trob_usage(void) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_USAGE) : : "D"(0) : TROB__CLOBBERS);
    __builtin_unreachable();
}

/* How many arguments option x received (for TROB_ARGS: 1 + the plain arguments). */
static inline int trob_opt_count(int x) {
    int n;
    __asm__ volatile(TROB__CALL(TROB_STREAM_OPT_COUNT) : "=a"(n) : "c"(x), "D"(0) : TROB__CLOBBERS);
    return n;
}

/* One query call: option x in ECX (presence back in ECX), occurrence n in ESI, and the
 * operands `outs` and `ins` of the type, each a parenthesised list starting with a comma. */
#define TROB__UNPAREN(...) __VA_ARGS__
#define TROB__QUERY_CALL(stream, present, x, n, outs, ins)     \
    __asm__ volatile(TROB__CALL(stream)                        \
                     : "=c"(present)TROB__UNPAREN outs         \
                     : "0"(x), "S"(n)TROB__UNPAREN ins, "D"(0) \
                     : TROB__CLOBBERS)
/* The query of an option declared with `flags`: the stream BASE_AT for repeatable options,
 * BASE for optional ones, BASE_REQ for required ones, which have no presence register. */
#define TROB__QUERY(base, flags, present, x, n, outs, ins)                        \
    do {                                                                          \
        if ((flags)&TROB_REPEATABLE)                                              \
            TROB__QUERY_CALL(TROB_STREAM_##base##_AT, present, x, n, outs, ins);  \
        else if (flags)                                                           \
            TROB__QUERY_CALL(TROB_STREAM_##base, present, x, n, outs, ins);       \
        else {                                                                    \
            TROB__QUERY_CALL(TROB_STREAM_##base##_REQ, present, x, n, outs, ins); \
            present = 1;                                                          \
        }                                                                         \
    } while (0)

/* Whether occurrence n (0 the first) of option x was given: the presence query of a switch,
 * the count of the others (whose presence comes with their value). */
static inline int trob_opt_given_at(int x, int n) {
    int type, flags = trob__opt_flags(x, &type), present;
    if (type != TROB_SWITCH) return trob_opt_count(x) > n;
    TROB__QUERY(OPT_SWITCH, flags, present, x, n, (), ());
    return present;
}
static inline int trob_opt_given(int x) {
    return trob_opt_given_at(x, 0);
}

/* The value of integer option x (occurrence n): returns 1 and stores it in *value when given,
 * returns 0 and leaves *value alone when not, and -1 when x is not an integer option. */
static inline int trob_opt_int_at(int x, int n, int32_t* value) {
    int type, flags = trob__opt_flags(x, &type), present;
    int32_t v = *value;
    if (type >= 0 && type != TROB_INT) return -1;
    TROB__QUERY(OPT_INT, flags, present, x, n, (, "+a"(v)), ());
    if (present) *value = v;
    return present;
}
static inline int trob_opt_int(int x, int32_t* value) {
    return trob_opt_int_at(x, 0, value);
}

/* The text of option x (occurrence n) with a terminating 0, into `buffer` of `size` bytes:
 * returns 1 when given, 0 (buffer untouched) when not, and -1 for the types that the host
 * gives no text of (TROB_FILE, TROB_INT, TROB_SWITCH: print those with trob_opt_print_at). A
 * text that does not fit ends the process with a message. For TROB_ARGS, occurrence 0 is the
 * program name and n the n-th plain argument; TROB_LINE gives the whole command-line text. */
static inline int trob_opt_text_at(int x, int n, char* buffer, uint32_t size) {
    int type, flags = trob__opt_flags(x, &type), present;
    if (type == TROB_FILE || type == TROB_INT || type == TROB_SWITCH) return -1;
    if (type == TROB_LINE && (flags & TROB_REPEATABLE)) {
        /* Occurrence, but no presence register. */
        TROB__QUERY_CALL(TROB_STREAM_OPT_LINE_AT, present, x, n, (), (, "d"(size), "a"(buffer)));
        return 1;
    }
    if (type == TROB_LINE) flags = 0;
    if (type == TROB_ARGS) flags |= TROB_OPTIONAL; /* always has a presence register */
    TROB__QUERY(OPT_TEXT, flags, present, x, n, (), (, "d"(size), "a"(buffer)));
    return present;
}
static inline int trob_opt_text(int x, char* buffer, uint32_t size) {
    return trob_opt_text_at(x, 0, buffer, size);
}

/* Opens the file that option x (occurrence n) names into `slot` (4 to 63), for reading
 * (TROB_READ) or writing (TROB_WRITE): returns 1, or 0 when the option was not given, or -1
 * when x is not a file option. A file that does not open ends the process with a message. */
enum { TROB_READ = 0, TROB_WRITE = 3 };
static inline int trob_opt_open_at(int x, int n, int mode, int slot) {
    int type, flags = trob__opt_flags(x, &type), present;
    if (type >= 0 && type != TROB_FILE) return -1;
    TROB__QUERY(OPT_FILE, flags, present, x, n, (), (, "d"(mode), "b"(slot)));
    return present;
}
static inline int trob_opt_open(int x, int mode, int slot) {
    return trob_opt_open_at(x, 0, mode, slot);
}

/* Prints option x's argument as typed (name:value), or only its value. */
static inline void trob_opt_print_at(int x, int n, int value_only) {
    int type, flags = trob__opt_flags(x, &type);
    (void)type;
    if (flags & TROB_REPEATABLE) {
        if (value_only)
            __asm__ volatile(TROB__CALL(TROB_STREAM_OPT_PRINT_VALUE_AT)
                             :
                             : "c"(x), "S"(n), "D"(0)
                             : TROB__CLOBBERS);
        else
            __asm__ volatile(TROB__CALL(TROB_STREAM_OPT_PRINT_ARG_AT)
                             :
                             : "c"(x), "S"(n), "D"(0)
                             : TROB__CLOBBERS);
    } else if (value_only) {
        __asm__ volatile(TROB__CALL(TROB_STREAM_OPT_PRINT_VALUE)
                         :
                         : "c"(x), "D"(0)
                         : TROB__CLOBBERS);
    } else {
        __asm__ volatile(TROB__CALL(TROB_STREAM_OPT_PRINT_ARG) : : "c"(x), "D"(0) : TROB__CLOBBERS);
    }
}

/* Without a declaration: the program name (0) and the plain arguments (1 ...). */
static inline int trob_argc(void) {
    return trob_opt_count(1);
}
static inline int trob_arg(int n, char* buffer, uint32_t size) {
    return trob_opt_text_at(1, n, buffer, size);
}

/* The command-line text (program name and the arguments that are not name:value forms), with
 * a terminating 0. A text that does not fit ends the process with a message. */
static inline void trob_cmdline(char* buffer, uint32_t size) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_CMDLINE)
                     :
                     : "a"(buffer), "c"(size), "D"(0)
                     : TROB__CLOBBERS);
}

/* ---- Files ----------------------------------------------------------------------------- */

/* Opens `name` into `slot` (4 to 63) for reading (TROB_READ) or writing (TROB_WRITE, created
 * or truncated). A file that does not open ends the process with a message. Packed data files
 * opened for reading read as their unpacked content, unless the host runs with -noadc. */
static inline void trob_open(const char* name, int mode, int slot) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_OPEN)
                     :
                     : "a"(name), "c"(mode == TROB_WRITE ? 24 : 0), "d"(slot), "D"(0)
                     : TROB__CLOBBERS);
}
static inline void trob_close(int slot) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_CLOSE) : : "a"(slot), "D"(0) : TROB__CLOBBERS);
}
/* One transfer through a slot: the count comes back in EAX. */
#define TROB__TRANSFER(stream, slot, buffer, length)                   \
    ({                                                                 \
        int32_t trob__n;                                               \
        __asm__ volatile(TROB__CALL(stream)                            \
                         : "=a"(trob__n)                               \
                         : "0"(buffer), "c"(slot), "d"(length), "D"(0) \
                         : TROB__CLOBBERS);                            \
        trob__n;                                                       \
    })
/* Reads up to `length` bytes: returns the count, 0 at the end, -1 when the slot is not open. */
static inline int32_t trob_read(int slot, void* buffer, uint32_t length) {
    return TROB__TRANSFER(TROB_STREAM_READ, slot, buffer, length);
}
/* Reads a whole file that must be shorter than `length`: a file that fills the buffer ends the
 * process with "File read buffer full". Returns the count. */
static inline int32_t trob_read_all(int slot, void* buffer, uint32_t length) {
    return TROB__TRANSFER(TROB_STREAM_READ_ALL, slot, buffer, length);
}
/* Writes `length` bytes: returns the count written, -1 when the slot is not open. */
static inline int32_t trob_write(int slot, const void* buffer, uint32_t length) {
    return TROB__TRANSFER(TROB_STREAM_WRITE, slot, buffer, length);
}
/* Writes `length` bytes; a short write ends the process with "File write error". */
static inline void trob_write_all(int slot, const void* buffer, uint32_t length) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_WRITE_ALL)
                     :
                     : "a"(buffer), "c"(slot), "d"(length), "D"(0)
                     : TROB__CLOBBERS);
}

/* ---- Console, keys, time, memory -------------------------------------------------------- */

enum {
    TROB_BLACK = 0,
    TROB_BRIGHT_BLUE,
    TROB_BRIGHT_GREEN,
    TROB_BRIGHT_CYAN,
    TROB_BRIGHT_RED,
    TROB_BRIGHT_MAGENTA,
    TROB_YELLOW,
    TROB_WHITE,
    TROB_DARK_GREY,
    TROB_BLUE,
    TROB_GREEN,
    TROB_CYAN,
    TROB_RED,
    TROB_MAGENTA,
    TROB_BROWN,
    TROB_LIGHT_GREY
};
static inline void trob_locate(int column, int row) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_LOCATE)
                     :
                     : "a"(column), "c"(row), "D"(0)
                     : TROB__CLOBBERS);
}
/* Colours 0 to 15 (TROB_BLACK ...); a value outside them leaves the colours as they are. */
static inline void trob_color(int foreground, int background) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_COLOR)
                     :
                     : "a"(foreground), "c"(background), "D"(0)
                     : TROB__CLOBBERS);
}
/* Clears the console in the current colours and puts the cursor top left. */
static inline void trob_clear(void) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_CLEAR) : : "D"(0) : TROB__CLOBBERS);
}
/* Ends the process with a message when asking for more than 80 columns and 25 rows. */
static inline void trob_console_size(int columns, int rows) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_CONSOLE_SIZE)
                     :
                     : "a"(columns), "c"(rows), "D"(0)
                     : TROB__CLOBBERS);
}
/* A waiting key (32 to 126, 13 Enter, 9 Tab, 8 Backspace), 0 when none or another key. */
static inline int trob_key(void) {
    int k;
    __asm__ volatile(TROB__CALL(TROB_STREAM_KEY) : "=a"(k) : "D"(0) : TROB__CLOBBERS);
    return k;
}
/* Waits for one of the keys trob_key reports. */
static inline int trob_wait_key(void) {
    int k;
    __asm__ volatile(TROB__CALL(TROB_STREAM_WAIT_KEY) : "=a"(k) : "D"(0) : TROB__CLOBBERS);
    return k;
}
static inline void trob_sleep(uint32_t seconds) {
    __asm__ volatile(TROB__CALL(TROB_STREAM_SLEEP) : : "a"(seconds), "D"(0) : TROB__CLOBBERS);
}
/* Sleeps `ms` milliseconds: the host counts in 1024ths of a second and rounds up to whole
 * milliseconds, and floor(ms * 1024 / 1000) of them come out at exactly `ms`. */
static inline void trob_sleep_ms(uint32_t ms) {
    while (ms > 4000000) {
        trob_sleep(4000);
        ms -= 4000000;
    }
    uint32_t v = (ms / 125) * 128 + (ms % 125) * 128 / 125;
    __asm__ volatile(TROB__CALL(TROB_STREAM_SLEEP_1024) : : "a"(v), "D"(0) : TROB__CLOBBERS);
}
/* Seconds since 1970-01-01 00:00 UTC, the low 32 bits. */
static inline uint32_t trob_time(void) {
    uint32_t t;
    __asm__ volatile(TROB__CALL(TROB_STREAM_TIME) : "=a"(t) : "D"(0) : TROB__CLOBBERS);
    return t;
}
/* `size` bytes that live until the process ends; running out ends the process. */
static inline void* trob_alloc(uint32_t size) {
    void* p;
    __asm__ volatile(TROB__CALL(TROB_STREAM_ALLOC) : "=a"(p) : "0"(size), "D"(0) : TROB__CLOBBERS);
    return p;
}

/* ---- Packed data and the relative-jump filter ------------------------------------------- */

/* The unpacked size of packed data at `data`, or -1 when it does not begin with a packed
 * header. */
static inline int32_t trob_unpacked_size(const void* data) {
    int32_t n;
    __asm__ volatile(TROB__CALL(TROB_STREAM_UNPACKED_SIZE)
                     : "=a"(n)
                     : "0"(data), "D"(0)
                     : TROB__CLOBBERS);
    return n;
}
/* Unpacks `size` bytes of packed data into `out`, which holds trob_unpacked_size bytes:
 * returns 0, or -1 when the data is damaged. */
static inline int32_t trob_unpack(const void* data, uint32_t size, void* out) {
    int32_t r;
    __asm__ volatile(TROB__CALL(TROB_STREAM_UNPACK)
                     : "=a"(r)
                     : "0"(out), "c"(size), "d"(data), "D"(0)
                     : TROB__CLOBBERS);
    return r;
}
/* The relative-jump filter over `length` bytes of x86 code at `code`: encoding turns the
 * displacements of calls and jumps whose targets lie in [window, window + window_length) into
 * absolute targets, decoding turns them back; `offset` is the address of the first byte
 * relative to `window`. Returns the number of operands rewritten. */
#define TROB__RJC(stream, code, length, window, offset, window_length)                           \
    ({                                                                                           \
        int32_t trob__n;                                                                         \
        __asm__ volatile(TROB__CALL(stream)                                                      \
                         : "=a"(trob__n)                                                         \
                         : "0"(code), "c"(length), "d"(window), "b"(offset), "S"(window_length), \
                           "D"(0)                                                                \
                         : TROB__CLOBBERS);                                                      \
        trob__n;                                                                                 \
    })
static inline int32_t trob_rjc_encode(void* code, uint32_t length, int32_t window, int32_t offset,
                                      int32_t window_length) {
    return TROB__RJC(TROB_STREAM_RJC_ENCODE, code, length, window, offset, window_length);
}
static inline int32_t trob_rjc_decode(void* code, uint32_t length, int32_t window, int32_t offset,
                                      int32_t window_length) {
    return TROB__RJC(TROB_STREAM_RJC_DECODE, code, length, window, offset, window_length);
}

/* ---- Formatting ------------------------------------------------------------------------ */

/* trob_snprintf, trob_vsnprintf, trob_sprintf and trob_vsprintf come from stb_sprintf, a
 * freestanding formatter (Debian's libstb-dev): %d %u %x %s %c %p %f %e %g, with l, ll, z, j,
 * t sizes, widths and precisions, and %b for binary. */
#define STB_SPRINTF_DECORATE(name) trob_##name
#define STB_SPRINTF_STATIC
#define STB_SPRINTF_IMPLEMENTATION
#include <stb/stb_sprintf.h>

static inline char* trob__print_chunk(const char* text, void* user, int length) {
    trob_print_n(text, (uint32_t)length);
    return (char*)user;
}

/* Formats and prints; returns the number of characters. */
static inline int trob_vprintf(const char* format, va_list args) {
    char chunk[STB_SPRINTF_MIN];
    return trob_vsprintfcb(trob__print_chunk, chunk, chunk, format, args);
}
__attribute__((format(printf, 1, 2))) static inline int trob_printf(const char* format, ...) {
    va_list args;
    int n;
    va_start(args, format);
    n = trob_vprintf(format, args);
    va_end(args);
    return n;
}

#ifdef __cplusplus
}
#endif
#endif
