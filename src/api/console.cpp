// Console control (service group sub-function 12): sub-operations read until a 0.
#include <cstdio>

#include "api/services.h"
#include "platform/process_end.h"
#include "platform/terminal_output.h"

namespace {

// The application's colour numbers: bit 3 means dark, where the console's means bright.
constexpr uint8_t colour_map[16] = {0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2, 3, 4, 5, 6, 7};

constexpr int32_t max_columns = 80;
constexpr int32_t max_rows = 25;

void locate(api_reader& r) {
    auto x = static_cast<int16_t>(getnum_api(r, 0));
    auto y = static_cast<int16_t>(getnum_api(r, 0));
    // A position before the top left corner is refused by the console: nothing happens.
    if (x >= 0 && y >= 0) console_locate(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

void colour(api_reader& r) {
    int32_t f = getnum_api(r, 0);
    int32_t b = getnum_api(r, 0);
    if (f >= 0 && f < 16 && b >= 0 && b < 16) console_colour(colour_map[f], colour_map[b]);
}

void consctrl1(api_reader& r) {
    int32_t w = getnum_api(r, 0);
    int32_t h = getnum_api(r, 0);
    if (w > max_columns && h > max_rows) fatal("consctrl1: console size over (%d,%d)\n", w, h);
}

}  // namespace

void console_control(api_reader& r) {
    for (int32_t op; (op = getnum_api(r, 0)) != 0;) {
        switch (op) {
            case 1:
                locate(r);
                break;
            case 2:
                colour(r);
                break;
            case 3:
                console_clear();
                break;
            case 4:
                consctrl1(r);
                break;
            default:
                break;
        }
    }
    std::fflush(stdout);
}
