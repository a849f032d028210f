// Bash completion: options from each tool's own --help, application files for trob.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_support.h"
#include "support/tmux_terminal.h"

using namespace test_support;

namespace {

// What the completion offers for the words of a command line (the last one being completed).
std::set<std::string> complete(const std::vector<std::string>& words, const std::string& cwd = "") {
    std::string line;
    for (const std::string& w : words) line += " " + shell_word(w);
    // Without `set -e`: completion functions may end with a failed compgen.
    process_result r = run_process(
        {"/bin/bash", "-c",
         "PATH=" + shell_word(TROB_BIN_DIR) + ":$PATH\n" + "source " +
             shell_word(std::string(TROB_SOURCE_DIR) + "/completion/trob.bash") + "\nCOMP_WORDS=(" +
             line + ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
             "\ndecl=$(complete -p \"${COMP_WORDS[0]}\")\n"
             "fn=${decl#*-F }; fn=${fn%% *}\n"
             "$fn\nprintf '%s\\n' \"${COMPREPLY[@]}\""},
        "", cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string w; std::getline(lines, w);)
        if (!w.empty()) offered.insert(w);
    return offered;
}

TEST(Completion, OffersEveryOptionOfTheToolsHelp) {
    for (const std::string& tool : built_tools(true)) {
        SCOPED_TRACE(tool);
        std::set<std::string> options = help_options(run_process({bin_path(tool), "--help"}).out);
        std::set<std::string> offered;
        for (std::string o : complete({tool, "-"})) {
            if (o.back() == '=') o.pop_back();
            offered.insert(o);
        }
        std::set<std::string> host_options = options;
        if (tool == "trob")  // taken among the application's arguments, offered after its name
            for (const char* o : {"-usage", "-efv01-noadc", "-efv01-lc"}) host_options.erase(o);
        EXPECT_EQ(offered, host_options);
    }
}

TEST(Completion, CompletesTheWordBeingTyped) {
    temp_dir dir;
    dir.write("hello.v01", "V\x01");
    dir.write("notes.txt", "");
    std::filesystem::create_directory(dir.file("apps"));
    std::string cwd = dir.path.string();
    struct completion_case {
        std::vector<std::string> words;
        std::set<std::string> offered;
    };
    const completion_case cases[] = {
        {{"trob-pack", "--out"}, {"--output="}},
        {{"trob-pack", "--me"}, {"--method="}},
        {{"trob", "--vers"}, {"--version"}},
        {{"trob", "--binfmt-i"}, {"--binfmt-install"}},
        {{"trob-gdb", "-"},
         {"--batch", "-noadc", "-lc", "-trace", "-unconfined", "-confine-files", "-h", "--help",
          "-V", "--version", "--binfmt-install", "--binfmt-remove"}},
        {{"trob-gdb", "--b"}, {"--batch", "--binfmt-install", "--binfmt-remove"}},
        {{"trob-gdb", "h"}, {"hello.v01"}},
        // The application: .v01 files and directories, not other files.
        {{"trob", ""}, {"hello.v01", "apps"}},
        {{"trob", "-noadc", "h"}, {"hello.v01"}},
        // After the application's name: its arguments, files and the host's own among them.
        {{"trob", "hello.v01", "-u"}, {"-usage"}},
        {{"trob", "hello.v01", "no"}, {"notes.txt"}},
        {{"trob-link", "-o", "x.v01", "no"}, {"notes.txt"}},
    };
    for (const completion_case& c : cases) {
        SCOPED_TRACE(c.words.back());
        EXPECT_EQ(complete(c.words, cwd), c.offered);
    }
}

// In an interactive bash in a real terminal, Tab completes.
TEST(Completion, TabCompletesInAnInteractiveShell) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    temp_dir dir;
    dir.write("hello.v01", "V\x01");
    tmux_terminal t(
        "env PS1='$ ' PATH=" + shell_word(TROB_BIN_DIR) + ":$PATH bash --norc --noprofile -i",
        dir.path.string());
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(t.wait_for("$ ")) << t.screen();
    // Each step types only once the shell shows a prompt it has not shown before, so no key
    // arrives while the shell is still busy. The prompts are written split ('A''> '), so the
    // echo of the command that sets one never looks like the prompt itself.
    t.tmux({"send-keys",
            "source " + std::string(TROB_SOURCE_DIR) + "/completion/trob.bash; PS1='A''> '",
            "Enter"});
    ASSERT_TRUE(t.wait_for("A> ")) << t.screen();
    t.tmux({"send-keys", "trob-pack --outp", "Tab"});
    EXPECT_TRUE(t.wait_for("A> trob-pack --output=")) << t.screen();
    t.tmux({"send-keys", "C-c"});
    t.tmux({"send-keys", "PS1='B''> '", "Enter"});
    ASSERT_TRUE(t.wait_for("B> ")) << t.screen();
    t.tmux({"send-keys", "trob -noa", "Tab"});
    ASSERT_TRUE(t.wait_for("B> trob -noadc ")) << t.screen();
    t.tmux({"send-keys", "hel", "Tab"});
    EXPECT_TRUE(t.wait_for("B> trob -noadc hello.v01 ")) << t.screen();
}

}  // namespace
