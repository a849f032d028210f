// Every seed and every regression input of each fuzz target, run through the target's entry
// function as libFuzzer runs it. A finding aborts the test program; in the sanitizer build the
// sanitizers report what the fuzzers' builds would.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

struct target {
    const char* name;
    int (*entry)(const uint8_t*, size_t);
};

const target targets[] = {
    {"startup", fuzz_startup},       {"params", fuzz_params},   {"c_api", fuzz_c_api},
    {"expression", fuzz_expression}, {"options", fuzz_options}, {"unpack", fuzz_unpack},
};

std::vector<fs::path> inputs(const std::string& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

void PrintTo(const target& t, std::ostream* os) {
    *os << t.name;
}

class FuzzReplay : public testing::TestWithParam<target> {};

TEST_P(FuzzReplay, SeedsAndRegressions) {
    const target& t = GetParam();
    std::string fuzz_dir = std::string(TROB_SOURCE_DIR) + "/fuzz/";
    std::vector<fs::path> seeds = inputs(fuzz_dir + "seeds/" + t.name);
    EXPECT_FALSE(seeds.empty()) << "no seeds for " << t.name << ": run fuzz/make_seeds.py";
    std::vector<fs::path> all = inputs(fuzz_dir + "regressions/" + t.name);
    all.insert(all.end(), seeds.begin(), seeds.end());
    for (const fs::path& p : all) {
        SCOPED_TRACE(p.string());
        std::ifstream f(p, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), {});
        // The host prints to standard output; keep it out of the test's own.
        testing::internal::CaptureStdout();
        EXPECT_EQ(t.entry(data.data(), data.size()), 0);
        testing::internal::GetCapturedStdout();
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
