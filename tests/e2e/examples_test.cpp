// The example applications, built by the normal build, run through the real trob binary.
#include <gtest/gtest.h>

#include <random>

#include "support/run_process.h"

using namespace test_support;

namespace {

process_result run_example(const std::string& name, const std::vector<std::string>& args = {}) {
    // Named without ".v01", as a user types it; the usage line shows the name so.
    std::string app = example_path(name);
    app.resize(app.size() - 4);
    std::vector<std::string> argv = {bin_path("trob"), app};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

TEST(Examples, HelloAndBatch) {
    process_result r = run_example("hello");
    EXPECT_EQ(r.out, "Hello, world!\n");
    EXPECT_EQ(r.status, 0);
    r = run_example("batch");
    EXPECT_EQ(r.out, "Texts from memory: second, done.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Examples, ConvCopiesWithinTheLimit) {
    temp_dir dir;
    // Larger than several 64 KiB transfers, with every byte value.
    std::string data(200000, '\0');
    std::mt19937 rng(7);
    for (char& c : data) c = static_cast<char>(rng());
    std::string src = dir.write("src.bin", data);

    process_result r = run_example("conv", {src, "out:" + dir.file("all.bin"), "-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "conv: copied 200000 bytes\n");
    EXPECT_EQ(dir.read("all.bin"), data);

    // By position, and at most size bytes, written as an expression.
    r = run_example("conv", {src, dir.file("part.bin"), "size:64k+3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("part.bin"), data.substr(0, 65539));

    // Without out, the text goes to standard output.
    std::string text = dir.write("text.txt", "two\nlines\n");
    r = run_example("conv", {"in:" + text});
    EXPECT_EQ(r.out, "two\nlines\n");
}

TEST(Examples, ConvRefusesBadUse) {
    const std::string usage =
        "usage>conv [in:]input-file [[out:]output-file]\n         [[size:]bytes] [-v]\n";
    process_result r = run_example("conv", {"size:3"});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 1);
    r = run_example("conv", {"-usage"});
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.status, 0);
    r = run_example("conv", {"/nonexistent/file"});
    EXPECT_EQ(r.out, "File read open error: /nonexistent/file\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
