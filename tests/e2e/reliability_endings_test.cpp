// How the host ends when the application faults or a termination signal arrives: the report,
// the status or the signal, the bytes written through a slot on disk, and a terminal left as
// it was. The terminal cases run in a tmux session of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/assemble.h"
#include "support/ending_app.h"
#include "support/run_process.h"
#include "support/tmux_terminal.h"

using namespace test_support;

namespace {

// Endings at code offset 0x80.
const char null_read[] = "mov (%eax), %eax";
const char invalid_instruction[] = "ud2";
const char division_by_zero[] = "div %ecx";
const char stack_run_off[] = "1: push %eax\n jmp 1b";
const char busy_loop[] = "1: jmp 1b";
const char long_sleep[] =  // sleep 600 s: reserved 0, e = 32 (A0), v = 600 (E258)
    "call *(%esi)\n .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8A, 0x0A, 0x0E, 0x25, 0x80";
const char key_wait[] = "call *(%esi)\n .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8B, 0x30";

struct fault_case {
    const char* ending;
    const char* report;
};
const fault_case faults[] = {
    {null_read, "SIGSEGV \\(invalid memory access\\)"},
    {invalid_instruction, "SIGILL \\(invalid instruction\\)"},
    {division_by_zero, "SIGFPE \\(arithmetic error\\)"},
    {stack_run_off, "SIGSEGV \\(invalid memory access\\)"},
};

// The report names the signal and the EIP of the instruction at code offset 0x80 (the code
// image starts on a page boundary).
std::string report_pattern(const char* report) {
    return std::string("Application fault: ") + report +
           " at EIP 0x[0-9a-f]{5}080 \\(code offset 0x80\\)\n";
}

TEST(ReliabilityEndings, EveryKindOfFaultIsReported) {
    for (const fault_case& f : faults) {
        SCOPED_TRACE(f.ending);
        temp_dir dir;
        std::string app = dir.write("app.v01", ending_app("no newline", f.ending));
        process_result r = run_process({bin_path("trob"), app}, "", dir.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.out, testing::MatchesRegex("no newline\n" + report_pattern(f.report)));
        EXPECT_EQ(dir.read("out"), "hello");
    }
}

// A running trob with its standard output on a pipe and its standard input on another that
// stays open and empty (so that a key wait waits).
struct running_host {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string output;

