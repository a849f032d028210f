// Confinement end to end: hostile applications end with one clear line and status 1, with what
// they wrote through a slot on disk and the terminal as it was; state an application may change
// (FS, AC, DF, the control words) does not disturb the host; nothing of the host lies below
// 4 GiB; -unconfined and -confine-files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/assemble.h"
#include "support/ending_app.h"
#include "support/run_process.h"
#include "support/tmux_terminal.h"

using namespace test_support;

namespace {

// Enters the 64-bit code segment at the next instruction, assembled as 64-bit code.
const std::string to_64_bit = R"(
        pushl $0x33
        lea 1f(%ebx), %eax
        pushl %eax
        lret
        .code64
1:)";

struct hostile_case {
    const char* name;
    std::string ending;
    const char* line;  // the whole line after "no newline", a regular expression
};

const std::string direct_call = "Application made a direct system call ";
// Intel CPUs run sysenter and refuse syscall in 32-bit code; AMD CPUs do the opposite. The
// kernel does not tell where a fast system call was made.
const char fast_call_line[] =
    "\n(Application made a direct system call getpid \\(i386 ABI, 20\\) by sysenter or "
    "syscall|Application fault: SIGILL \\(invalid instruction\\) at EIP 0x[0-9a-f]{5}085 "
    "\\(code offset 0x85\\))\n";

const hostile_case hostile_cases[] = {
    {"int 0x80 getpid", "mov $20, %eax\n int $0x80",
     "\nApplication made a direct system call getpid \\(i386 ABI, 20\\) at EIP 0x[0-9a-f]{5}085 "
     "\\(code offset 0x85\\)\n"},
    {"int 0x80 execve", "mov $11, %eax\n int $0x80",
     "\nApplication made a direct system call execve \\(i386 ABI, 11\\) at EIP 0x[0-9a-f]{5}085 "
     "\\(code offset 0x85\\)\n"},
    // Intel CPUs run sysenter and refuse syscall in 32-bit code; AMD CPUs do the opposite.
    {"sysenter", "mov $20, %eax\n sysenter", fast_call_line},
    {"syscall in 32-bit code", "mov $20, %eax\n syscall", fast_call_line},
    {"64-bit syscall", to_64_bit + "mov $39, %eax\n syscall\n .code32",
     "\nApplication made a direct system call getpid \\(x86-64 ABI, 39\\) at RIP "
     "0x00000000[0-9a-f]{8} in 64-bit code\n"},
    {"x32 syscall", to_64_bit + "mov $0x40000027, %eax\n syscall\n .code32",
     "\nApplication made a direct system call getpid \\(x32 ABI, 39\\) at RIP "
     "0x00000000[0-9a-f]{8} in 64-bit code\n"},
    {"fault in 64-bit code", to_64_bit + "xor %eax, %eax\n mov (%rax), %rax\n .code32",
     "\nApplication fault: SIGSEGV \\(invalid memory access\\) at RIP 0x00000000[0-9a-f]{8} in "
     "64-bit code\n"},
    {"int3", "int3",
     "\nApplication fault: SIGTRAP \\(breakpoint or single step\\) at EIP 0x[0-9a-f]{5}081 "
     "\\(code offset 0x81\\)\n"},
    {"int1", ".byte 0xF1",
     "\nApplication fault: SIGTRAP \\(breakpoint or single step\\) at EIP 0x[0-9a-f]{5}081 "
     "\\(code offset 0x81\\)\n"},
    // pushf (1 byte), orl (7), popf (1), then the trap after the nop.
    {"trap flag", "pushf\n orl $0x100, (%esp)\n popf\n nop\n nop",
     "\nApplication fault: SIGTRAP \\(breakpoint or single step\\) at EIP 0x[0-9a-f]{5}08a "
     "\\(code offset 0x8a\\)\n"},
    {"write into api_entry", "mov (%esi), %eax\n movb $0xC3, (%eax)",
     "\nApplication fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{5}082 "
     "\\(code offset 0x82\\)\n"},
    // mov (2 bytes), add (6), then the call's push faults.
    {"stack on the stub page", "mov (%esi), %esp\n add $0x100, %esp\n call *(%esi)",
     "\nApplication fault: SIGSEGV \\(invalid memory access\\) at EIP 0x[0-9a-f]{5}088 "
     "\\(code offset 0x88\\)\n"},
    {"the stub page as a buffer",
     "mov (%esi), %edx\n call *(%esi)\n .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x42, 0x52",
     "c_api: address 0x[0-9a-f]{5}000 is outside the application's memory\n"},
    {"the stub page as a name",
     "mov (%esi), %ebp\n call *(%esi)\n .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x39, 0x85, 0x35",
     "c_api: address 0x[0-9a-f]{5}000 is outside the application's memory\n"},
    // EDX + 0x200000 is the end of app_mem: the stack lies in the readable slack behind it.
    {"stack outside the application's memory",
     "mov 0xC(%esi), %edx\n lea 0x201000(%edx), %esp\n call *(%esi)\n .byte 0x00",
     "c_api: the stack pointer 0x[0-9a-f]{5}ffc is outside the application's memory\n"},
};

