// The host's own options before the application's name.
#include "host/host_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "state/host_state.h"

namespace {

// Each row is run as a command line of its own: the arguments go after a program name, and both
// the returned index and the global flags are compared.
struct options_case {
    const char* name;
    std::vector<std::string> args;  // after the host's own name
    // Counts from the host's own name at 0, so {"-noadc", "app"} gives 2. With no application it
    // equals the argument count: 2 for {"-noadc"}, 1 for no arguments.
    int app_index;                  // what take_host_options returns
    uint32_t flags;                 // host_flags afterwards
};

TEST(HostOptions, TakesTheDashArgumentsBeforeTheApplication) {
    const options_case cases[] = {
        {"no options", {"app", "-noadc"}, 1, 0},
        {"-noadc", {"-noadc", "app"}, 2, noadc_flag},
        {"-lc sets nothing", {"-lc", "app"}, 2, 0},
        {"unknown options are ignored", {"-x", "-", "--noadc", "app"}, 4, 0},
        {"a value where none is taken", {"-noadc=1", "app"}, 2, 0},
        {"a name that only begins like one", {"-noadcx", "-lcx", "app"}, 3, 0},
        {"several", {"-lc", "-x", "-noadc", "app", "-lc"}, 4, noadc_flag},
        {"no application", {"-noadc"}, 2, noadc_flag},
        {"nothing", {}, 1, 0},
    };
    for (const options_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> strings = {"trob"};
        strings.insert(strings.end(), c.args.begin(), c.args.end());
        // These pointers refer into the strings' own buffers, so the vector above must be complete
        // before they are taken.
        std::vector<char*> argv;
        for (std::string& s : strings) argv.push_back(s.data());
        argv.push_back(nullptr);
        // The flags are global: without this, noadc_flag from the second row would still be set in
        // the third, which expects 0.
        reset_host_state();
        EXPECT_EQ(take_host_options(static_cast<int>(strings.size()), argv.data()), c.app_index);
        EXPECT_EQ(host_flags, c.flags);
    }
    reset_host_state();
}

TEST(HostOptions, HelpListsEveryRowOnItsOwnLine) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    print_host_options(out);
    // Closing flushes the stream and makes text and size final; the buffer remains the caller's to
    // free.
    std::fclose(out);
    std::string help(text, size);
    std::free(text);
    size_t lines = 0;
    for (char ch : help) lines += ch == '\n';
    // Exactly one newline per row, so a heading or a help text broken over two lines fails here.
    EXPECT_EQ(lines, host_option_count);
    for (size_t i = 0; i < host_option_count; ++i) {
        EXPECT_NE(help.find(std::string("  ") + host_options[i].name), std::string::npos);
        EXPECT_NE(help.find(host_options[i].help), std::string::npos);
    }
}

}  // namespace