    running_host(const std::string& app, const std::string& cwd) {
        int i[2], o[2];
        if (pipe(i) || pipe(o)) std::abort();
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            for (int fd : {i[0], i[1], o[0], o[1]}) close(fd);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::string trob = bin_path("trob");
            execl(trob.c_str(), trob.c_str(), app.c_str(), nullptr);
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
    }
    ~running_host() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(in);
        close(out);
    }
    // Reads standard output until it holds `text`.
    bool read_until(const std::string& text) {
        char buf[256];
        while (output.find(text) == std::string::npos) {
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) return false;
            output.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The signal that ended the process, 0 when it exited, -1 when it still runs after
    // `seconds`.
    int ended_by(int seconds) {
        for (int i = 0; i < seconds * 100; ++i) {
            int ws;
            if (waitpid(pid, &ws, WNOHANG) == pid) {
                pid = -1;
                return WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
};

TEST(ReliabilityEndings, SignalsEndEveryKindOfWait) {
    const struct {
        const char* ending;
        int sig;
    } cases[] = {
        {busy_loop, SIGTERM}, {long_sleep, SIGINT}, {long_sleep, SIGTERM},
        {key_wait, SIGHUP},   {key_wait, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ", signal " + std::to_string(c.sig));
        temp_dir dir;
        running_host h(dir.write("app.v01", ending_app("ready\\n", c.ending)), dir.path.string());
        ASSERT_TRUE(h.read_until("ready\n"));
        kill(h.pid, c.sig);
        // The sleep would last ten minutes and the key never comes: ending at all is the test.
        EXPECT_EQ(h.ended_by(30), c.sig);
        EXPECT_EQ(dir.read("out"), "hello");
    }
}

// Prints 64 KiB of the stack area at a time, forever.
const char flood[] = R"(
        mov %esp, %edx
        sub $0x80000, %edx
        1: call *(%esi)
        .byte 0x52, 0xDF, 0x62  # print 65536 bytes from memory at EDX
        jmp 1b)";

TEST(ReliabilityEndings, SecondSignalEndsAWriteToAFullPipe) {
    // The test never reads past "ready".
    temp_dir dir;
    std::string app = dir.write("app.v01", ending_app("ready\\n", flood));
    running_host h(app, dir.path.string());
    ASSERT_TRUE(h.read_until("ready\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe fills
    kill(h.pid, SIGTERM);
    // The write in progress completes first: the host is still there, blocked.
    EXPECT_EQ(h.ended_by(1), -1);
    kill(h.pid, SIGTERM);
    EXPECT_EQ(h.ended_by(30), SIGTERM);
}

TEST(ReliabilityEndings, OutputReaderGoingAwayKeepsTheWrittenFiles) {
    temp_dir dir;
    running_host h(dir.write("app.v01", ending_app("ready\\n", flood)), dir.path.string());
    ASSERT_TRUE(h.read_until("ready\n"));
    close(h.out);
    h.out = -1;
    EXPECT_EQ(h.ended_by(30), SIGPIPE);
    EXPECT_EQ(dir.read("out"), "hello");
}

// Records the terminal's settings, runs the application (recording its pid), its status and
// the settings afterwards. The trap keeps the shell going when Ctrl-C ends the application.
std::string terminal_script(const std::string& app) {
    return "trap ':' INT\n"
           "ulimit -c 0\n"
           "stty -a > before\n"
           "sh -c 'echo $$ > pid; exec \"$0\" \"$1\"' " +
           bin_path("trob") + " " + app +
           " 2> stderr\n"
           "echo $? > status\n"
           "stty -a > after\n"
           "echo DONE\n"
           "sleep 60\n";
}

TEST(ReliabilityEndings, TerminalIsRestoredAfterFaultsAndSignals) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    // How the test ends the application: 0 lets it fault, "C-c" types Ctrl-C, otherwise the
    // signal is sent to its pid.
    const struct {
        const char* ending;
        int sig;
        int status;  // what the shell reports: 1, or 128 + the signal
    } cases[] = {
        {null_read, 0, 1},         {division_by_zero, 0, 1},  {busy_loop, SIGINT, 130},
        {busy_loop, SIGTERM, 143}, {long_sleep, SIGHUP, 129}, {key_wait, SIGINT, 130},
        {key_wait, SIGTERM, 143},  {key_wait, SIGQUIT, 131},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ending) + ", signal " + std::to_string(c.sig));
        temp_dir dir;
        std::string app = dir.write("app.v01", ending_app("ready", c.ending));
        dir.write("run.sh", terminal_script(app));
        tmux_terminal t("sh " + dir.file("run.sh"), dir.path.string());
        ASSERT_TRUE(t.ok);
        ASSERT_TRUE(t.wait_for("ready")) << t.screen();
        if (c.sig == SIGINT) {
            t.keys("C-c");
        } else if (c.sig != 0) {
            pid_t pid = std::stoi(read_when_written(dir, "pid"));
            kill(pid, c.sig);
        }
        ASSERT_TRUE(t.wait_for("DONE")) << t.screen();
        EXPECT_EQ(read_when_written(dir, "status"), std::to_string(c.status) + "\n");
        std::string before = read_when_written(dir, "before");
        EXPECT_NE(before.find(" icanon"), std::string::npos) << before;
        EXPECT_EQ(read_when_written(dir, "after"), before);
        EXPECT_EQ(dir.read("out"), "hello");
    }
}

}  // namespace
