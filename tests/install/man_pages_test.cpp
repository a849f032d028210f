// The man pages: one for every tool, rendered by groff without a warning, and naming every
// option that the tool's --help lists.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/install_support.h"

using namespace test_support;

namespace {

std::string page_of(const std::string& tool) {
    return bin_path("man/" + tool + ".1");
}

bool have_groff() {
    return access("/usr/bin/groff", X_OK) == 0;
}

TEST(ManPages, EveryToolHasOneAndEveryPageATool) {
    std::set<std::string> tools, pages;
    for (const std::string& t : built_tools()) tools.insert(t);
    ASSERT_TRUE(tools.count("trob"));
    for (const auto& e : std::filesystem::directory_iterator(std::string(TROB_SOURCE_DIR) + "/man"))
        if (e.path().extension() == ".scd") pages.insert(e.path().stem().stem().string());
    EXPECT_EQ(pages, tools);
    for (const std::string& t : tools)
        EXPECT_TRUE(std::filesystem::exists(page_of(t))) << "no page built for " << t;
}

TEST(ManPages, RenderWithoutWarnings) {
    if (!have_groff()) GTEST_SKIP() << "groff is not installed";
    for (const std::string& tool : built_tools()) {
        SCOPED_TRACE(tool);
        process_result r = bash("groff -ww -man -Tutf8 -z " + shell_word(page_of(tool)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The NAME section makes the page known to whatis and apropos.
        r = bash("lexgrog " + shell_word(page_of(tool)));
        EXPECT_NE(r.out.find(tool + " - "), std::string::npos) << r.out << r.err;
    }
}

TEST(ManPages, NameEveryOptionOfTheToolsHelp) {
    if (!have_groff()) GTEST_SKIP() << "groff is not installed";
    for (const std::string& tool : built_tools(true)) {
        SCOPED_TRACE(tool);
        process_result help = run_process({bin_path(tool), "--help"});
        ASSERT_EQ(help.status, 0);
        std::set<std::string> options = help_options(help.out);
        EXPECT_GT(options.size(), 1u) << help.out;
        // The page as a reader sees it, in plain ASCII.
        process_result page =
            bash("groff -man -Tascii -P-cbou -rHY=0 -rLL=200n " + shell_word(page_of(tool)));
        ASSERT_EQ(page.status, 0) << page.err;
        for (const std::string& option : options) {
            size_t at = 0;
            bool found = false;
            // As a whole word: "--level" is not found inside "--level-max".
            while (!found && (at = page.out.find(option, at)) != std::string::npos) {
                size_t end = at + option.size();
                auto edge = [&](size_t i) {
                    return i >= page.out.size() ||
                           (!std::isalnum(page.out[i]) && page.out[i] != '-');
                };
                found = (at == 0 || edge(at - 1)) && edge(end);
                at = end;
            }
            EXPECT_TRUE(found) << option << " is in the help of " << tool << " but not in its page";
        }
    }
}

}  // namespace
