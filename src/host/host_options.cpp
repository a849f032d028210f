/*
 * Matches the arguments before the application's name against one table and carries out each match
 * at once, in command-line order. A match sets flag bits, calls the row's function, or does
 * neither. The same table supplies the help text, so parsing and help stay in step. A function
 * that ends the process, such as the one for --help, cuts the scan short.
 */
#include "host/host_options.h"

#include <cstring>

#include "api/trace.h"
#include "host/binfmt.h"
#include "host/host_info.h"
#include "platform/confinement.h"
#include "state/host_state.h"

// A row with a value name also matches without a value, and its function then receives null.
const host_option host_options[] = {
    {"-noadc", nullptr, noadc_flag, nullptr, "open packed data files as they are, not unpacked"},
    {"-lc", nullptr, 0, nullptr, "accepted for older command lines; has no effect"},
    {"-trace", "GROUPS,FILE", 0, [](const char* v) { trace_configure(v); },
     "trace service calls and start-up to standard error or FILE, only GROUPS if named"},
    {"-unconfined", nullptr, 0, [](const char*) { confinement_settings.syscall_filter = false; },
     "allow the application's own system calls (it can then do all that you can)"},
    {"-confine-files", nullptr, 0, [](const char*) { confinement_settings.files = true; },
     "open only files below this directory and those the arguments name"},
    {"-h", nullptr, 0, print_help, "the same as --help"},
    {"--help", nullptr, 0, print_help, "show this help and exit"},
    {"-V", nullptr, 0, print_version, "the same as --version"},
    {"--version", nullptr, 0, print_version, "show the version and the build's features and exit"},
    {"--binfmt-install", "NAME", 0, binfmt_install,
     "as root: register with binfmt_misc, so that ./APP.v01 runs"},
    {"--binfmt-remove", "NAME", 0, binfmt_remove, "as root: remove that registration"},
};
const size_t host_option_count = sizeof host_options / sizeof host_options[0];

namespace {

// The row `arg` names, with `value` set to the text after '=' (null without one).
const host_option* find_option(const char* arg, const char*& value) {
    value = nullptr;
    for (const host_option& o : host_options) {
        size_t n = std::strlen(o.name);
        if (std::strncmp(arg, o.name, n) != 0) continue;
        // An equal beginning is not enough: "-help" starts with "-h" but goes on with 'e', so that
        // row is passed over. "-lc=x" matches nothing either, because -lc takes no value.
        if (arg[n] == 0) return &o;
        if (arg[n] == '=' && o.value) {
            value = arg + n + 1;
            return &o;
        }
    }
    return nullptr;
}

}  // namespace

int take_host_options(int argc, char** argv) {
    int i = 1;
    // The first argument without a leading '-' ends the scan, so options behind the application's
    // name are left to the application.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* value;
        const host_option* o = find_option(argv[i], value);
        if (!o) continue;
        host_flags |= o->sets;
        if (o->apply) o->apply(value);
    }
    return i;
}

void print_host_options(FILE* out) {
    for (const host_option& o : host_options) {
        char name[64];
        if (o.value)
            std::snprintf(name, sizeof name, "%s[=%s]", o.name, o.value);
        else
            std::snprintf(name, sizeof name, "%s", o.name);
        // 20 is a minimum width: "-trace[=GROUPS,FILE]" fills it exactly, while
        // "--binfmt-install[=NAME]" has 23 characters and pushes its help text to the right.
        std::fprintf(out, "  %-20s  %s\n", name, o.help);
    }
}