// Waits up to 30 seconds for a file that the shell writes last.
bool wait_for_file(const temp_dir& dir, const std::string& name) {
    for (int i = 0; i < 600; ++i) {
        if (!dir.read(name).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool have_tmux() {
    return access("/usr/bin/tmux", X_OK) == 0;
}

TEST(Confinement, HostileApplicationsEndWithOneLineTheirFilesAndTheTerminalKept) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    // Every case runs in a directory of its own, one after another in one terminal, standard
    // input the terminal and standard output a file.
    temp_dir dir;
    std::string script = "stty -a > before\n";
    size_t n = std::size(hostile_cases);
    for (size_t i = 0; i < n; ++i) {
        std::string d = "case" + std::to_string(i);
        std::filesystem::create_directory(dir.path / d);
        dir.write(d + "/app.v01", ending_app("no newline", hostile_cases[i].ending));
        script += "cd " + d + " && " + bin_path("trob") +
                  " app.v01 > stdout 2> stderr; echo $? > status; stty -a > after; cd ..\n";
    }
    script += "echo done > finished\nsleep 60\n";
    dir.write("run.sh", script);
    tmux_terminal t("sh " + dir.file("run.sh"), dir.path.string());
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(wait_for_file(dir, "finished"));
    std::string before = dir.read("before");
    EXPECT_NE(before.find(" icanon"), std::string::npos) << before;
    for (size_t i = 0; i < n; ++i) {
        const hostile_case& c = hostile_cases[i];
        SCOPED_TRACE(c.name);
        std::string d = "case" + std::to_string(i) + "/";
        EXPECT_EQ(dir.read(d + "status"), "1\n");
        EXPECT_THAT(dir.read(d + "stdout"),
                    testing::MatchesRegex(std::string("no newline") + c.line));
        EXPECT_EQ(dir.read(d + "out"), "hello");
        EXPECT_EQ(dir.read(d + "after"), before);
    }
}

// Polls a key, sleeps `seconds` and returns.
std::vector<uint8_t> key_poll_app(int seconds) {
    return short_app(filter_off, assemble(R"(
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8B, 0x20        # poll a key into EAX
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8A, 0x0A, )" +
                                          std::to_string(seconds) + R"(  # sleep
        ret)"));
}

TEST(Confinement, TwoApplicationsOnOneTerminalLeaveItAsItWas) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    // The first puts the terminal into key mode, the second starts while it is so, the first
    // ends first: the second must not put key mode back.
    temp_dir dir;
    dir.write("first.v01", key_poll_app(1));
    dir.write("second.v01", key_poll_app(2));
    std::string trob = bin_path("trob");
    dir.write("run.sh", "stty -a > before\n" + trob + " first.v01 < /dev/tty &\nsleep 0.5\n" +
                            trob +
                            " second.v01\nwait\nstty -a > after\necho done > finished\nsleep 60\n");
    tmux_terminal t("sh " + dir.file("run.sh"), dir.path.string());
    ASSERT_TRUE(t.ok);
    ASSERT_TRUE(wait_for_file(dir, "finished"));
    std::string before = dir.read("before");
    EXPECT_NE(before.find(" icanon"), std::string::npos) << before;
    EXPECT_EQ(dir.read("after"), before);
}

// Sets some state, prints "Hi" through the print service, checks that the state is still what
// it set (ud2 if not), writes "hello" through slot 4 and returns (status 0).
std::vector<uint8_t> state_app(const std::string& set, const std::string& check) {
    return short_app(filter_off, assemble(set + R"(
        call *(%esi)
        .byte 0x50, 0x20, 0x48, 0x69                    # print "Hi"
)" + check + R"(
)" + write_hello_to_out + R"(
        ret
bad:    ud2)" + out_and_hello));
}

TEST(Confinement, StateTheApplicationChangesDoesNotDisturbTheHost) {
    const struct {
        const char* name;
        const char* set;
        const char* check;
    } cases[] = {
        // A null selector reloaded: some CPUs clear the FS base with it.
        {"FS reloaded", "pushl %fs\n popl %fs", ""},
        {"FS flat", "mov $0x2b, %eax\n mov %eax, %fs",
         "mov %fs, %eax\n cmp $0x2b, %eax\n jne bad\n mov %fs:(%esi), %eax\n cmp (%esi), %eax\n"
         " jne bad"},
        {"GS flat", "mov $0x2b, %eax\n mov %eax, %gs", "mov %gs, %eax\n cmp $0x2b, %eax\n jne bad"},
        {"alignment checks", "pushf\n orl $0x40000, (%esp)\n popf", ""},
        {"direction flag", "std", "cld"},
        // Every SSE exception unmasked, rounding toward zero, flush to zero; the same for x87.
        {"control words",
         "push $0xE000\n ldmxcsr (%esp)\n movw $0x0C40, (%esp)\n fldcw (%esp)\n pop %eax",
         "push %eax\n stmxcsr (%esp)\n pop %eax\n and $0xFFC0, %eax\n cmp $0xE000, %eax\n"
         " jne bad\n push %eax\n fnstcw (%esp)\n pop %eax\n cmp $0x0C40, %ax\n jne bad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string app = dir.write("app.v01", state_app(c.set, c.check));
        process_result r = run_process({bin_path("trob"), app}, "", dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Hi\n");
        EXPECT_EQ(dir.read("out"), "hello");
    }
}

// The application's registers EBX (code image), EDX (application memory) and ESI (launch
// block), and the address of api_entry (stub page), written to the file "regions", then a
// sleep of ten minutes.
std::vector<uint8_t> sleeping_app() {
    return short_app(filter_off, assemble(R"(
        push (%esi)
        push %esi
        push %edx
        push %ebx
        mov %esp, %edx
        lea name(%ebx), %ebp
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x39, 0x84, 0x35  # open EBP for writing into slot 4
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x42, 0x90, 0x20  # write 16 bytes at EDX, checked
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x20, 0x40        # close slot 4
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8A, 0x0A, 0x0E, 0x25, 0x80  # sleep 600 s
        ret
name:   .asciz "regions")"));
}

struct mapping {
    uint64_t start, end;
    std::string perms;
};

std::vector<mapping> read_maps(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
    std::vector<mapping> maps;
    std::string line;
    while (std::getline(f, line)) {
        mapping m;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &m.start, &m.end, perms) == 3) {
            m.perms = perms;
            maps.push_back(m);
        }
    }
    return maps;
}

TEST(Confinement, NothingOfTheHostLiesBelow4GiB) {
    temp_dir dir;
    std::string app = dir.write("app.v01", sleeping_app());
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path.c_str()) != 0) _exit(126);
        std::string trob = bin_path("trob");
        execl(trob.c_str(), trob.c_str(), app.c_str(), nullptr);
        _exit(127);
    }
    std::string regs;
    for (int i = 0; i < 600 && regs.size() < 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        regs = dir.read("regions");
    }
    ASSERT_EQ(regs.size(), 16u);
    std::vector<mapping> maps = read_maps(pid);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    uint32_t words[4];
    std::memcpy(words, regs.data(), 16);
    const uint32_t code_buf = words[0], edx_area = words[1], block = words[2], api_entry = words[3];
    const uint64_t app_mem = edx_area - 0x200000ull;
    // Each region with its slack: start, bytes, permissions.
    const struct {
        uint64_t start, size;
        const char* perms;
    } regions[] = {
        {app_mem - 0x1000, 0x1000, "---p"},  // the guard page below the stack
        {app_mem, 0x410000, "rwxp"},        {code_buf, 0x110000, "rwxp"},
        {block, 0x11000, "rwxp"},           {api_entry, 0x11000, "r-xp"},
    };
    // The kernel merges neighbouring mappings of the same permissions: each mapping below
    // 4 GiB must be a run of regions that follow one another.
    int found = 0;
    for (const mapping& m : maps) {
        if (m.start >= (1ull << 32)) continue;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer build's shadow of low memory lies here too.
        if (m.start >= 0x7fff7000 && m.end <= 0x10007fff8000) continue;
#endif
        uint64_t at = m.start;
        for (bool more = true; at < m.end && more;) {
            more = false;
            for (const auto& r : regions) {
                if (r.start == at && r.perms == m.perms && r.start + r.size <= m.end) {
                    at += r.size;
                    ++found;
                    more = true;
                }
            }
        }
        EXPECT_EQ(at, m.end) << std::hex << m.start << "-" << m.end << " " << m.perms;
    }
    EXPECT_EQ(found, 5);
}

