// Application files run by their path once trob is registered with binfmt_misc. The handlers
// registered here have a name of their own (trob-test-PID-N), so that runs in parallel and the
// system's own registration are left alone, and are removed on every way out of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "install/install_support.h"

using namespace test_support;

namespace {

constexpr const char* binfmt_dir = "/proc/sys/fs/binfmt_misc";

// The handlers registered under `name`; removed when the value goes, and by a terminating
// signal that reaches the test.
struct registration {
    static inline std::string active;
    std::string name;
    process_result installed;

    explicit registration(const std::string& n) : name(n) {
        active = name;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) signal(s, on_signal);
        installed = run_process({bin_path("trob"), "--binfmt-install=" + name});
    }
    ~registration() {
        run_process({bin_path("trob"), "--binfmt-remove=" + name});
        active.clear();
    }
    static void on_signal(int s) {
        if (!active.empty()) {
            // Only async-signal-safe calls: write "-1" into each handler's file.
            for (const char* suffix : {"", "-packed"}) {
                std::string path = std::string(binfmt_dir) + "/" + active + suffix;
                int fd = open(path.c_str(), O_WRONLY);
                if (fd >= 0) {
                    (void)!write(fd, "-1", 2);
                    close(fd);
                }
            }
        }
        signal(s, SIG_DFL);
        raise(s);
    }
};

// Handlers this build's trob registered in a test that was killed before its cleanup ran (its
// process is gone); those of other builds are left alone.
void remove_stale_handlers() {
    for (const auto& e : std::filesystem::directory_iterator(binfmt_dir)) {
        std::string name = e.path().filename().string();
        int pid = 0;
        if (std::sscanf(name.c_str(), "trob-test-%d-", &pid) != 1 || name.size() < 8 ||
            name.compare(name.size() - 7, 7, "-packed") == 0 || kill(pid, 0) == 0)
            continue;
        std::ifstream entry(e.path());
        std::string text((std::istreambuf_iterator<char>(entry)), {});
        if (text.find("interpreter " + bin_path("trob") + "\n") != std::string::npos)
            run_process({bin_path("trob"), "--binfmt-remove=" + name});
    }
}

std::string unique_name() {
    remove_stale_handlers();
    static int counter = 0;
    return "trob-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Why handlers cannot be registered here, or empty when they can be tried.
std::string cannot_register() {
    if (geteuid() != 0) return "registering a binfmt_misc handler needs root";
    if (access((std::string(binfmt_dir)).c_str(), F_OK) != 0)
        return "the kernel has no binfmt_misc (no /proc/sys/fs/binfmt_misc)";
    return "";
}

// Copies an example into `dir` as an executable file.
std::string executable_copy(const temp_dir& dir, const std::string& example,
                            const std::string& as) {
    std::filesystem::copy_file(example_path(example), dir.file(as));
    chmod(dir.file(as).c_str(), 0755);
    return dir.file(as);
}

TEST(Binfmt, ApplicationsRunByTheirPath) {
    if (std::string why = cannot_register(); !why.empty()) GTEST_SKIP() << why;
    registration reg(unique_name());
    if (reg.installed.status != 0 && reg.installed.out.find("mount") != std::string::npos)
        GTEST_SKIP() << "binfmt_misc cannot be mounted here: " << reg.installed.out;
    ASSERT_EQ(reg.installed.status, 0) << reg.installed.out;
    ASSERT_TRUE(std::filesystem::exists(std::string(binfmt_dir) + "/" + reg.name));

    temp_dir dir;
    executable_copy(dir, "hello", "hello.v01");
    executable_copy(dir, "cat", "cat.v01");
    dir.write("note.txt", "note\n");
    // The packed forms: a packed file and the short packed form.
    executable_copy(dir, "hello", "packed.v01");
    executable_copy(dir, "hello", "short.v01");
    ASSERT_EQ(run_process({bin_path("trob-pack"), "--app", dir.file("packed.v01")}).status, 0);
    ASSERT_EQ(run_process({bin_path("trob-pack"), "--app-short", dir.file("short.v01")}).status, 0);

    struct run_case {
        const char* name;
        std::string command;
        std::string out;
    };
    const run_case cases[] = {
        {"by a relative path", "./hello.v01", "Hello, world!\n"},
        {"with arguments", "./cat.v01 note.txt", "note\n"},
        {"packed", "./packed.v01", "Hello, world!\n"},
        {"short packed form", "./short.v01", "Hello, world!\n"},
        {"found on PATH", "PATH=" + dir.path.string() + ":$PATH; hello.v01", "Hello, world!\n"},
        {"by an absolute path from elsewhere", "cd / && " + shell_word(dir.file("hello.v01")),
         "Hello, world!\n"},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hang must not get the test killed before it removes its handlers.
        process_result r =
            bash("timeout -s KILL 30 bash -c " + shell_word(c.command), dir.path.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Binfmt, RegistersWhatTheBinfmtDFileSaysAndRemovesIt) {
    if (std::string why = cannot_register(); !why.empty()) GTEST_SKIP() << why;
    std::string name = unique_name();
    {
        registration reg(name);
        if (reg.installed.status != 0) GTEST_SKIP() << reg.installed.out;
        // The lines trob wrote are those of the file for systemd-binfmt, with its own name and
        // path put in.
        std::ifstream conf(std::string(TROB_SOURCE_DIR) + "/cmake/trob-binfmt.conf.in");
        std::string expected, line;
        while (std::getline(conf, line)) {
            if (line.empty() || line[0] == '#') continue;
            line.replace(line.find("@trob@"), 6, bin_path("trob"));
            line.replace(1, 4, name);
            expected += "registered " + line + "\n";
        }
        EXPECT_EQ(reg.installed.out, expected);
        std::ifstream entry(std::string(binfmt_dir) + "/" + name + "-packed");
        std::string text((std::istreambuf_iterator<char>(entry)), {});
        EXPECT_NE(text.find("magic ffffff010000004252495641434d50"), std::string::npos) << text;
        // Registering again replaces the handlers instead of failing.
        process_result again = run_process({bin_path("trob"), "--binfmt-install=" + name});
        EXPECT_EQ(again.status, 0) << again.out;
    }
    EXPECT_FALSE(std::filesystem::exists(std::string(binfmt_dir) + "/" + name));
    EXPECT_FALSE(std::filesystem::exists(std::string(binfmt_dir) + "/" + name + "-packed"));
    process_result r = run_process({bin_path("trob"), "--binfmt-remove=" + name});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no binfmt_misc handler " + name + " was registered\n");
}

TEST(Binfmt, RefusesWhatTheKernelCannotTake) {
    for (const char* name : {"a/b", "a:b", "register", "status", ".", ""}) {
        process_result r = run_process({bin_path("trob"), std::string("--binfmt-install=") + name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, std::string("trob: '") + name + "' cannot name a binfmt_misc handler\n");
    }
    // The registration line is separated by ':', so trob cannot be registered from such a path.
    temp_dir dir;
    std::filesystem::create_directory(dir.file("a:b"));
    std::string trob = dir.file("a:b/trob");
    std::filesystem::copy_file(bin_path("trob"), trob);
    chmod(trob.c_str(), 0755);
    process_result r = run_process({trob, "--binfmt-install=x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "trob: binfmt_misc cannot take a path with ':' in it: " + trob + "\n");
}

}  // namespace
