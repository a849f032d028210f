// trob-pack -T N on one file, through the real binaries: the parse is shared by N threads, the
// result is one stream that trob-pack -d and the host's file slots unpack, the same bytes for
// the same N, and with one thread the bytes of a run without -T.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pack_test_data.h"
#include "support/run_process.h"

using namespace test_support;

namespace {

process_result pack_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin_path("trob-pack")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

TEST(PackThreadsCli, OneFileOnSeveralThreadsIsOneStreamEveryDecoderReads) {
    temp_dir dir;
    // Large enough to be cut into a segment per thread at the default level.
    pack_test::bytes data = pack_test::real_text(500000);
    const pack_test::bytes text = pack_test::words(600000, 3);
    data.insert(data.end(), text.begin(), text.end());
    const std::string in = dir.write("in", data);
    const std::string original(data.begin(), data.end());

    auto packed = [&](const std::vector<std::string>& opts, const std::string& name) {
        std::vector<std::string> args = opts;
        for (const char* a : {"-q", "-k", "-o"}) args.push_back(a);
        args.push_back(dir.file(name));
        args.push_back(in);
        const process_result r = pack_tool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.read(name);
    };
    const std::string plain = packed({}, "plain.vpk");
    EXPECT_EQ(packed({"-T", "1"}, "t1.vpk"), plain);
    const std::string four = packed({"-T", "4"}, "t4.vpk");
    EXPECT_EQ(packed({"--threads=4"}, "t4b.vpk"), four) << "not deterministic";
    EXPECT_NE(four, plain) << "the parse was not split";
    packed({"-T", "3", "-7"}, "t3.vpk");

    for (const char* name : {"t4.vpk", "t3.vpk"}) {
        SCOPED_TRACE(name);
        process_result r = pack_tool({"-d", "-c", dir.file(name)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == original) << "trob-pack -d differs";
        // The host unpacks it transparently when a file slot opens it.
        r = run_process({bin_path("trob"), example_path("conv"), "in:" + dir.file(name),
                         "out:" + dir.file("copy")});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_TRUE(dir.read("copy") == original) << "the host's unpacking differs";
    }
}

// Status and peak resident memory (KiB) of trob-pack run with `args`, `input` written to it
// through a pipe.
std::pair<int, long> status_and_peak(const std::vector<std::string>& args,
                                     const std::string& input) {
    std::vector<std::string> all = {bin_path("trob-pack")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return {-1, 0};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(fds[0], 0);
        dup2(null, 1);
        dup2(null, 2);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    for (size_t at = 0; at < input.size();) {
        const ssize_t n = write(fds[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(fds[1]);
    int ws = 0;
    struct rusage ru {};
    wait4(pid, &ws, 0, &ru);
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, ru.ru_maxrss};
}

TEST(PackThreadsCli, ShortInputOfUnknownSizeTakesNoMoreMemoryThanItNeeds) {
    // From a pipe the size is not known beforehand; the buffer for the segments of many
    // threads must not be taken before there is input to fill it.
    const pack_test::bytes text = pack_test::words(20000, 5);
    auto [status, peak_kib] =
        status_and_peak({"-q", "-T", "64", "-c"}, std::string(text.begin(), text.end()));
    EXPECT_EQ(status, 0);
    EXPECT_LT(peak_kib, 200 * 1024) << "memory was taken for input that never came";
}

}  // namespace
