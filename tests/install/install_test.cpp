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

// An application written outside the source tree, in assembler, built with the installed tools
// and macros the way the man page of trob-link shows.
TEST(Install, BuildsAnApplicationWithTheInstalledFilesAlone) {
    const installed_prefix& p = installation();
    ASSERT_EQ(p.install.status, 0);
    temp_dir work;
    std::filesystem::copy_file(p.at("share/doc/trob/examples/hello_asm.S"), work.file("hello.S"));
    process_result r =
        bash("as --32 -I " + shell_word(p.at("include/trob")) +
                 " -o hello.o hello.S\n"
                 "ld -m elf_i386 --oformat binary -Ttext 0 -e 0 -o hello.bin hello.o\n" +
                 shell_word(p.at("bin/trob-link")) + " -o hello.v01 hello.bin\n" +
                 shell_word(p.at("bin/trob")) + " hello",
             work.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Hello, world!\n");
}

}  // namespace
