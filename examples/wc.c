/* wc [-l] [-w] [-c] FILE...: counts the lines, words and bytes of each file, like wc, and a
 * total line when there are several. The files come by position or as in:FILE. */
#include <trob.h>

enum { opt_in, opt_lines, opt_words, opt_bytes };
static const trob_option options[] = {
    {"in", TROB_FILE, TROB_REPEATABLE, TROB_USAGE_FILE},
    {"-l", TROB_SWITCH, TROB_OPTIONAL, 0},
    {"-w", TROB_SWITCH, TROB_OPTIONAL, 0},
    {"-c", TROB_SWITCH, TROB_OPTIONAL, 0},
};

enum { slot = 4 };
static uint8_t buffer[65536];

struct counts {
    uint32_t lines, words, bytes;
};

static void count_file(struct counts* c) {
    int in_word = 0;
    int32_t n;
    while ((n = trob_read(slot, buffer, sizeof buffer)) > 0) {
        for (int32_t i = 0; i < n; ++i) {
            uint8_t b = buffer[i];
            int space = b == ' ' || (b >= '\t' && b <= '\r');
            c->lines += b == '\n';
            c->words += in_word == 0 && !space;
            in_word = !space;
        }
        c->bytes += (uint32_t)n;
    }
}

/* The counts and the name: file i's as typed, or "total" for i < 0. */
static void show(const struct counts* c, int lines, int words, int bytes, int i) {
    if (lines) trob_printf("%8u", c->lines);
    if (words) trob_printf("%8u", c->words);
    if (bytes) trob_printf("%8u", c->bytes);
    trob_print(" ");
    if (i >= 0)
        trob_opt_print_at(opt_in, i, 1);
    else
        trob_print("total");
    trob_print("\n");
}

int main(void) {
    trob_declare(options, sizeof options / sizeof options[0], opt_in);
    int lines = trob_opt_given(opt_lines), words = trob_opt_given(opt_words),
        bytes = trob_opt_given(opt_bytes);
    if (!lines && !words && !bytes) lines = words = bytes = 1;
    int files = trob_opt_count(opt_in);
    struct counts total = {0, 0, 0};
    for (int i = 0; i < files; ++i) {
        struct counts c = {0, 0, 0};
        trob_opt_open_at(opt_in, i, TROB_READ, slot);
        count_file(&c);
        trob_close(slot);
        show(&c, lines, words, bytes, i);
        total.lines += c.lines;
        total.words += c.words;
        total.bytes += c.bytes;
    }
    if (files > 1) show(&total, lines, words, bytes, -1);
    return 0;
}