// Makes the direct system call getpid, then prints "after" and returns.
std::vector<uint8_t> direct_call_app() {
    return short_app(filter_off, assemble(R"(
        mov $20, %eax
        int $0x80
        call *(%esi)
        .byte 0x51
        .asciz "after"
        ret)"));
}

TEST(Confinement, UnconfinedLetsTheApplicationMakeItsOwnCalls) {
    temp_dir dir;
    std::string app = dir.write("app.v01", direct_call_app());
    process_result confined = run_process({bin_path("trob"), app});
    EXPECT_EQ(confined.status, 1);
    EXPECT_THAT(confined.out, testing::StartsWith(direct_call + "getpid"));
    process_result unconfined = run_process({bin_path("trob"), "-unconfined", app});
    EXPECT_EQ(unconfined.status, 0);
    EXPECT_EQ(unconfined.out, "after\n");
}

// Opens "../secret" for reading into slot 5, reads up to 16 bytes and prints them, then writes
// "hello" into "out" in the current directory.
std::vector<uint8_t> reading_app() {
    return short_app(filter_off, assemble(R"(
        lea secret(%ebx), %ebp
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x30, 0x53, 0x50  # open EBP for reading into slot 5
        lea 0x1000(%edx), %edx
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0x52, 0x90, 0x02  # read 16 bytes at EDX, count to EAX
        call *(%esi)
        .byte 0x52, 0x60, 0x20                          # print EAX bytes at EDX
)" + write_hello_to_out + R"(
        ret
secret: .asciz "../secret")" + out_and_hello));
}

TEST(Confinement, ConfineFilesKeepsTheApplicationToItsDirectoryAndItsArguments) {
    temp_dir dir;
    std::filesystem::create_directory(dir.path / "work");
    dir.write("secret", "the secret\n");
    std::string app = dir.write("work/app.v01", reading_app());
    std::string work = (dir.path / "work").string();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"app.v01"}, 0, "the secret\n"},
        {{"-confine-files", "app.v01"}, 1, "File read open error: ../secret\n"},
        {{"-confine-files", "app.v01", "../secret"}, 0, "the secret\n"},
        {{"-confine-files", "app.v01", "in:../secret"}, 0, "the secret\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : c.args[0]);
        std::filesystem::remove(dir.path / "work" / "out");
        std::vector<std::string> argv = {bin_path("trob")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        process_result r = run_process(argv, "", work);
        if (r.out.find("offers no Landlock") != std::string::npos)
            GTEST_SKIP() << "this kernel offers no Landlock";
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(dir.read("work/out"), c.status == 0 ? "hello" : "");
    }
}

}  // namespace
