// trob-pack keeps every file safe: the real binary on real files, devices, FIFOs, links and
// resource limits, each case one way data used to be lost or damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "loader/v01_container.h"
#include "pack/packed_check.h"
#include "pack_test_data.h"
#include "support/run_process.h"
#include "support/tmux_terminal.h"

namespace {

using namespace pack_test;
using test_support::process_result;
using test_support::temp_dir;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif
#else
constexpr bool under_asan = false;
#endif

std::string pack_binary() {
    return test_support::bin_path("trob-pack");
}

process_result pack(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {pack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_process(argv, "", cwd);
}

// Runs a shell command line (for ulimit) in `cwd`.
process_result shell(const std::string& line, const std::string& cwd) {
    return test_support::run_process({"/bin/sh", "-c", line}, "", cwd);
}

std::string str(const bytes& b) {
    return std::string(b.begin(), b.end());
}

std::set<std::string> listing(const temp_dir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        names.insert(e.path().filename().string());
    return names;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Status and peak resident memory (KiB) of a run of trob-pack.
std::pair<int, long> status_and_peak(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> all = {pack_binary()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int ws = 0;
    struct rusage ru {};
    wait4(pid, &ws, 0, &ru);
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, ru.ru_maxrss};
}

// Waits until process `pid` sits in read(0, ...), as /proc shows it (syscall 0 on fd 0), or
// for a while where /proc does not tell.
void wait_until_reading_stdin(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(path);
        std::string number, fd;
        if (!(f >> number)) break;  // no such file: not readable here
        if (number == "0" && f >> fd && fd == "0x0") return;
        usleep(10 * 1000);  // running, or in another call
    }
    usleep(200 * 1000);
}

class PackSafety : public ::testing::Test {
   protected:
    temp_dir dir;
    const bytes text = words(60000, 7);
    std::string cwd() const { return dir.path.string(); }
};

TEST_F(PackSafety, ConcatenatedStreamsAreAllUnpackedTestedAndListed) {
    const bytes second = words(30000, 8);
    dir.write("a", text);
    dir.write("b", second);
    for (const std::vector<std::string> how : {std::vector<std::string>{},
                                               {"--method=83"},
                                               {"--method=85", "--no-check"},
                                               {"--no-check"}}) {
        std::vector<std::string> args = how;
        args.insert(args.end(), {"-c", "a", "b"});
        process_result packed = pack(args, cwd());
        ASSERT_EQ(packed.status, 0) << packed.err;
        dir.write("ab.vpk", packed.out);

        process_result r = pack({"-dc", "ab.vpk"}, cwd());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, str(text) + str(second)) << "b was lost with " << args[0];
        EXPECT_EQ(pack({"-t", "-q", "ab.vpk"}, cwd()).status, 0);

        r = pack({"-l", "ab.vpk"}, cwd());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(" 30000 "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(totals)"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" 90000 "), std::string::npos) << "the total of both\n" << r.out;
    }
    // Bytes after the last stream: a warning naming where they start, status 2, data kept.
    process_result packed = pack({"-c", "a", "b"}, cwd());
    dir.write("junk.vpk", packed.out + "garbage");
    process_result r = pack({"-dc", "junk.vpk"}, cwd());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, str(text) + str(second));
    EXPECT_EQ(r.err, "trob-pack: junk.vpk: 7 bytes at offset " + std::to_string(packed.out.size()) +
                         " are not packed data (ignored)\n");
    EXPECT_EQ(pack({"-t", "junk.vpk"}, cwd()).status, 2);
    r = pack({"-d", "junk.vpk"}, cwd());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(ignored); input kept"), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("junk.vpk"), packed.out + "garbage") << "the unknown bytes are kept";
    EXPECT_EQ(dir.read("junk"), str(text) + str(second));
    EXPECT_EQ(pack({"-l", "junk.vpk"}, cwd()).status, 2);
}

TEST_F(PackSafety, DevicesAndFifosAreWrittenIntoNeverReplaced) {
    const std::string in = dir.write("in", text);
    // A FIFO with a reader: the packed bytes go through it and the FIFO stays.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    process_result r = pack({"-f", "-k", "--method=85", "-o", fifo, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(stat_of(fifo).st_mode)) << "the FIFO was replaced by a file";
    std::string through;
    char buf[65536];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) through.append(buf, n);
    close(reader);
    EXPECT_EQ(unpack(bytes(through.begin(), through.end())), text);

