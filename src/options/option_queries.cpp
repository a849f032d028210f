// The query form of func6 (counts, printed arguments, values by type, the usage line) and
// jv01_getcmdlin, the copy of the whole command-line text.
#include <cstdio>
#include <cstring>

#include "api/file_slots.h"
#include "options/expression.h"
#include "options/option_services.h"
#include "options/option_table.h"
#include "platform/app_memory.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

constexpr int32_t select_print_whole = 60;
constexpr int32_t select_print_value = 61;
constexpr int32_t select_count = 62;
constexpr int32_t select_usage = 63;

constexpr int32_t copy_counted = 2;     // the length goes into a register, no NUL
constexpr int32_t copy_terminated = 3;  // a NUL behind the text

bool valid_index(int32_t x) {
    return x >= 0 && x < opt_table.option_count;
}

// The occurrence number, read only for a repeatable option.
int32_t occurrence(api_reader& r, const option_entry& e) {
    if (!(e.flags & repeatable)) return 0;
    imply_regref(r);
    return getnum_api(r, 0);
}

// Argument index of the (n + 1)-th argument owned by option x, or 0 when there is none.
int32_t owned_argument(int32_t x, int32_t n) {
    const uint8_t* marks = opt_table.marks;
    for (int32_t i = 1; marks[i] != mark_end; ++i) {
        if ((marks[i] & mark_owner) != x) continue;
        if (n <= 0) return i;
        --n;  // only while positive: an occurrence of -2^31 must not wrap
    }
    return 0;
}

// The argument list's text: the program name for occurrence 0 or less, else the n-th argument
// in the command-line text.
const char* arg_list_text(int32_t n) {
    if (n <= 0) return opt_table.program_name;
    const uint8_t* marks = opt_table.marks;
    for (int32_t i = 1; marks[i] != mark_end; ++i)
        if ((marks[i] & in_text) && --n == 0) return app_argv[i];
    return nullptr;
}

// The value of option x's argument: behind the name and colon when the user typed them, the
// whole argument otherwise.
const char* argument_value(int32_t x, int32_t n) {
    int32_t i = owned_argument(x, n);
    if (i == 0) return nullptr;
    const char* arg = app_argv[i];
    if (opt_table.marks[i] & in_text) return arg;
    size_t skip = strnlen(opt_table.entries[x].name, name_size) + 1;
    size_t length = std::strlen(arg);
    return arg + (length < skip ? length : skip);
}

const char* whole_argument(int32_t x, int32_t n) {
    int32_t i = owned_argument(x, n);
    return i ? app_argv[i] : nullptr;
}

const char* text_of(int32_t x, int32_t n, bool value_only) {
    switch (opt_table.entries[x].type) {
        case type_whole_line:
            return opt_table.cmdlin_text;
        case type_arg_list:
            return arg_list_text(n);
        default:
            return value_only ? argument_value(x, n) : whole_argument(x, n);
    }
}

void write_presence(api_reader& r, const char* text) {
    write_reg32(r, getreg32idx(r), text ? 1 : 0);
}

// Puts the text into the application's buffer; a text that does not fit with its NUL ends the
// process, showing the text itself when the buffer is small.
void copy_text(const char* text, int32_t size, uint32_t buffer, bool nul, bool show_text) {
    size_t length = std::strlen(text);
    if (static_cast<int64_t>(length) >= size) {
        last_char_rule();
        if (show_text && size <= 47) fatal("Too long Command line (\"%s\" max:%d)\n", text, size);
        fatal("Too long Command line (max:%d)\n", size);
    }
    uint8_t* p = app_bytes(buffer, static_cast<uint32_t>(length + (nul ? 1 : 0)));
    std::memcpy(p, text, length);
    if (nul) p[length] = 0;
}

// Copy mode, size, length register (mode 2) and buffer, then the copy of `text` when there is
// one.
void copy_parameters(api_reader& r, const char* text) {
    int32_t mode = getnum_api(r, 0);
    if (mode != copy_counted && mode != copy_terminated) fatal_line("func6: mode != 2/3");
    int32_t size = getnum_api(r, 0);
    int32_t length_reg = mode == copy_counted ? getreg32idx(r) : -1;
    imply_regref(r);
    uint32_t buffer = static_cast<uint32_t>(getnum_api(r, 0));
    if (!text) return;
    bool counted = mode == copy_counted && length_reg >= 0;
    copy_text(text, size, buffer, !counted, true);
    if (counted) write_reg32(r, length_reg, static_cast<uint32_t>(std::strlen(text)));
}

