#include "options/option_table.h"

#include <cstring>

#include "platform/large_static.h"
#include "state/host_state.h"

// A static object: the table needs no allocation that could fail at start-up.
TROB_LARGE_STATIC option_table opt_table;

void option_table_init() {
    option_table& t = opt_table;
    // Entry 0 answers with the whole command-line text, entry 1 with the program name and the
    // arguments by position: the set for applications that declare nothing.
    t.entries[0] = {};
    t.entries[0].type = type_whole_line;
    t.entries[1] = {};
    t.entries[1].type = type_arg_list;
    t.entries[1].flags = optional | repeatable;
    t.option_count = 2;
    t.first_positional = 1;
    t.matched = 0;
    const char* name = app_argv[0];
    t.program_name = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') t.program_name = p + 1;
}

void ensure_matched() {
    if (opt_table.matched & 1) return;
    opt_table.matched = 1;
    match_arguments();
}
