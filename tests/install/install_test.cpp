// `cmake --install` into a fresh prefix: the tools, man pages, completion, examples and SDK land
// where a user looks for them, and an application builds and runs from outside the source tree
// with the installed files alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_support.h"

using namespace test_support;

namespace {

// One installation shared by the tests of this program.
struct installed_prefix {
    temp_dir dir;
    std::string prefix = dir.file("prefix");
    process_result install =
        run_process({"/usr/bin/cmake", "--install", TROB_BIN_DIR, "--prefix", prefix});
    std::string at(const std::string& p) const { return prefix + "/" + p; }
};

const installed_prefix& installation() {
    static installed_prefix p;
    return p;
}

TEST(Install, PutsEachFileWhereItBelongs) {
    const installed_prefix& p = installation();
    ASSERT_EQ(p.install.status, 0) << p.install.out << p.install.err;
    for (const std::string& tool : built_tools()) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(access(p.at("bin/" + tool).c_str(), X_OK), 0);
        EXPECT_TRUE(std::filesystem::exists(p.at("share/man/man1/" + tool + ".1")));
        EXPECT_TRUE(std::filesystem::exists(p.at("share/bash-completion/completions/" + tool)));
    }
    for (const char* f : {"share/doc/trob/README.md", "share/doc/trob/examples/hello.v01",
                          "share/doc/trob/examples/hello_asm.S", "lib/binfmt.d/trob.conf"})
        EXPECT_TRUE(std::filesystem::exists(p.at(f))) << f;
    // The binfmt_misc handlers name the installed trob.
    process_result conf =
        bash("grep -c ':" + p.at("bin/trob") + ":$' " + shell_word(p.at("lib/binfmt.d/trob.conf")));
    EXPECT_EQ(conf.out, "2\n");
}

TEST(Install, InstalledProgramsRunOnTheirOwn) {
    const installed_prefix& p = installation();
    ASSERT_EQ(p.install.status, 0);
    process_result r = run_process({p.at("bin/trob"), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("trob ", 0), 0u);
    r = run_process({p.at("bin/trob"), p.at("share/doc/trob/examples/hello.v01")});
    EXPECT_EQ(r.out, "Hello, world!\n");
    // man finds the pages of the prefix.
    if (access("/usr/bin/man", X_OK) != 0) GTEST_SKIP() << "man is not installed";
    r = bash("MANPATH=" + shell_word(p.at("share/man")) + " MANWIDTH=80 man trob-pack | col -b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("trob-pack - pack and unpack"), std::string::npos) << r.out;
}

TEST(Install, NothingInstalledPointsIntoTheBuild) {
    const installed_prefix& p = installation();
    ASSERT_EQ(p.install.status, 0);
    for (const char* tree : {TROB_SOURCE_DIR, TROB_BIN_DIR}) {
        process_result r =
            bash("grep -rlI -F " + shell_word(tree) + " " + shell_word(p.prefix) + " || true");
        EXPECT_EQ(r.out, "") << "installed files naming " << tree;
    }
}

// Applications written outside the source tree, in C and in assembler, built with the installed
// SDK through find_package(trob) and run by the installed trob.
TEST(Install, BuildsApplicationsWithTheInstalledFilesAlone) {
    const installed_prefix& p = installation();
    ASSERT_EQ(p.install.status, 0);
    temp_dir work;
    for (const char* source : {"hello.c", "hello_asm.S"})
        std::filesystem::copy_file(p.at("share/doc/trob/examples/") + source, work.file(source));
    work.write("CMakeLists.txt",
               "cmake_minimum_required(VERSION 3.20)\n"
               "project(outside C ASM)\n"
               "find_package(trob 1.7 REQUIRED)\n"
               "trob_add_app(hello hello.c)\n"
               "add_custom_target(flat ALL)\n"
               "trob_app(flat hello_asm)\n");
    std::string trob = shell_word(p.at("bin/trob"));
    process_result r =
        bash("cmake -S . -B b -DCMAKE_PREFIX_PATH=" + shell_word(p.prefix) +
                 " > log 2>&1 && cmake --build b >> log 2>&1 || { cat log; exit 1; }\n" + trob +
                 " b/hello Ada\n" + trob + " b/hello_asm\n",
             work.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello, Ada!\nHello, world!\n");
    // The SDK came from the prefix, not from this build.
    EXPECT_NE(work.read("b/CMakeCache.txt").find("trob_DIR:PATH=" + p.at("lib/cmake/trob")),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(work.file("b/hello.v01.map")));
}

}  // namespace
