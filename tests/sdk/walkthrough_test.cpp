// The walkthroughs of docs/writing-apps.md, followed as a new user would: the files they show
// are written into an empty directory, their commands run there with this build's trob and
// SDK, and the output ends as the guide says.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/run_process.h"

using namespace test_support;

namespace {

// The guide's code blocks tagged "```LANG WALKTHROUGH:NAME", by WALKTHROUGH and NAME.
std::map<std::string, std::map<std::string, std::string>> tagged_blocks() {
    std::ifstream in(std::string(TROB_SOURCE_DIR) + "/docs/writing-apps.md");
    std::map<std::string, std::map<std::string, std::string>> blocks;
    std::string line, *current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (current) {
                current = nullptr;
                continue;
            }
            size_t space = line.find(' '), colon = line.find(':');
            if (space != std::string::npos && colon != std::string::npos && colon > space) {
                std::string walkthrough = line.substr(space + 1, colon - space - 1);
                current = &blocks[walkthrough][line.substr(colon + 1)];
            } else {
                current = &blocks[""][""];  // an untagged block, read over
            }
            continue;
        }
        if (current) *current += line + "\n";
    }
    return blocks;
}

TEST(Walkthrough, GuideCommandsWorkInAnEmptyDirectory) {
    auto blocks = tagged_blocks();
    // The build by hand uses the C walkthrough's hello.c.
    blocks["manual"]["hello.c"] = blocks["c"]["hello.c"];
    for (const char* walkthrough : {"c", "asm", "manual"}) {
        SCOPED_TRACE(walkthrough);
        auto& files = blocks[walkthrough];
        ASSERT_TRUE(files.count("run") && files.count("output")) << "the guide lost its tags";
        temp_dir dir;
        for (const auto& [name, text] : files)
            if (name != "run" && name != "output") dir.write(name, text);
        std::string script = "set -e\nexport PATH=" + std::string(TROB_BIN_DIR) +
                             ":$PATH CMAKE_PREFIX_PATH=" + TROB_BIN_DIR +
                             "/sdk TROB_INCLUDE=" + TROB_BIN_DIR +
                             "/sdk/include TROB_LIB=" + TROB_SOURCE_DIR + "/sdk\n" + files["run"];
        dir.write("run.sh", script);
        process_result r = run_process({"/bin/bash", dir.file("run.sh")}, "", dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string& want = files["output"];
        ASSERT_GE(r.out.size(), want.size()) << r.out << r.err;
        EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want) << r.err;
    }
}

}  // namespace
