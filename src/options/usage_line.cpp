// The usage line: the program name, then every option with its name, its usage text, brackets
// for what may be left out or given by position, and "..." for what may be repeated.
#include <cstdio>

#include "options/option_table.h"
#include "platform/process_end.h"

void print_usage_line() {
    const option_table& t = opt_table;
    std::printf("usage>%s", t.program_name);
    // The set built by option_table_init leaves entry 0 unnamed, so there are no named options to
    // list.
    if (t.entries[0].name[0] == 0) {
        std::puts("   - legacy-mode -");
        return;
    }
    bool positional = false;
    for (int32_t i = 0; i < t.option_count; ++i) {
        // With no_positional the index is never reached, and names are shown without brackets of
        // their own.
        if (i == t.first_positional) positional = true;
        std::putchar(' ');
        bool line_break = func06_putusage_sub(i, positional, false);
        if (t.entries[i].flags & repeatable) {
            // The repeat is shown as a second, bracketed copy: a required "in" taken by name gives
            // in:input-file [in:input-file]...
            std::putchar(' ');
            func06_putusage_sub(i, positional, true);
            std::fputs("...", stdout);
            // assign_positions never moves past a repeatable entry, so later options must be
            // named.
            positional = false;
        }
        if (line_break) std::fputs("\n        ", stdout);
    }
    std::putchar('\n');
}

bool func06_putusage_sub(int32_t index, bool positional, bool bracketed) {
    const option_entry& e = opt_table.entries[index];
    bool outer = (e.flags & optional) || bracketed;
    bool named = e.type != type_switch;
    if (outer) std::putchar('[');
    // A value given by position may drop the name and colon: [in:]input-file.
    if (named && positional) std::putchar('[');
    std::fputs(e.name, stdout);
    if (named) {
        std::putchar(':');
        if (positional) std::putchar(']');
    }
    bool line_break = false;
    for (size_t i = 0; i < usage_size && e.usage_text[i]; ++i) {
        uint8_t c = e.usage_text[i];
        if (c == usage_name) {
            std::fputs(e.name, stdout);
        } else if (c == usage_file) {
            std::fputs("file", stdout);
        } else if (c == usage_break) {
            // Only noted here, so that the caller breaks the line after the closing bracket and
            // any repeated copy.
            line_break = true;
        } else if (c >= 32 && c <= 127) {
            std::putchar(c);
        } else {
            std::puts("func06_putusage_sub: error");
            fatal("c=0x%02x\n", static_cast<int32_t>(static_cast<int8_t>(c)));
        }
    }
    if (outer) std::putchar(']');
    return line_break;
}
