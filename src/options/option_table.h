// The command-line options an application accepts, and which argument belongs to which.
#pragma once
#include <cstddef>
#include <cstdint>

#include "api/api_reader.h"
#include "state/bit_names.h"

constexpr int32_t max_options = 64;
constexpr size_t name_size = 32;   // 31 characters and the NUL
constexpr size_t usage_size = 64;  // 63 bytes and the NUL

// option_entry::flags
constexpr uint8_t optional = 1;
constexpr uint8_t repeatable = 2;
constexpr uint8_t given = 4;
constexpr bit_name option_flag_names[] = {
    {optional, "optional"}, {repeatable, "repeatable"}, {given, "given"}};

// option_entry::type
constexpr uint8_t type_file = 0;
constexpr uint8_t type_integer = 1;
constexpr uint8_t type_switch = 2;
constexpr uint8_t type_string = 3;
constexpr uint8_t type_arg_list = 254;
constexpr uint8_t type_whole_line = 255;

// Control bytes of a usage text.
constexpr uint8_t usage_name = 1;
constexpr uint8_t usage_file = 2;
constexpr uint8_t usage_break = 31;

// Argument marks: the owning entry (0 to 63) or one of these in the low 7 bits, and `in_text`.
constexpr uint8_t mark_host = 125;
constexpr uint8_t mark_unmatched = 126;
constexpr uint8_t mark_end = 255;
constexpr uint8_t in_text = 128;
constexpr uint8_t mark_owner = 127;

constexpr int32_t no_positional = 0x7fffffff;
constexpr int32_t max_app_args = 254;  // marks 1 to 254, then the end mark
constexpr size_t cmdlin_size = 65536;  // the command-line text and its NUL

struct option_entry {
    char name[name_size];
    uint8_t usage_text[usage_size];
    uint8_t type;
    uint8_t flags;
};

// The fields start-up sets come first, on the table's first page with the first entries.
struct option_table {
    int32_t first_positional;  // first entry that takes arguments by position
    uint32_t matched;          // bit value 1: the arguments have been matched
    int32_t option_count;
    const char* program_name;  // the application's name after its last '/' or '\'
    option_entry entries[max_options];
    uint8_t marks[256];  // mark i for application argument i
    char cmdlin_text[cmdlin_size];
};

// The one table of the process.
extern option_table opt_table;

// Creates the table with the legacy option set; start-up calls it once the application's name
// is known.
void option_table_init();

// The declaration form of func6 (after its nibble 5) and the query form.
void declare_options(api_reader& r);
void query_option(api_reader& r);

// Settles which argument belongs to which option; may end the process with the usage line.
void match_arguments();
// Runs the matching unless it has run already.
void ensure_matched();

// The usage line, and one option's part of it; the part reports whether the option's usage
// text asks for a line break after it.
void print_usage_line();
bool func06_putusage_sub(int32_t index, bool positional, bool bracketed);