    // A null device node of our own (root only): written into, still a device afterwards.
    const std::string node = dir.file("null");
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot create a device node here (not root)";
    }
    r = pack({"-f", "-k", "-o", node, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISCHR(stat_of(node).st_mode)) << "the device node was replaced by a file";
    r = pack({"-f", "-d", "-k", "-o", node, dir.file("none.vpk")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(S_ISCHR(stat_of(node).st_mode));
}

TEST_F(PackSafety, UnpackKeepsOwnerAndModeWithoutMakingSetuidProgramsOfOthers) {
    dir.write("tool", text);
    ASSERT_EQ(pack({"tool"}, cwd()).status, 0);
    const std::string packed = dir.file("tool.vpk");
    // Run as root, the input belongs to another user: before, its setuid copy was root's.
    if (geteuid() == 0) ASSERT_EQ(chown(packed.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(packed.c_str(), 06755), 0);
    process_result r = pack({"-d", "-k", "tool.vpk"}, cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st = stat_of(dir.file("tool"));
    const struct stat from = stat_of(packed);
    EXPECT_EQ(st.st_uid, from.st_uid) << "the owner was not kept";
    EXPECT_EQ(st.st_gid, from.st_gid);
    EXPECT_EQ(st.st_mode & 07777, 06755u) << "owner and group were kept, so the mode is too";
    EXPECT_EQ(dir.read("tool"), str(text));
}

TEST_F(PackSafety, AnOutputThatAppearsMeanwhileIsNotOverwritten) {
    // Packing standard input: the tool waits for its input after the early existence check,
    // and the output name is taken in between.
    int in[2], err[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(err), 0);
    const std::string out = dir.file("out.vpk");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(err[1], 2);
        close(in[1]);
        close(err[0]);
        std::string bin = pack_binary();
        execl(bin.c_str(), bin.c_str(), "-o", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(err[1]);
    wait_until_reading_stdin(pid);
    dir.write("out.vpk", "precious");
    ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(in[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(err[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    EXPECT_EQ(WEXITSTATUS(ws), 1);
    EXPECT_EQ(said, "trob-pack: " + out + ": File exists\n");
    EXPECT_EQ(dir.read("out.vpk"), "precious");
    EXPECT_EQ(listing(dir), std::set<std::string>{"out.vpk"}) << "no temporary file left";
}

TEST_F(PackSafety, AnInputChangedWhilePackedIsKept) {
    dir.write("big", random_bytes(2 << 20, 9));
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd().c_str()) != 0) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::string bin = pack_binary();
        execl(bin.c_str(), bin.c_str(), "-9", "-q", "big", static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(200 * 1000);
    int ws = 0;
    ASSERT_EQ(waitpid(pid, &ws, WNOHANG), 0) << "finished before the change; input too small";
    std::ofstream(dir.file("big"), std::ios::app) << "appended while packing";
    waitpid(pid, &ws, 0);
    EXPECT_EQ(WEXITSTATUS(ws), 2);
    EXPECT_TRUE(std::filesystem::exists(dir.file("big"))) << "the changed input was deleted";
    EXPECT_TRUE(std::filesystem::exists(dir.file("big.vpk")));
}

TEST_F(PackSafety, TheOutputIsOnDiskBeforeTheInputIsRemoved) {
    if (shell("command -v strace >/dev/null", cwd()).status != 0) GTEST_SKIP() << "no strace";
    dir.write("f", text);
    process_result r =
        shell("strace -f -o trace -e trace=fsync,fdatasync,unlink,unlinkat " + pack_binary() + " f",
              cwd());
    if (r.status != 0 && r.err.find("ptrace") != std::string::npos) GTEST_SKIP() << r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = dir.read("trace");
    const size_t unlinked = trace.find("\"f\"");
    ASSERT_NE(unlinked, std::string::npos) << trace;
    const std::string before = trace.substr(0, unlinked);
    size_t syncs = 0;
    for (size_t at = 0; (at = before.find("fsync(", at)) != std::string::npos; ++at) ++syncs;
    EXPECT_GE(syncs, 2u) << "the output and its directory are synced first\n" << trace;
}

TEST_F(PackSafety, TimesOfTheInputAreKept) {
    const std::string f = dir.write("f", text);
    const struct timespec times[2] = {{1000000000, 250}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    ASSERT_EQ(pack({"f"}, cwd()).status, 0);
    struct stat st = stat_of(dir.file("f.vpk"));
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    ASSERT_EQ(pack({"-d", "f.vpk"}, cwd()).status, 0);
    EXPECT_EQ(stat_of(f).st_mtim.tv_sec, 1200000000);
}

TEST_F(PackSafety, LinksAreSkippedUnlessForced) {
    dir.write("target", text);
    ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
    process_result r = pack({"link"}, cwd());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "trob-pack: link: is a symbolic link, skipping (use -f to follow it)\n");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"target", "link"}));
    EXPECT_EQ(pack({"-k", "link"}, cwd()).status, 0) << "kept links may be followed";
    r = pack({"-f", "link"}, cwd());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("target"), str(text)) << "the target itself is never removed";

    ASSERT_EQ(link(dir.file("target").c_str(), dir.file("second").c_str()), 0);
    r = pack({"target"}, cwd());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "trob-pack: target: has 1 other link(s), skipping (use -f to unlink it)\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("target")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("target.vpk")));
    r = pack({"--in-place", "second"}, cwd());
    EXPECT_EQ(r.status, 2) << "replacing one name would split the two";
    EXPECT_EQ(dir.read("target"), str(text));
}

TEST_F(PackSafety, TooLargeInputIsRefusedFromItsSize) {
    if (under_asan) GTEST_SKIP() << "address-space limits do not combine with ASan";
    // 1 GiB of holes: reading it whole would exceed the 256 MiB address-space limit.
    const std::string big = dir.file("huge");
    {
        int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
        close(fd);
    }
    struct refusal {
        std::string command;
        std::string err;
    };
    const std::string app_too_large =
        "application larger than the host loads (" V01_MAX_FILE_SIZE_TEXT " bytes)\n";
    const refusal cases[] = {
        {pack_binary() + " -k --method=85 huge",
         "trob-pack: huge: input larger than 8 MiB, the most method 85 holds (use "
         "--method=89)\n"},
        {pack_binary() + " --app huge", "trob-pack: huge: " + app_too_large},
        {pack_binary() + " --app-short huge", "trob-pack: huge: " + app_too_large},
        // A pipe has no size: what has been read decides, long before 600 MiB are in.
        {"head -c 629145600 /dev/zero | " + pack_binary() + " --app -c - > out",
         "trob-pack: (stdin): " + app_too_large},
    };
    for (const refusal& c : cases) {
        process_result r = shell("ulimit -v 262144; " + c.command, cwd());
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
}

TEST_F(PackSafety, OutOfMemoryAndFileSizeLimitEndWithOneLineAndNoFile) {
    dir.write("noise", random_bytes(4 << 20, 3));
    const std::set<std::string> before = listing(dir);
    // The output exceeds 64 KiB: EFBIG, not SIGXFSZ, and the temporary file is removed.
    process_result r = shell("ulimit -f 128; " + pack_binary() + " -1 -k noise", cwd());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "trob-pack: noise.vpk: File too large\n");
    EXPECT_EQ(listing(dir), before);

    if (under_asan) GTEST_SKIP() << "address-space limits do not combine with ASan";
    // 16 MiB at the thorough level in 48 MiB of address space: the encoder's tables do not fit.
    {
        int fd = open(dir.file("zeros").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t{16} << 20), 0);
        close(fd);
    }
    const std::set<std::string> with_zeros = listing(dir);
    r = shell("ulimit -v 49152; " + pack_binary() + " -9 -k zeros", cwd());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "trob-pack: zeros: out of memory\n");
    EXPECT_EQ(listing(dir), with_zeros);
}

TEST_F(PackSafety, ASizeFieldThatLiesCostsNoMemory) {
    // 62 bytes of method 0x89 without a window that declare 2^31 - 1 bytes.
    bytes lie = {0x89, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'B',  'R',  'I', 'V',
                 'A',  'C',  'M',  'P',  0x0E, 0xFE, 0xFE, 0xFE, 0xFF, 0x03, 0x11};
    lie.resize(62, 0x33);
    const std::string f = dir.write("lie.vpk", lie);
    auto [status, peak_kib] = status_and_peak({"-t", f});
    EXPECT_EQ(status, 1);
    EXPECT_LT(peak_kib, 256 * 1024) << "memory was committed for the declared size";
}

}  // namespace

namespace {

// A stream over 8 MiB, which has its check in a trailer: the trailer's bytes.
bytes trailer_of(const std::string& packed, size_t n) {
    return bytes(packed.end() - static_cast<ptrdiff_t>(n), packed.end());
}

class PackBigStreams : public PackSafety {
   protected:
    // Packed once for the suite: words with a block of random bytes, 12 MiB, at level 1
    // (1 MiB window). Each test has its own copy of big.vpk.
    static void SetUpTestSuite() {
        data = new bytes(words(12 << 20, 9));
        const bytes noise = random_bytes(1 << 20, 9);
        std::copy(noise.begin(), noise.end(), data->begin() + (5 << 20));
        temp_dir once;
        once.write("big", *data);
        process_result r = pack({"-1", "-k", "big"}, once.path.string());
        packed = new std::string(r.status == 0 ? once.read("big.vpk") : "");
    }
    static void TearDownTestSuite() {
        delete data;
        delete packed;
    }
    void SetUp() override {
        ASSERT_FALSE(packed->empty()) << "trob-pack -1 failed";
        dir.write("big.vpk", *packed);
    }
    static inline bytes* data = nullptr;
    static inline std::string* packed = nullptr;
};

TEST_F(PackBigStreams, TheTrailerRecordsTheWindowAndUnpackingHoldsOnlyThat) {
    // "TPK", kind 2, CRC-32, body length, then the largest distance: the 1 MiB window.
    const bytes t = trailer_of(*packed, 20);
    EXPECT_EQ(bytes(t.begin(), t.begin() + 4), (bytes{'T', 'P', 'K', 2}));
    EXPECT_EQ(bytes(t.begin() + 16, t.end()), (bytes{0x00, 0x0F, 0xFF, 0xFF}));

    process_result r = pack({"-t", "big.vpk"}, cwd());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = pack({"-d", "-c", "big.vpk"}, cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == str(*data)) << "unpacked bytes differ";
    // Streams back to back: each large one in pieces, the small ones between them whole.
    dir.write("small", text);
    ASSERT_EQ(pack({"-k", "small"}, cwd()).status, 0);
    const std::string small = dir.read("small.vpk");
    dir.write("mixed.vpk", small + *packed + small + *packed);
    r = pack({"-d", "-c", "mixed.vpk"}, cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == str(text) + str(*data) + str(text) + str(*data))
        << "unpacked bytes differ";
    // Through a pipe: the large streams by way of a temporary file, the small ones in memory.
    r = shell("cat big.vpk | " + pack_binary() + " -d -c", cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == str(*data)) << "unpacked bytes differ";
    r = shell("cat mixed.vpk | " + pack_binary() + " -d -c", cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == str(text) + str(*data) + str(text) + str(*data))
        << "unpacked bytes differ";
    r = shell("cat mixed.vpk | " + pack_binary() + " -t", cwd());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The listing from the file, read a piece at a time, is the one from the pipe.
    dir.write("twice.vpk", *packed + *packed + "junk");
    const process_result piped = shell("cat twice.vpk | " + pack_binary() + " -lv", cwd());
    r = pack({"-lv", "-"}, cwd());  // standard input: here the file itself
    r = shell(pack_binary() + " -lv - < twice.vpk", cwd());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, piped.out);
    EXPECT_EQ(r.err, piped.err);
    EXPECT_NE(r.out.find("CRC32"), std::string::npos) << r.out;
    // The window is the largest distance the trailer records.
    EXPECT_NE(r.out.find("CRC32   09 15 7c  1 MiB    "), std::string::npos) << r.out;

    if (under_asan) GTEST_SKIP() << "ASan's own memory hides the decoder's";
    // Measured by GNU time from a shell: a process forked from this one would start out with
    // the peak of the test's own memory.
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
    // From the file, from it as standard input, and through pipes (big streams and small ones).
    const std::pair<std::string, std::string> inputs[] = {
        {"", "big.vpk"}, {"", "- < mixed.vpk"}, {"cat big.vpk | ", "-"}, {"cat mixed.vpk | ", "-"}};
    for (const auto& [feed, input] : inputs) {
        for (const char* op : {"-t", "-dc", "-l"}) {
            const std::string line = feed + "/usr/bin/time -f %M -o peak " + pack_binary() + " " +
                                     op + " " + input + " > /dev/null";
            r = shell(line, cwd());
            EXPECT_EQ(r.status, 0) << line << r.err;
            const long peak_kib = std::stol(dir.read("peak"));
            EXPECT_LT(peak_kib, 10 * 1024)
                << line << ": more than the window and the pieces were held";
        }
    }
}

TEST_F(PackBigStreams, UnpackingShowsItsProgressOnATerminal) {
    if (!test_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    // The pipe fills while its reader sleeps, so the line stays on the screen a while.
    test_support::tmux_terminal term(
        pack_binary() + " -dv -c big.vpk | (sleep 2; cat > back); echo status=$?; sleep 60", cwd());
    ASSERT_TRUE(term.ok);
    std::string progress, screen = term.watch_until("status=", "%", &progress);
    EXPECT_NE(screen.find("status=0"), std::string::npos) << screen;
    // Percent, packed bytes read of the file, bytes unpacked and the ratio.
    EXPECT_NE(progress.find("trob-pack: big.vpk: "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" in, "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" out = 0."), std::string::npos) << progress;
    EXPECT_NE(screen.find("trob-pack: big.vpk: "), std::string::npos) << screen;
    EXPECT_TRUE(dir.read("back") == str(*data)) << "only the unpacked bytes go down the pipe";
}

TEST_F(PackBigStreams, TrailersWithoutTheDistanceAreUnpackedWithTheWholeOutput) {
    // The same stream with the older 16-byte trailer (kind 1: the CRC-32 of the data alone and
    // no largest distance).
    std::string older = packed->substr(0, packed->size() - 20);
    const bytes t = trailer_of(*packed, 20);
    const uint32_t crc = check_crc32(data->data(), data->size());
    older += std::string{'T', 'P', 'K', 1};
    for (int shift = 24; shift >= 0; shift -= 8) older += static_cast<char>(crc >> shift);
    older.append(t.begin() + 8, t.begin() + 16);
    dir.write("older.vpk", older);
    process_result r = pack({"-l", "older.vpk"}, cwd());
    EXPECT_EQ(r.status, 0) << r.err;
    r = pack({"-d", "-c", "older.vpk"}, cwd());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == str(*data)) << "unpacked bytes differ";
}

TEST_F(PackBigStreams, DamageIsCaughtAndLeavesNoOutput) {
    struct damage {
        const char* name;
        std::string file;
        std::string err;
    };
    std::string flipped = *packed, cut = *packed, far = *packed;
    flipped[packed->size() / 2] ^= 0x04;
    cut.resize(packed->size() - 30);
    // A distance larger than the trailer says: 1 byte.
    far[far.size() - 1] = 1;
    far[far.size() - 2] = far[far.size() - 3] = far[far.size() - 4] = 0;
    const damage cases[] = {
        {"a flipped bit", flipped, ""},
        {"the end cut off", cut, "trob-pack: d.vpk: packed data is damaged: check value missing\n"},
        {"a window too small", far, "trob-pack: d.vpk: packed data is corrupt\n"},
    };
    for (const damage& c : cases) {
        dir.write("d.vpk", c.file);
        for (const char* op : {"-t", "-d"}) {
            process_result r = pack({op, "-k", "d.vpk"}, cwd());
            EXPECT_EQ(r.status, 1) << c.name << ", " << op;
            if (!c.err.empty()) {
                EXPECT_EQ(r.err, c.err) << c.name << ", " << op;
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("d"))) << c.name << ", " << op;
        }
        // The same through a pipe, into a file of its own and to standard output.
        for (const char* op : {"-t", "-d -o d", "-dc"}) {
            const std::string line = "cat d.vpk | " + pack_binary() + " " + op + " -";
            process_result r = shell(line, cwd());
            EXPECT_EQ(r.status, 1) << c.name << ", " << line;
            if (!c.err.empty()) {
                std::string err = c.err;
                err.replace(err.find("d.vpk"), 5, "(stdin)");
                EXPECT_EQ(r.err, err) << c.name << ", " << line;
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("d"))) << c.name << ", " << line;
        }
    }
}

