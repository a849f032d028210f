// Every command of the README runs, so that the README cannot drift from the code. Each ```sh
// block runs in order in one shell session in a scratch directory whose build/ is this build;
// a comment line before a block says when it is handled otherwise:
//   <!-- test: fresh -->     run in a fresh copy of the source tree (the first command)
//   <!-- test: ci -->        the command CI runs (.ci/run), which is this suite itself
//   <!-- test: root -->      needs root: run as root, with a binfmt_misc handler name of its own
//   <!-- test: skip: WHY --> not run, for the reason given
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "install/install_support.h"

using namespace test_support;

namespace {

struct readme_block {
    int line;          // of the opening fence
    std::string mode;  // from the comment before it, empty for none
    std::string text;
};

std::vector<readme_block> readme_blocks() {
    std::ifstream in(std::string(TROB_SOURCE_DIR) + "/README.md");
    std::vector<readme_block> blocks;
    std::string line, previous;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line == "```sh") {
            readme_block b{number, "", ""};
            const std::string marker = "<!-- test: ";
            if (previous.rfind(marker, 0) == 0 && previous.size() > marker.size() + 4)
                b.mode = previous.substr(marker.size(), previous.size() - marker.size() - 4);
            while (std::getline(in, line) && line != "```") {
                ++number;
                b.text += line + "\n";
            }
            ++number;
            blocks.push_back(b);
        }
        previous = line;
    }
    return blocks;
}

const readme_block* block_of_mode(const std::vector<readme_block>& blocks,
                                  const std::string& mode) {
    for (const readme_block& b : blocks)
        if (b.mode == mode) return &b;
    return nullptr;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

TEST(Readme, EveryBlockIsRunOrSaysWhyNot) {
    std::vector<readme_block> blocks = readme_blocks();
    ASSERT_GT(blocks.size(), 5u);
    int fresh = 0, ci = 0;
    for (const readme_block& b : blocks) {
        SCOPED_TRACE("README.md:" + std::to_string(b.line));
        fresh += b.mode == "fresh";
        ci += b.mode == "ci";
        bool known = b.mode.empty() || b.mode == "fresh" || b.mode == "ci" || b.mode == "root" ||
                     (b.mode.rfind("skip: ", 0) == 0 && b.mode.size() > 12);
        EXPECT_TRUE(known) << "unknown mode '" << b.mode << "'";
    }
    EXPECT_EQ(fresh, 1);
    EXPECT_EQ(ci, 1);
}

// The second command is what CI runs.
TEST(Readme, SecondCommandIsWhatCiRuns) {
    std::vector<readme_block> blocks = readme_blocks();
    const readme_block* ci = block_of_mode(blocks, "ci");
    ASSERT_NE(ci, nullptr);
    ASSERT_EQ(blocks.size() > 1 ? &blocks[1] : nullptr, ci) << "the second block is CI's";
    std::ifstream in(std::string(TROB_SOURCE_DIR) + "/.ci/run");
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') last = line;
    EXPECT_EQ("bash " + ci->text, last + "\n");
}

// The session: every block that is not handled otherwise, in order, in one shell.
TEST(Readme, CommandsRunInOrder) {
    std::vector<readme_block> blocks = readme_blocks();
    temp_dir dir;
    std::string scratch = dir.path.string();
    std::filesystem::create_directory(dir.file("home"));
    std::filesystem::create_directory_symlink(TROB_BIN_DIR, dir.file("build"));
    for (const char* d : {"examples", "docs", "man"})
        std::filesystem::create_directory_symlink(std::string(TROB_SOURCE_DIR) + "/" + d,
                                                  dir.file(d));
    // Handlers registered by the root blocks go, whatever happens to the session.
    std::string handler = "trob-readme-" + std::to_string(getpid());
    struct remove_handler {
        std::string name;
        ~remove_handler() { run_process({bin_path("trob"), "--binfmt-remove=" + name}); }
    } cleanup{handler};
    bool as_root = geteuid() == 0 && access("/proc/sys/fs/binfmt_misc", F_OK) == 0;

    std::string script =
        "set -e -o pipefail\nunset MANPATH\nexport HOME=" + shell_word(scratch) + "/home\n";
    std::string not_run;
    for (const readme_block& b : blocks) {
        std::string text = b.text;
        if (b.mode == "root") {
            if (!as_root) {
                not_run += " " + std::to_string(b.line) + " (needs root)";
                continue;
            }
            text = replace_all(text, "sudo ", "");
            text = replace_all(text, "--binfmt-install", "--binfmt-install=" + handler);
            text = replace_all(text, "--binfmt-remove", "--binfmt-remove=" + handler);
        } else if (!b.mode.empty()) {
            continue;
        }
        script += "echo 'README.md:" + std::to_string(b.line) + "' >&2\ncd " + shell_word(scratch) +
                  "\n" + text;
    }
    process_result r = run_process({"/bin/bash", "-c", script}, "", scratch);
    EXPECT_EQ(r.status, 0) << "the last block begun is the one that failed\n" << r.out << r.err;
    // What the examples print, among the rest.
    EXPECT_NE(r.out.find("Hello, world!\n"), std::string::npos);
    EXPECT_NE(r.out.find("hi\n"), std::string::npos);
    EXPECT_NE(r.out.find("The answer is 42.\n"), std::string::npos);
    if (!not_run.empty()) std::cout << "README blocks not run:" << not_run << "\n";
}

// The first command, in a fresh copy of the source tree: it builds what a user runs and no test.
TEST(Readme, FirstCommandBuildsTheProgramsAndRunsHello) {
#ifdef TROB_SANITIZE_BUILD
    GTEST_SKIP() << "the normal build runs it; a second from-scratch build adds nothing";
#endif
    std::vector<readme_block> blocks = readme_blocks();
    const readme_block* fresh = block_of_mode(blocks, "fresh");
    ASSERT_NE(fresh, nullptr);
    temp_dir dir;
    std::string copy = dir.file("trob");
    std::string src = shell_word(TROB_SOURCE_DIR);
    // The source files as a checkout has them (without build directories or other output).
    process_result r =
        bash("mkdir " + shell_word(copy) + "\n" + "cd " + src +
             "\nif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then\n"
             "  git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t " +
             shell_word(copy) + "\nelse\n  tar cf - --exclude='./build*' . | tar xf - -C " +
             shell_word(copy) + "\nfi\n");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_process({"/bin/bash", "-ec", "export CMAKE_BUILD_PARALLEL_LEVEL=2\n" + fresh->text}, "",
                    copy);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() >= 14 ? r.out.size() - 14 : 0), "Hello, world!\n");
    EXPECT_TRUE(std::filesystem::exists(copy + "/build/man/trob.1"));
    for (const char* absent : {"tests/tests_e2e", "tests/tests_install", "bench"}) {
        bool built = false;
        if (std::filesystem::is_directory(copy + "/build/" + std::string(absent)))
            for (const auto& e : std::filesystem::directory_iterator(copy + "/build/" + absent))
                built |= e.is_regular_file() && access(e.path().c_str(), X_OK) == 0;
        else
            built = std::filesystem::exists(copy + "/build/" + std::string(absent));
        EXPECT_FALSE(built) << absent << " was built";
    }
}

}  // namespace
