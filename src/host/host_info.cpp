/*
 * Prints the host's help and version texts to standard output and ends the process with status 0.
 * Both functions have the signature of an option's apply function, so the option table calls them
 * directly and ignores the value. Since they do not return, arguments behind the option are not
 * looked at.
 */
#include "host/host_info.h"

#include <cstdio>

#include "host/host_options.h"
#include "platform/process_end.h"

// Set by the build for this file; other builds of the sources (fuzzing) say so.
#ifndef TROB_VERSION
#define TROB_VERSION "unknown"
#endif
#ifndef TROB_BUILD_FEATURES
// Both macros must be string literals, because print_version joins them to the text around them at
// compile time.
#define TROB_BUILD_FEATURES "unknown build"
#endif

void print_help(const char*) {
    std::printf(
        "Usage: trob [HOST-OPTION]... APP [APPLICATION-ARGUMENT]...\n"
        "Runs the 32-bit x86 application APP, a VELTRA01 file (.v01), natively.\n"
        "\n"
        "Host options, before APP (others beginning with '-' are ignored):\n");
    // The option list comes from the table that also drives the parsing, so a new row shows up
    // here by itself. It goes to stdout like the text before and after it, which keeps the three
    // parts in order.
    print_host_options(stdout);
    std::printf(
        "\n"
        "Among the application's arguments the host also takes:\n"
        "  -usage                print the application's usage line\n"
        "  -efv01-noadc          the same as -noadc\n"
        "  -efv01-lc             accepted; has no effect\n"
        "\n"
        "APP is looked up as typed, then with .v01 appended, then both again in the\n"
        "directory of the trob binary. Packed application files are unpacked on loading.\n"
        "\n"
        "Exit status: the status the application ends with (0 when its entry routine\n"
        "returns); 1 after every host message: no application file, a file that is not\n"
        "a VELTRA01 application, a broken header, a service called wrongly, or a fault\n"
        "in the application's code.\n");
    end_process(0);
}

void print_version(const char*) {
    std::printf("trob " TROB_VERSION
                "\n"
                "Runs VELTRA01 applications; unpacks methods 83, 85 and 89.\n"
                "Confinement: a system-call filter (seccomp), files (Landlock, -confine-files).\n"
                "Build: " TROB_BUILD_FEATURES "\n");
    end_process(0);
}
