// Matching of the application's arguments against the option table: claims by name, host
// options, the command-line text, assignment by position, "-usage" and the required options.
#include <cstring>

#include "options/option_table.h"
#include "platform/process_end.h"
#include "state/host_state.h"

namespace {

// The argument names the entry: "name:..." for every type, the bare name for a switch.
bool claims(const option_entry& e, const char* arg) {
    size_t n = strnlen(e.name, name_size);
    if (std::strncmp(arg, e.name, n) != 0) return false;
    return arg[n] == ':' || (arg[n] == 0 && e.type == type_switch);
}

// Applies a host option; false when the argument is none.
bool take_host_option(const char* arg, uint8_t& mark) {
    if (std::strcmp(arg, "-efv01-lc") == 0) {
        mark = mark_host;
    } else if (std::strcmp(arg, "-efv01-noadc") == 0) {
        host_flags |= noadc_flag;
        mark = mark_host;
    } else if (std::strcmp(arg, "-usage") == 0) {
        host_flags |= usage_flag;
    } else {
        return false;
    }
    return true;
}

uint8_t claim(option_table& t, const char* arg) {
    uint8_t mark = mark_unmatched;
    for (int32_t k = 0; k < t.option_count; ++k) {
        if (claims(t.entries[k], arg)) {
            t.entries[k].flags |= given;
            return static_cast<uint8_t>(k);
        }
        // A host option is recognised at the first entry that does not claim the argument.
        if (take_host_option(arg, mark)) return mark;
    }
    return mark;
}

// The command-line text, filled up to its capacity; `length` keeps counting beyond it so that
// an overflow is seen once the text is complete.
struct text_builder {
    char* text;
    size_t length;
    void put(char c) {
        if (length < cmdlin_size) text[length] = c;
        ++length;
    }
};

// Appends the argument's text form; false when it contributes nothing. Doubled colons stand
// for one, a single colon keeps the argument out, and an argument with a space is quoted.
bool append_text_form(text_builder& b, const char* arg) {
    size_t start = b.length;
    bool quoted = false;
    for (size_t i = 0; arg[i];) {
        char c = arg[i];
        if (c == ':') {
            if (arg[i + 1] != ':') {
                b.length = start;
                return false;
            }
            b.put(':');
            i += 2;
        } else if (c == ' ' && !quoted) {
            b.length = start;
            b.put('"');
            quoted = true;
            i = 0;
        } else {
            b.put(c);
            ++i;
        }
    }
    if (quoted) b.put('"');
    return b.length != start;
}

void assign_positions(option_table& t, int32_t argc) {
    int32_t p = t.first_positional;
    for (int32_t i = 1; i < argc; ++i) {
        if (t.marks[i] != (in_text | mark_unmatched)) continue;
        while (p < t.option_count && (t.entries[p].flags & (given | repeatable)) == given) ++p;
        if (p >= t.option_count) return;
        t.entries[p].flags |= given;
        t.marks[i] = static_cast<uint8_t>(in_text | p);
    }
}

}  // namespace

void match_arguments() {
    option_table& t = opt_table;
    int32_t argc = app_argc;
    if (argc - 1 > max_app_args) {
        last_char_rule();
        fatal("Too many arguments (%d max:%d)\n", argc - 1, max_app_args);
    }
    text_builder b{t.cmdlin_text, 0};
    for (const char* p = t.program_name; *p; ++p) b.put(*p);
    b.put(' ');
    for (int32_t i = 1; i < argc; ++i) {
        const char* arg = app_argv[i];
        uint8_t mark = claim(t, arg);
        if (mark != mark_host && append_text_form(b, arg)) {
            b.put(' ');
            mark |= in_text;
        }
        t.marks[i] = mark;
    }
    t.marks[argc] = mark_end;
    // The space after the last contributing argument becomes the terminating NUL.
    if (b.length > cmdlin_size) {
        last_char_rule();
        fatal("Too long Command line text (max:%d)\n", static_cast<int>(cmdlin_size - 1));
    }
    t.cmdlin_text[b.length - 1] = 0;

    assign_positions(t, argc);

    if (host_flags & usage_flag) {
        print_usage_line();
        end_process(0);
    }
    for (int32_t k = 0; k < t.option_count; ++k) {
        const option_entry& e = t.entries[k];
        if (!(e.flags & (optional | given)) && e.type <= 253) {
            print_usage_line();
            end_process(1);
        }
    }
}
