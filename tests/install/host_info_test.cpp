// trob --help and --version: what they print and where they are taken; with no arguments, and
// after the application's name, nothing changes.
#include <gtest/gtest.h>

#include "install/install_support.h"

using namespace test_support;

namespace {

TEST(HostInfo, HelpAndVersionBeforeTheApplication) {
    struct info_case {
        std::vector<std::string> args;
        std::string begins;
    };
    const info_case cases[] = {
        {{"--help"}, "Usage: trob [HOST-OPTION]... APP"},
        {{"-h"}, "Usage: trob [HOST-OPTION]... APP"},
        {{"-noadc", "-h", "hello"}, "Usage: trob [HOST-OPTION]... APP"},
        {{"--version"}, "trob 1.7.0\n"},
        {{"-V", "no-such-app"}, "trob 1.7.0\n"},
    };
    for (const info_case& c : cases) {
        std::vector<std::string> argv = {bin_path("trob")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv[1]);
        process_result r = run_process(argv);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(HostInfo, HelpListsTheOptionsTheLookupOrderAndTheExitStatuses) {
    process_result r = run_process({bin_path("trob"), "--help"});
    std::set<std::string> options = help_options(r.out);
    for (const char* o : {"-noadc", "-lc", "-h", "--help", "-V", "--version", "--binfmt-install",
                          "--binfmt-remove", "-usage", "-efv01-noadc", "-efv01-lc"})
        EXPECT_TRUE(options.count(o)) << o << " missing from\n" << r.out;
    EXPECT_NE(r.out.find("then with .v01 appended"), std::string::npos);
    EXPECT_NE(r.out.find("Exit status:"), std::string::npos);
}

TEST(HostInfo, VersionNamesTheBuild) {
    process_result r = run_process({bin_path("trob"), "--version"});
#ifdef TROB_SANITIZE_BUILD
    EXPECT_NE(r.out.find("AddressSanitizer"), std::string::npos) << r.out;
#else
    EXPECT_NE(r.out.find("statically linked"), std::string::npos) << r.out;
#endif
}

TEST(HostInfo, OtherwiseTheHostBehavesAsBefore) {
    // No arguments: the banner and status 1, as ever.
    process_result r = run_process({bin_path("trob")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "trob Ver 1.7\n\tCan't open app-file.\n");
    // After the application's name --help and -V are the application's own arguments.
    for (const char* arg : {"--help", "-V", "--binfmt-install"}) {
        r = run_process({bin_path("trob"), example_path("hello_asm"), arg});
        EXPECT_EQ(r.status, 0) << arg;
        EXPECT_EQ(r.out, "Hello, world!\n") << arg;
    }
    // Options that only begin like them are ignored like any unknown option.
    r = run_process({bin_path("trob"), "--helpx", "-hv", "--version=1", example_path("hello")});
    EXPECT_EQ(r.out, "Hello, world!\n");
}

TEST(HostInfo, ToolsSayTheHostsVersion) {
    std::string host = run_process({bin_path("trob"), "--version"}).out;
    std::string version = host.substr(5, host.find('\n') - 5);
    process_result r = run_process({bin_path("trob-pack"), "--version"});
    EXPECT_EQ(r.out, "trob-pack (trob) " + version + "\n");
}

}  // namespace
