// trob-pack end to end: the real binary on files in a fresh directory, and the host loading
// what it packed.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "pack_test_data.h"
#include "support/run_process.h"
#include "support/tmux_terminal.h"

namespace {

using namespace pack_test;
using test_support::process_result;
using test_support::temp_dir;

std::string pack_binary() {
    return test_support::bin_path("trob-pack");
}

// Goes through run_process, which hands back status, standard output and standard error apart, so
// the tests can check each alone. The arguments follow the binary's path in argv without a shell,
// so names need no quoting. Tests that pass the directory as cwd can use bare file names, and the
// messages they expect then hold "f.vpk" rather than a full path.
process_result pack(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& cwd = "") {
    std::vector<std::string> argv = {pack_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_process(argv, input, cwd);
}

// Files and pipes deliver std::string while the packing helpers take bytes. This and raw() copy by
// length, not up to a terminator, so zero bytes in packed data survive the conversion.
std::string str(const bytes& b) {
    return std::string(b.begin(), b.end());
}
bytes raw(const std::string& s) {
    return bytes(s.begin(), s.end());
}

// A set sorts the names, so the order in which the directory is read does not matter. Comparing
// the whole set catches a leftover temporary file as well as a missing output or an input that
// should be gone.
std::set<std::string> listing(const temp_dir& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the ending. For "f0.vpk" and ".vpk" it compares 4 characters from index 2.
bool has_suffix(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool exists(const temp_dir& dir, const std::string& name) {
    return std::filesystem::exists(dir.file(name));
}

// gtest builds a new fixture object for each test, so a test starts with its own directory and the
// same text, and files written by one test are not seen by another.
class PackCli : public ::testing::Test {
   protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so an unbuilt binary gives
        // this one message instead of a row of confusing status mismatches.
        ASSERT_TRUE(std::filesystem::exists(pack_binary())) << "build the trob-pack target first";
    }
    temp_dir dir;
    // The list test looks for " 100000 " in the output, so changing this length means changing
    // that test too.
    const bytes text = words(100000, 21);
};

TEST_F(PackCli, PacksToTheSuffixAndUnpacksBack) {
    dir.write("notes.txt", text);
    process_result r = pack({"notes.txt"}, "", dir.path.string());
    // Fatal, because the lines below read the file this run should have made. The same pattern
    // holds in the other tests: ASSERT where later steps depend on the result, EXPECT where they
    // do not.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(dir), (std::set<std::string>{"notes.txt.vpk"}));
    // Unpacks with the test helper rather than the tool's own -d, so an error made alike in both
    // directions of the tool cannot hide. The round trip through -d follows separately.
    EXPECT_EQ(unpack(raw(dir.read("notes.txt.vpk"))), text);

    r = pack({"-d", "notes.txt.vpk"}, "", dir.path.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir), (std::set<std::string>{"notes.txt"}));
    EXPECT_EQ(dir.read("notes.txt"), str(text));
}

TEST_F(PackCli, MethodsLevelsAndOptions) {
    const std::string in = dir.write("in", text);
    // The values are given both joined with "=" and as a separate argument, and the method both as
    // 85 and as 0x85. Rows without --method leave the choice to the tool. The coder settings
    // appear only in those rows because the tool refuses them together with method 85.
    const std::vector<std::vector<std::string>> settings = {
        {"--method=83", "-1"},
        {"--method", "83", "-9"},
        {"--method=85", "-1"},
        {"--method=0x85", "-9"},
        {"-1"},
        {"-9"},
        {"--variant=1", "--lc=0", "--pb=0"},
        {"--variant=5", "--lp=1"},
        {"--variant", "9", "--lc", "8"},
    };
    for (const auto& s : settings) {
        std::vector<std::string> args = s;
        // With -c the result arrives in r.out and the input stays, so a single input file serves
        // every row.
        args.push_back("-c");
        args.push_back(in);
        process_result r = pack(args);
        ASSERT_EQ(r.status, 0) << s[0] << ": " << r.err;
        EXPECT_EQ(unpack(raw(r.out)), text) << s[0];
        // Half of the text is the bound, so a setting that merely stored the input would fail here
        // even though it round-trips.
        EXPECT_LT(r.out.size(), text.size() / 2) << s[0];
    }
    EXPECT_TRUE(exists(dir, "in")) << "-c keeps the input";
}

TEST_F(PackCli, ListNamesMethodVariantSizesAndRatio) {
    const std::string in = dir.write("in", text);
    // Both archives come from one input, which -k preserves for the second run. Explicit output
    // names keep them apart, since the default name would be the same for both.
    ASSERT_EQ(pack({"-k", "--method=85", "-o", dir.file("a.vpk"), in}).status, 0);
    ASSERT_EQ(pack({"-k", "--variant=5", "-o", dir.file("b.vpk"), in}).status, 0);
    process_result r = pack({"-l", dir.file("a.vpk"), dir.file("b.vpk")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, a, b;
    std::getline(lines, header);
    std::getline(lines, a);
    std::getline(lines, b);
    EXPECT_NE(header.find("Ratio"), std::string::npos);
    // The packed size is read from the file instead of being written into the test, so a change in
    // how tightly the encoder packs does not break the check.
    const std::string a_size = std::to_string(std::filesystem::file_size(dir.file("a.vpk")));
    EXPECT_NE(a.find(a_size), std::string::npos) << a;
    // The spaces on both sides keep the number from matching inside a longer one. The same goes
    // for the variant " 5 " below.
    EXPECT_NE(a.find(" 100000 "), std::string::npos) << a;
    EXPECT_NE(a.find("0x85"), std::string::npos) << a;
    EXPECT_NE(b.find("0x89"), std::string::npos) << b;
    EXPECT_NE(b.find(" 5 "), std::string::npos) << b;
    EXPECT_NE(b.find("b.vpk"), std::string::npos) << b;
}

TEST_F(PackCli, KeepForceAndOutputFile) {
    dir.write("f", text);
    const std::string cwd = dir.path.string();
    ASSERT_EQ(pack({"-k", "f"}, "", cwd).status, 0);
    EXPECT_TRUE(exists(dir, "f"));
    // Kept to tell an untouched output from a rewritten one. The next runs use level 1 instead of
    // the default, so their bytes differ from these, and equality means that nothing was written.
    const std::string first = dir.read("f.vpk");

    // An existing output is left alone without -f.
    process_result r = pack({"-k", "-1", "f"}, "", cwd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trob-pack: f.vpk: file exists (use -f to overwrite)\n");
    EXPECT_EQ(dir.read("f.vpk"), first);
    // Short options may be bundled, and the level digit may be part of the bundle: this is -k -f
    // -1.
    r = pack({"-kf1", "f"}, "", cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(dir.read("f.vpk"), first);

    r = pack({"-d", "-o", "back", "f.vpk"}, "", cwd);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("back"), str(text));
    EXPECT_TRUE(exists(dir, "f.vpk")) << "-o keeps the input";
}

TEST_F(PackCli, StandardInputToStandardOutput) {
    // Without a file argument the tool reads standard input and writes standard output. The "-"
    // further down asks for the same thing by name.
    process_result packed = pack({}, str(text));
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(unpack(raw(packed.out)), text);
    process_result back = pack({"-d"}, packed.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, str(text));
    back = pack({"-dc", "-"}, packed.out);
    EXPECT_EQ(back.out, str(text));
    EXPECT_EQ(pack({"-t"}, packed.out).status, 0);
    EXPECT_EQ(listing(dir), std::set<std::string>{});
}

TEST_F(PackCli, TestAndUnpackRejectDamagedDataWithoutLeavingOutput) {
    dir.write("good", text);
    ASSERT_EQ(pack({"--method=85", "good"}, "", dir.path.string()).status, 0);
    std::string damaged = dir.read("good.vpk");
    // A distance reaching before the start: the literal run is cut to one byte.
    damaged.resize(damaged.size() / 2);
    dir.write("bad.vpk", damaged);

    process_result r = pack({"-t", "good.vpk"}, "", dir.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    r = pack({"-t", "bad.vpk"}, "", dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trob-pack: bad.vpk: packed data is corrupt\n");
    // Unpacking would create "bad" and, on success, remove "bad.vpk". After the failure the first
    // must be absent and the second still present. "good" is not in the expected listing because
    // packing it without -k removed it.
    r = pack({"-d", "bad.vpk"}, "", dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listing(dir), (std::set<std::string>{"good.vpk", "bad.vpk"}));
}

// err is the complete expected standard error, including the newline, so an additional line of
// output fails the case. It also labels the failing case.
struct error_case {
    std::vector<std::string> args;
    std::string err;
};

TEST_F(PackCli, ErrorsAreOneLineAndStatusOne) {
    dir.write("plain.vpk", "just text");
    dir.write("plain", "just text");
    dir.write("empty", "");
    // 9 MiB is 9437184 bytes, above the 8388608 that method 85 takes, so the size check is what
    // stops this case.
    bytes big(9 << 20, 'x');
    dir.write("big", big);
    // The files above are chosen so that each case reaches the check it is meant for. "-d
    // plain.vpk" stops because "plain" exists, while "-dc plain.vpk" has no output file to collide
    // with and so gets as far as looking at the contents.
    const error_case cases[] = {
        {{"missing"}, "trob-pack: missing: No such file or directory\n"},
        {{"-dc", "plain.vpk"}, "trob-pack: plain.vpk: not packed data\n"},
        {{"-d", "plain.vpk"}, "trob-pack: plain: file exists (use -f to overwrite)\n"},
        {{"-d", "plain"}, "trob-pack: plain: no .vpk suffix (use -o, -c or --in-place)\n"},
        {{"plain.vpk"}, "trob-pack: plain.vpk: already has the .vpk suffix\n"},
        {{"empty"},
         "trob-pack: empty: empty input cannot be packed (the host reads it as plain data)\n"},
        {{"--method=85", "big"},
         "trob-pack: big: input larger than 8 MiB, the most method 85 holds (use --method=89)\n"},
        {{"-o", "x", "plain", "empty"},
         "trob-pack: -o takes a single input file (try 'trob-pack --help')\n"},
        {{"--method=84", "plain"},
         "trob-pack: invalid value '84' for --method (83, 85 or 89) (try 'trob-pack --help')\n"},
        {{"--lc=2", "--method=85", "plain"},
         "trob-pack: --variant, --lc, --lp and --pb apply to method 89 only (try 'trob-pack "
         "--help')\n"},
        {{"--lc=9", "plain"}, "trob-pack: invalid value '9' for --lc (try 'trob-pack --help')\n"},
        {{"-x"}, "trob-pack: unknown option '-x' (try 'trob-pack --help')\n"},
        {{"--app", "plain"}, "trob-pack: plain: not a VELTRA01 application\n"},
        {{"-k", "--in-place", "plain"},
         "trob-pack: -k cannot keep a file that is replaced under its own name (try 'trob-pack "
         "--help')\n"},
    };
    // Taken once and compared after every case: a failed run may neither add nor remove a file.
    // This also lets the cases share their input files without affecting one another.
    const std::set<std::string> before = listing(dir);
    for (const error_case& c : cases) {
        process_result r = pack(c.args, "", dir.path.string());
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listing(dir), before) << c.err;
    }
    // The other files go on after one fails.
    process_result r = pack({"-k", "missing", "plain"}, "", dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(exists(dir, "plain.vpk"));
}

TEST_F(PackCli, WriteErrorsAreReported) {
    const std::string in = dir.write("in", text);
    // Standard output on a full device, through sh.
    process_result r =
        test_support::run_process({"/bin/sh", "-c", pack_binary() + " -c " + in + " > /dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trob-pack: (stdout): No space left on device\n");
    r = pack({"-k", "-o", dir.file("no/such/dir/out"), in});
    EXPECT_EQ(r.status, 1);
    // rfind with start position 0 can match only at index 0, so this is a "starts with" test. The
    // system's reason after the name is left open.
    EXPECT_EQ(r.err.rfind("trob-pack: " + dir.file("no/such/dir/out") + ": ", 0), 0u) << r.err;
}

TEST_F(PackCli, InPlaceKeepsTheNameAndPermissions) {
    const std::string f = dir.write("table.dat", text);
    // A mode that differs from the usual 0644 of a new file, so a replacement file that did not
    // take over the permissions would be noticed.
    chmod(f.c_str(), 0640);
    process_result r = pack({"--in-place", "--method=85", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir), (std::set<std::string>{"table.dat"}));
    EXPECT_EQ(unpack(raw(dir.read("table.dat"))), text);
    struct stat st;
    stat(f.c_str(), &st);
    // st_mode also holds the file type, and the mask leaves just the permission bits for the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // The name has no .vpk suffix to go by, so the tool has to recognise packed data from what the
    // file holds. The file must be left as it was, since the next step unpacks it.
    r = pack({"--in-place", f});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trob-pack: " + f + ": already packed\n");

    r = pack({"-d", "--in-place", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("table.dat"), str(text));
}

// An application that prints "Hi" and ends: the short header with the header flags 5 (no
// jump filter, a service call in front of the code), then the print call's stream.
bytes hello_app() {
    return {0x56, 0x01, 0x05, 0x50, 0x20, 'H', 'i'};
}

TEST_F(PackCli, PackedApplicationsRunInTheHost) {
    const std::vector<std::vector<std::string>> modes = {
        {"--app"},
        {"--app", "--method=83"},
        {"--app", "--method=85", "-9"},
        {"--app-short"},
        {"--app-short", "--variant=1"},
        {"--app-short", "--variant=5", "--lc=0", "--pb=0"}};
    for (const auto& mode : modes) {
        // Written anew in each round because packing an application replaces the file under its
        // own name. A round that failed halfway would otherwise hand a packed file to the next
        // mode.
        const std::string app = dir.write("hello.v01", hello_app());
        std::vector<std::string> args = mode;
        args.push_back(app);
        process_result r = pack(args);
        ASSERT_EQ(r.status, 0) << mode[0] << ": " << r.err;
        const std::string packed = dir.read("hello.v01");
        // The two kinds differ in what the file starts with. The short form still begins with an
        // application header, while the other is a packed stream from its first byte, so
        // unpacked_size can read it directly.
        if (mode[0] == "--app-short") {
            EXPECT_EQ(packed.substr(0, 3), "\x56\x01\x70");
        } else {
            EXPECT_GE(unpacked_size(reinterpret_cast<const uint8_t*>(packed.data()), packed.size()),
                      1);
        }
        // Runs the packed file as it lies on disk, so this covers the host's own unpacking and
        // start-up, which a byte comparison would not.
        process_result run = test_support::run_process({test_support::bin_path("trob"), app});
        EXPECT_EQ(run.status, 0) << mode.back();
        EXPECT_EQ(run.out, "Hi\n") << mode.back();

        r = pack({"-l", app});
        EXPECT_EQ(r.status, 0) << r.err;
        if (mode[0] == "--app-short") {
            EXPECT_NE(r.out.find("app-short"), std::string::npos) << r.out;
        }

        // One -d --app serves both forms, and it must give back the original file byte for byte,
        // header included.
        r = pack({"-d", "--app", app});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(raw(dir.read("hello.v01")), hello_app()) << mode.back();
    }
}

// Runs trob-pack with standard output on a terminal; returns its status and what it printed.
std::pair<int, std::string> on_terminal(const std::vector<std::string>& args) {
    int master = -1;
    // The child gets the terminal as standard input, output and error, so what the caller sees is
    // output and messages mixed in one stream. That is why the tests search this text instead of
    // comparing it whole.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<std::string> all = {pack_binary()};
        all.insert(all.end(), args.begin(), args.end());
        // execv wants writable char pointers and a null at the end. They point into the strings of
        // `all`, which therefore must not change once the pointers are taken.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers that the
        // child inherited from the test program, which would otherwise run or be flushed twice.
        _exit(127);
    }
    std::string seen;
    char buf[4096];
    // Reading has to finish before waitpid: a child that fills the terminal's buffer blocks until
    // someone reads, and waiting first would hang both. When the child's side closes, Linux
    // reports an error rather than end of file, so the loop stops on -1 as well as on 0.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
    int ws = 0;
    waitpid(pid, &ws, 0);
    close(master);
    // A child ended by a signal has no exit status and gives -1, which matches none of the
    // expected values.
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, seen};
}

TEST_F(PackCli, RefusesPackedBytesOnATerminalWithoutForce) {
    const std::string in = dir.write("in", "a few words, a few words, a few words");
    auto [status, seen] = on_terminal({"-c", in});
    EXPECT_EQ(status, 1);
    EXPECT_NE(seen.find("trob-pack: " + in +
                        ": refusing to write packed data to a terminal (use -f to force)"),
              std::string::npos)
        << seen;
    EXPECT_EQ(on_terminal({"-c", "-f", in}).first, 0);
    ASSERT_EQ(pack({"-k", in}).status, 0);
    auto [dstatus, dseen] = on_terminal({"-dc", in + ".vpk"});
    EXPECT_EQ(dstatus, 0) << "unpacked bytes may go to a terminal";
    EXPECT_NE(dseen.find("a few words"), std::string::npos);
}

TEST_F(PackCli, ProgressOnlyOnATerminalAndForLargeInput) {
    const std::string big = dir.write("big", words(3 << 20, 5));
    for (const char* method : {"--method=85", "--method=89"}) {
        // -f is needed because -c on a terminal is otherwise refused. The packed bytes land in
        // `seen` along with the progress text.
        auto [status, seen] = on_terminal({"-1", method, "-c", big, "-f"});
        EXPECT_EQ(status, 0);
        EXPECT_NE(seen.find("trob-pack: " + big + ": "), std::string::npos) << method;
        EXPECT_NE(seen.find("%"), std::string::npos) << method;
        // The same through pipes, and with -q on the terminal: silent.
        process_result r = pack({"-1", method, "-c", big});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "") << method;
        // Packs to a file instead of -c, so nothing but messages could reach the terminal and an
        // empty string really means silence. -f lets the second method overwrite the big.vpk that
        // the first one left.
        auto [qstatus, qseen] = on_terminal({"-1", "-q", method, "-k", big, "-f"});
        EXPECT_EQ(qstatus, 0);
        EXPECT_EQ(qseen, "") << method;
    }
}

TEST_F(PackCli, StoppedWhilePackingLeavesNoFileBehind) {
    // Large enough that packing it at the thorough level takes well over the delay below.
    dir.write("big", random_bytes(8 << 20, 4));
    const std::string cwd = dir.path.string();
    // Forks here instead of using pack(), because the test needs the process id while the tool is
    // still running.
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::string bin = pack_binary();
        // The argument list is variadic, so the end marker is cast to a pointer: a bare null
        // constant might be passed as an int of another size. Exit codes 126 and 127 mark a failed
        // start, and either one fails the WIFSIGNALED check below.
        execl(bin.c_str(), bin.c_str(), "-9", "-q", "big", static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(300 * 1000);
    kill(pid, SIGTERM);
    int ws = 0;
    waitpid(pid, &ws, 0);
    ASSERT_TRUE(WIFSIGNALED(ws)) << "finished before the signal; the input is too small";
    // The process must end by the signal itself, not by exiting with a code after cleaning up, so
    // that a calling shell can see that it was interrupted.
    EXPECT_EQ(WTERMSIG(ws), SIGTERM);
    // Two things at once: no partial output or temporary file remains, and the input, removed only
    // after success, is still there.
    EXPECT_EQ(listing(dir), (std::set<std::string>{"big"}));
}

}  // namespace

namespace {

TEST_F(PackCli, VersionHelpAndLevelNames) {
    process_result r = pack({"-V"});
    EXPECT_EQ(r.status, 0);
    // Only the start is compared, so a new version number does not break the test.
    EXPECT_EQ(r.out.rfind("trob-pack (trob) ", 0), 0u) << r.out;
    EXPECT_EQ(pack({"--version"}).out, r.out);
    r = pack({"--help"});
    EXPECT_NE(r.out.find("Exit status: 0 on success, 1 on any error, 2 when there were warnings"),
              std::string::npos);
    EXPECT_NE(r.out.find("(default 6)"), std::string::npos) << "the encoder's own default level";
    const std::string in = dir.write("in", text);
    // Comparing whole outputs relies on packing being repeatable: the same input at the same level
    // gives the same bytes.
    for (const auto& [name, level] : {std::pair{"--best", "-9"}, std::pair{"--fast", "-1"}}) {
        EXPECT_EQ(pack({name, "-c", in}).out, pack({level, "-c", in}).out) << name;
    }
}

TEST_F(PackCli, ThreadsWorkOnFilesAtOnceAndSpeakInTheirOrder) {
    const std::string cwd = dir.path.string();
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        names.push_back("f" + std::to_string(i));
        // Sizes run from 40000 to 65000 with a different seed each, so the files take different
        // times and parallel jobs are unlikely to finish neatly in order.
        dir.write(names.back(), words(40000 + 5000 * i, 30 + i));
    }
    names.insert(names.begin() + 2, "missing");
    // The list is now f0 f1 missing f2 f0 f3 f4 f5: eight arguments, two of which fail, leaving
    // six packed files. The failures sit between successes so that messages printed out of order
    // would show.
    names.insert(names.begin() + 4, "f0");  // a second time: its output now exists
    std::vector<std::string> serial = {"-k"}, parallel = {"-k", "-T", "0"};
    serial.insert(serial.end(), names.begin(), names.end());
    parallel.insert(parallel.end(), names.begin(), names.end());
    process_result one = pack(serial, "", cwd);
    std::map<std::string, std::string> packed;
    for (const std::string& name : listing(dir)) {
        if (has_suffix(name, ".vpk")) packed[name] = dir.read(name);
    }
    // The outputs are removed so that the parallel run starts from the same directory as the
    // serial one. With them in place every file would fail as already existing.
    for (const auto& [name, bytes] : packed) std::filesystem::remove(dir.file(name));
    ASSERT_EQ(packed.size(), 6u) << one.err;
    process_result many = pack(parallel, "", cwd);
    EXPECT_EQ(many.status, one.status);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.err, one.err);
    EXPECT_NE(one.err.find("missing"), std::string::npos);
    for (const auto& [name, bytes] : packed) EXPECT_EQ(dir.read(name), bytes) << name;

    // Testing and listing several files at once: the same words in the same order.
    std::vector<std::string> vpk = {"-T4", "-t"};
    for (const auto& [name, bytes] : packed) vpk.push_back(name);
    process_result tested = pack(vpk, "", cwd);
    EXPECT_EQ(tested.status, 0) << tested.err;
    // The first two entries are the options, and replacing them in place reuses the same file
    // list: -t becomes -l, then -T4 becomes -T1 for the single-threaded listing to compare with.
    vpk[1] = "-l";
    process_result listed = pack(vpk, "", cwd);
    vpk[0] = "-T1";
    EXPECT_EQ(listed.out, pack(vpk, "", cwd).out);
    EXPECT_NE(listed.out.find("(totals)"), std::string::npos);
}

TEST_F(PackCli, VerboseListAddsPropertiesAndWindow) {
    const std::string in = dir.write("in", text);
    ASSERT_EQ(pack({"-k", "--variant=1", "--lc=0", "--pb=0", in}).status, 0);
    process_result r = pack({"-lv", in + ".vpk"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Props"), std::string::npos);
    EXPECT_NE(r.out.find("Window"), std::string::npos);
    // Variant 1 with property 0 is built in (index 2): one property byte, 0x21; 128 KiB.
    EXPECT_NE(r.out.find(" 21  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("128 KiB"), std::string::npos) << r.out;
}

TEST_F(PackCli, VerboseShowsProgressAndASummaryOnATerminal) {
    if (!test_support::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    dir.write("big", words(3 << 20, 41));
    // The echoed status marks the end of the run for watch_until, and the sleep keeps the terminal
    // open while its screen is read.
    test_support::tmux_terminal term(pack_binary() + " -v -k -6 big; echo status=$?; sleep 60",
                                     dir.path.string());
    ASSERT_TRUE(term.ok);
    std::string progress, screen = term.watch_until("status=", "%", &progress);
    EXPECT_NE(screen.find("status=0"), std::string::npos) << screen;
    // Percent, bytes in of the total, bytes out and the ratio, speed and time (ETA once it can
    // be told).
    EXPECT_NE(progress.find("trob-pack: big: "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" / 3.0 MiB in, "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" out = 0."), std::string::npos) << progress;
    EXPECT_NE(progress.find("/s, "), std::string::npos) << progress;
    // The summary: sizes in and out, ratio, speed and time.
    EXPECT_NE(screen.find("trob-pack: big: 3.0 MiB -> "), std::string::npos) << screen;
    EXPECT_NE(screen.find(" = 0."), std::string::npos) << screen;

    // Standard output into a pipe while standard error is the terminal: only the packed bytes
    // go down the pipe.
    test_support::tmux_terminal piped(
        pack_binary() + " -v -1 -c big | cat > piped.vpk; echo status=$?; sleep 60",
        dir.path.string());
    ASSERT_TRUE(piped.ok);
    screen = piped.watch_until("status=");
    EXPECT_NE(screen.find("status=0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("trob-pack: big: 3.0 MiB -> "), std::string::npos) << screen;
    // words() gives the same bytes for the same length and seed, so the expected data is generated
    // again instead of being kept.
    EXPECT_EQ(unpack(raw(dir.read("piped.vpk"))), words(3 << 20, 41));

    // Through pipes: the summary on standard error, nothing but data on standard output.
    process_result r = pack({"-v", "-c", dir.file("big")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.rfind("trob-pack: " + dir.file("big") + ": 3.0 MiB -> ", 0), 0u) << r.err;
    EXPECT_EQ(unpack(raw(r.out)), words(3 << 20, 41));
}

}  // namespace
