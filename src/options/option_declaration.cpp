// The declaration form of func6: the first positional index, then option records up to the
// end record, which runs the matching.
#include <cstdio>
#include <cstring>

#include "options/option_table.h"
#include "platform/process_end.h"

namespace {

constexpr int32_t record_end = 4;
constexpr int32_t record_break = 7;
constexpr int32_t record_inline = 0;  // records 0 to 3, by R shifted right by two
constexpr int32_t record_in = 2;      // 8 to 11
constexpr int32_t record_out = 3;     // 12 to 15

// Shown by the usage line as the option's name, "put-" and "file".
constexpr uint8_t file_usage[] = {usage_name, 'p', 'u', 't', '-', usage_file, 0};

int32_t value(api_reader& r) {
    return getnum_api(r, 0);
}

// Raw bytes of the stream up to the first NUL among them, stored NUL-terminated in a field of
// `size` bytes. False when they do not fit.
bool read_text(api_reader& r, uint32_t length, char* field, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(take_raw_bytes(r, length));
    size_t n = strnlen(bytes, length);
    if (n >= size) return false;
    std::memcpy(field, bytes, n);
    field[n] = 0;
    return true;
}

void read_inline_option(api_reader& r, option_entry& e, int32_t index) {
    uint32_t name_length = static_cast<uint32_t>(value(r)) + 1;
    if (!read_text(r, name_length, e.name, name_size))
        fatal("func6: name of option %d is longer than 31 characters\n", index);
    e.type = static_cast<uint8_t>(value(r));
    uint32_t usage_length = static_cast<uint32_t>(value(r));
    if (!read_text(r, usage_length, reinterpret_cast<char*>(e.usage_text), usage_size))
        fatal("func6: usage text of option %d is longer than 63 bytes\n", index);
}

void set_file_option(option_entry& e, const char* name) {
    std::strcpy(e.name, name);
    e.type = type_file;
    std::memcpy(e.usage_text, file_usage, sizeof file_usage);
}

void append_break(option_entry& e, int32_t index) {
    size_t n = strnlen(reinterpret_cast<const char*>(e.usage_text), usage_size);
    if (n + 1 >= usage_size)
        fatal("func6: usage text of option %d has no room for a line break\n", index);
    e.usage_text[n] = usage_break;
    e.usage_text[n + 1] = 0;
}

}  // namespace

void declare_options(api_reader& r) {
    option_table& t = opt_table;
    // A second declaration, or one after a query, only shows what the application accepts.
    if (t.matched & 1) {
        print_usage_line();
        return;
    }
    t.first_positional = no_positional;
    t.matched = 1;
    if (!take_nibble(r, 5)) {
        int32_t first = value(r);
        if (first < 0) fatal("func6: first positional index %d is negative\n", first);
        t.first_positional = first;
    }
    for (int32_t i = 0;;) {
        int32_t record = value(r);
        if (record == record_end) {
            t.option_count = i;
            match_arguments();
            return;
        }
        if (i == max_options) fatal_line("func6: internal error (2)");
        if (record == 5) fatal_line("func6: internal error (6)");
        if (record == 6) fatal_line("func6: internal error (5)");
        if (record == record_break) {
            if (i == 0) fatal_line("func6: internal error (3)");
            append_break(t.entries[i - 1], i - 1);
            continue;
        }
        option_entry& e = t.entries[i];
        e.flags = static_cast<uint8_t>(record & 3);
        switch (record >> 2) {
            case record_inline:
                read_inline_option(r, e, i);
                break;
            case record_in:
                set_file_option(e, "in");
                break;
            case record_out:
                set_file_option(e, "out");
                break;
            default:
                std::puts("func6: internal error (4)");
                fatal("i=%d j=%d\n", record >> 2, i);
        }
        if (take_nibble(r, 5)) fatal_line("func6: internal error (7)");
        ++i;
    }
}