TEST_F(PackBigStreams, ATemporaryFileThatCannotBeWrittenEndsWithOneLineAndNoOutput) {
    // A pipe's large stream waits in a temporary file: one that cannot be made, and one that
    // cannot hold it (1 MiB of file size).
    dir.write("small", text);
    ASSERT_EQ(pack({"-k", "small"}, cwd()).status, 0);
    dir.write("mixed.vpk", dir.read("small.vpk") + *packed);
    struct failure {
        std::string setting;
        std::string err;
    };
    const failure cases[] = {
        {"TMPDIR=" + dir.file("missing"), "trob-pack: (stdin): cannot create a temporary file in " +
                                              dir.file("missing") +
                                              ": No such file or directory\n"},
        {"TMPDIR=" + cwd() + "; ulimit -f 2048",
         "trob-pack: (stdin): cannot hold the input in a temporary file in " + cwd() +
             ": File too large\n"},
    };
    const std::set<std::string> before = listing(dir);
    for (const failure& c : cases) {
        for (const char* op : {"-t", "-d -o out", "-l"}) {
            const std::string line =
                "export " + c.setting + "; cat mixed.vpk | " + pack_binary() + " " + op + " -";
            process_result r = shell(line, cwd());
            EXPECT_EQ(r.status, 1) << line;
            EXPECT_EQ(r.err, c.err) << line;
            EXPECT_EQ(listing(dir), before) << line;
        }
    }
}

TEST_F(PackBigStreams, TheInspectorShowsTheRecordedDistanceAndAMatchingCheck) {
    process_result r =
        test_support::run_process({test_support::bin_path("trob-inspect"), dir.file("big.vpk")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("check stored in: trailer\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("largest distance: 1048575\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("check matches: yes\n"), std::string::npos) << r.out;
}

}  // namespace