void count_arguments(api_reader& r) {
    int32_t x = getnum_api(r, 1);
    if (!valid_index(x)) fatal_line("func6: internal error (9)");
    int32_t reg = getreg32idx(r);
    const uint8_t* marks = opt_table.marks;
    uint32_t n = 0;
    uint8_t type = opt_table.entries[x].type;
    if (type == type_whole_line) {
        n = 1;
    } else if (type == type_arg_list) {
        n = 1;
        for (int32_t i = 1; marks[i] != mark_end; ++i) n += (marks[i] & in_text) != 0;
    } else {
        for (int32_t i = 1; marks[i] != mark_end; ++i) n += (marks[i] & mark_owner) == x;
    }
    write_reg32(r, reg, n);
}

void print_argument(api_reader& r, bool value_only) {
    int32_t x = getnum_api(r, 1);
    if (!valid_index(x)) fatal_line("func6: internal error (9)");
    int32_t n = occurrence(r, opt_table.entries[x]);
    const char* text = text_of(x, n, value_only);
    // An empty value is a text: nothing visible, but the output no longer ends in a newline.
    if (!text) return;
    std::fputs(text, stdout);
    last_char = 1;
}

void open_file_option(api_reader& r, const char* text) {
    int32_t mode = getnum_api(r, 0);
    int32_t slot = getnum_api(r, 0);
    if (!text) return;
    if (mode != 0 && mode != 3) std::printf("debug: cmdlin_fopen: %d %d %s\n", mode, slot, text);
    slot_open(mode, slot, text);
}

void query_value(api_reader& r, int32_t x) {
    if (!valid_index(x)) fatal_line("func6: internal error (8)");
    const option_entry& e = opt_table.entries[x];
    int32_t n = occurrence(r, e);
    const char* text = text_of(x, n, true);
    if (e.type == type_whole_line) return copy_parameters(r, text);
    if (e.type == type_arg_list) {
        write_presence(r, text);
        return copy_parameters(r, text);
    }
    if (e.flags & (optional | repeatable)) write_presence(r, text);
    switch (e.type) {
        case type_file:
            return open_file_option(r, text);
        case type_integer: {
            int32_t reg = getreg32idx(r);
            if (text) write_reg32(r, reg, static_cast<uint32_t>(eval_expr(text)));
            return;
        }
        case type_switch:
            return;
        case type_string:
            return copy_parameters(r, text);
        default:
            fatal_line("func6: internal error (0)");
    }
}

}  // namespace

void func6(api_reader& r) {
    if (take_nibble(r, 5))
        declare_options(r);
    else
        query_option(r);
}

void query_option(api_reader& r) {
    ensure_matched();
    int32_t s = getnum_api(r, 1);
    switch (s) {
        case select_usage:
            print_usage_line();
            end_process(1);
        case select_count:
            return count_arguments(r);
        case select_print_whole:
            return print_argument(r, false);
        case select_print_value:
            return print_argument(r, true);
        default:
            return query_value(r, s);
    }
}

void jv01_getcmdlin(api_reader& r) {
    ensure_matched();
    // Tested in the state reading opt leaves: an opt that begins a sequence is tested, one that
    // ends a sequence is not.
    int32_t opt = getnum_api(r, 0);
    if (r.elem_mode != mode_numbers && opt != 0) fatal_line("jv01_getcmdlin: opt!=0");
    int32_t mode = getnum_api(r, 0);
    if (mode != copy_counted && mode != copy_terminated)
        fatal_line("jv01_getcmdlin: mode!=2_ or 3_");
    imply_number(r, 1);
    if (getnum_api(r, 0) != 1) fatal("jv01_getcmdlin: mode!=%d_1", mode);
    int32_t size = getnum_api(r, 0);
    int32_t length_index = mode == copy_counted ? getnum_api(r, 0) : -1;
    imply_regref(r);
    uint32_t buffer = static_cast<uint32_t>(getnum_api(r, 0));
    const char* text = opt_table.cmdlin_text;
    bool counted = mode == copy_counted && length_index >= 0;
    copy_text(text, size, buffer, !counted, false);
    if (counted) store_result(r, length_index, static_cast<uint32_t>(std::strlen(text)));
}
