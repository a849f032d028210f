// The host's own options: the arguments beginning with '-' before the application's name. Each
// option is one row of `host_options`; an argument that matches no row is ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct host_option {
    const char* name;   // the whole argument, or the part before '=' when it takes a value
    const char* value;  // the name of its value for the help text ("FILE"), null when none
    uint32_t sets;      // the host_flags bits it sets
    // Anything further it does, or null. `value` is the text after '=', null without one.
    void (*apply)(const char* value);
    const char* help;  // one line
};

extern const host_option host_options[];
extern const size_t host_option_count;

// Applies the host options among argv[1...]; returns the index of the application's name,
// `argc` when there is none.
int take_host_options(int argc, char** argv);

// One line per option: its name (and value) and its help text.
void print_host_options(FILE* out);
