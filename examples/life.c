/* life [gens:N] [delay:MS]: Conway's game of life on a 40 x 20 torus, drawn in colour with the
 * cursor, starting from a glider and a few oscillators. Runs N generations (0, the default:
 * until q is pressed); space pauses and resumes. */
#include <trob.h>

enum { width = 40, height = 20 };
enum { opt_gens, opt_delay };
static const trob_option options[] = {
    {"gens", TROB_INT, TROB_OPTIONAL, "generations"},
    {"delay", TROB_INT, TROB_OPTIONAL, "ms"},
};

static uint8_t grid[2][height][width];

static void set(int g, int x, int y) {
    grid[g][y][x] = 1;
}

static int neighbours(int g, int x, int y) {
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx || dy) n += grid[g][(y + dy + height) % height][(x + dx + width) % width];
    return n;
}

static void draw(int g, int32_t generation) {
    char row[width + 1];
    trob_locate(0, 0);
    trob_color(TROB_YELLOW, TROB_BLUE);
    trob_printf("generation %ld\n", (long)generation);
    trob_color(TROB_BRIGHT_GREEN, TROB_BLACK);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[x] = grid[g][y][x] ? '#' : '.';
        row[width] = '\n';
        trob_print_n(row, width + 1);
    }
}

int main(void) {
    trob_declare(options, 2, -1);
    int32_t generations = 0, delay = 100;
    trob_opt_int(opt_gens, &generations);
    trob_opt_int(opt_delay, &delay);

    /* A glider, a blinker and a toad. */
    set(0, 1, 0), set(0, 2, 1), set(0, 0, 2), set(0, 1, 2), set(0, 2, 2);
    set(0, 20, 5), set(0, 21, 5), set(0, 22, 5);
    set(0, 30, 12), set(0, 31, 12), set(0, 32, 12), set(0, 29, 13), set(0, 30, 13), set(0, 31, 13);

    trob_color(TROB_LIGHT_GREY, TROB_BLACK);
    trob_clear();
    int g = 0, paused = 0;
    for (int32_t generation = 0;; ++generation) {
        draw(g, generation);
        if (generations > 0 && generation == generations) break;
        int key = trob_key();
        if (key == 'q') break;
        if (key == ' ') paused = !paused;
        if (delay > 0) trob_sleep_ms((uint32_t)delay);
        if (paused) {
            --generation;
            continue;
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int n = neighbours(g, x, y);
                grid[!g][y][x] = n == 3 || (n == 2 && grid[g][y][x]);
            }
        g = !g;
    }
    trob_color(TROB_LIGHT_GREY, TROB_BLACK);
    return 0;
}
