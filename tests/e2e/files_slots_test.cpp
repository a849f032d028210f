// File slots end to end: the cat example and small applications that copy and write files, run
// by the real trob binary on real files; written data reaches its file however the process
// ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pack/encoder/lz_encoder.h"
#include "support/assemble.h"
#include "support/run_process.h"
#include "support/test_data.h"

using namespace test_support;

namespace {

constexpr uint8_t filter_off = 4;

// The program path comes first, so args may begin with options for trob itself, such as -noadc,
// before the application's path and its arguments.
process_result run_trob(const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& cwd = "") {
    std::vector<std::string> argv = {bin_path("trob")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, input, cwd);
}

std::string pattern(size_t size, uint32_t seed) {
    return test_data::as_string(test_data::patterned(size, seed, 3));
}

// Copies the file named by its first argument to the file named by its second, 64 KiB at a time,
// with checked writes.
const char copy_source[] = R"(
        mov %edx, %ebp
        lea 0x1000(%ebp), %edx
        xor %edi, %edi
        mov $1, %ebx
        call *(%esi)
        .byte 0x86, 0x13, 0x03, 0xDF, 0x05   # argument 1 into the buffer at EBP
        mov $2, %ebx
        lea 0x400(%ebp), %ecx
        call *(%esi)
        .byte 0x86, 0x13, 0x03, 0xDF, 0x01   # argument 2 into the buffer at ECX
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x30, 0x43, 0x50  # open EBP for reading into slot 4
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x39, 0x85, 0x31  # open ECX for writing into slot 5
1:      call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x40, 0x42, 0xDF, 0x60, 0x20  # read 64 KiB, count in EAX
        test %eax, %eax
        jle 2f
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x52, 0x60, 0x20  # write EAX bytes, checked
        jmp 1b
2:      ret
)";

TEST(FilesEndToEnd, CatPrintsItsFiles) {
    temp_dir dir;
    dir.write("a.txt", "first file\nline 2\n");
    dir.write("b.txt", "second, no newline");
    std::string big = pattern(300000, 1);
    // Maps each byte to a printable character from 32 to 121, so the big file holds no control
    // bytes or line ends: byte 200 gives 200 % 90 = 20, then 32 + 20 = 52, the digit 4. Without
    // the cast to uint8_t a signed char could leave a negative remainder and give a character
    // below the space.
    for (char& c : big) c = static_cast<char>(' ' + (static_cast<uint8_t>(c) % 90));
    dir.write("big.txt", big);
    process_result r =
        run_trob({example_path("cat"), "a.txt", "b.txt", "big.txt"}, "", dir.path.string());
    EXPECT_EQ(r.status, 0);
    // The files follow one another with nothing between them, so the big text starts right behind
    // "newline".
    EXPECT_EQ(r.out, "first file\nline 2\nsecond, no newline" + big);
    // No arguments: nothing to print.
    r = run_trob({example_path("cat")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A file that does not open ends the run, on a line of its own.
    r = run_trob({example_path("cat"), "b.txt", "missing.txt"}, "", dir.path.string());
    EXPECT_EQ(r.status, 1);
    // b.txt has no line end, so the line break before the error message is added by the run and
    // does not come from the file.
    EXPECT_EQ(r.out, "second, no newline\nFile read open error: missing.txt\n");
}

TEST(FilesEndToEnd, CatUnpacksPackedText) {
    temp_dir dir;
    std::string text;
    // The text repeats every 37 lines, which gives the packer long matches to find.
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i % 37) + " of the packed file\n";
    std::vector<uint8_t> packed;
    // The later steps need the packed bytes, so a failed packing ends the test here.
    ASSERT_TRUE(
        pack_lz(0x83, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 5, packed));
    dir.write("text.pak", packed);
    process_result r = run_trob({example_path("cat"), dir.file("text.pak")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text);
}

TEST(FilesEndToEnd, CopyThroughTheSlots) {
    temp_dir dir;
    std::string app = dir.write("copy.v01", short_app(filter_off, assemble(copy_source)));
    // 1,000,000 bytes do not fit one 64 KiB transfer: 15 full ones carry 983,040 bytes and leave
    // 16,960 for a shorter one. The copy loop writes the count each read returned and stops when
    // that count is zero or less.
    const std::string data = pattern(1000000, 9);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(
        pack_lz(0x85, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 5, packed));
    // The packed bytes as they lie on disk, expected wherever a case turns unpacking off.
    const std::string stored(packed.begin(), packed.end());
    dir.write("plain.bin", data);
    dir.write("packed.bin", stored);
    dir.write("empty", "");
    // The same packed file must come out as data or as stored, depending only on the option. In
    // the -efv01-noadc case the option stands between the two file names, yet the application
    // still finds them as arguments 1 and 2, so the option is not counted among its arguments.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {"binary data byte for byte", {app, "plain.bin", "out"}, data},
        {"packed data unpacked", {app, "packed.bin", "out"}, data},
        {"host option -noadc", {"-noadc", app, "packed.bin", "out"}, stored},
        {"argument -efv01-noadc", {app, "packed.bin", "-efv01-noadc", "out"}, stored},
        {"an empty file", {app, "empty", "out"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the previous case's output, so that a run that writes nothing cannot pass on
        // an old file. A missing file is no error here, which the first case relies on.
        std::filesystem::remove(dir.file("out"));
        process_result r = run_trob(c.args, "", dir.path.string());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of binary data.
        EXPECT_TRUE(dir.read("out") == c.expected);
    }
    // From a pipe to a pipe.
    process_result r = run_trob({app, "/dev/stdin", "/dev/stdout"}, stored);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == data);
    // A device that takes nothing: the checked write fails.
    r = run_trob({app, "plain.bin", "/dev/full"}, "", dir.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "File write error: (filepath)\n");
}

// Opens the file named by the first argument for writing into slot 5, writes "hello" (which
// stays in the slot's buffer), then ends as `ending` says.
std::vector<uint8_t> writer_app(const std::string& ending) {
    // The application never closes slot 5, so "hello" reaches the file only through what happens
    // as the run ends. The ending is placed directly before the text bytes, so it must return,
    // exit, fault, loop or be interrupted before execution runs on into them.
    return short_app(filter_off, assemble(R"(
        mov %edx, %ebp
        xor %edi, %edi
        mov $1, %ecx
        call *(%esi)
        .byte 0x86, 0x11, 0x03, 0xDF, 0x05   # argument ECX into the buffer at EBP
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x39, 0x85, 0x35  # open EBP for writing into slot 5
        lea text(%ebx), %edx
        call *(%esi)
        .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x43, 0x52, 0x52  # write 5 bytes at EDX
)" + ending + R"(
text:   .ascii "hello"
)"));
}

// Runs the application until it prints "ready", then sends it `sig`.
process_result run_and_signal(const std::vector<std::string>& args, int sig) {
    int out[2];
    if (pipe(out)) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // After dup2 only descriptor 1 should hold the write end, so that the pipe closes when the
        // program ends.
        close(out[0]);
        close(out[1]);
        std::vector<std::string> argv = {bin_path("trob")};
        argv.insert(argv.end(), args.begin(), args.end());
        // These pointers refer to the strings in argv, which must not change before execv; the
        // list has to end with a null pointer.
        std::vector<char*> a;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        // _exit keeps the forked child from running the test program's exit handlers and flushing
        // its copied output buffers.
        _exit(127);
    }
    // While the parent held its own write end, read would never report the end of the output and
    // the loop would not finish.
    close(out[1]);
    process_result r;
    char buf[256];
    ssize_t n;
    bool sent = false;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<size_t>(n));
        // The search covers all output so far, because "ready" may arrive split over two reads.
        // The flag limits the run to one signal.
        if (!sent && r.out.find("ready") != std::string::npos) {
            // Gives the application time to get from printing to the loop or sleep that is to be
            // interrupted.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, sig);
            sent = true;
        }
    }
    close(out[0]);
    int ws = 0;
    // The child is reaped only now, so its pid could not have passed to another process when kill
    // used it.
    waitpid(pid, &ws, 0);
    if (WIFEXITED(ws)) r.status = WEXITSTATUS(ws);
    if (WIFSIGNALED(ws)) r.signal = WTERMSIG(ws);
    return r;
}

TEST(FilesEndToEnd, WrittenDataSurvivesEveryWayOfEnding) {
    // Only the bytes that follow a service call; the signal cases below put the call instruction
    // in front.
    const char print_ready[] = ".byte 0x50, 0x86\n .ascii \"ready\\n\"\n";
    const struct {
        const char* name;
        std::string ending;
        int status;
        std::string out;
    } cases[] = {
        {"return from the entry routine", "ret\n", 0, ""},
        {"exit with a status", "call *(%esi)\n .byte 0x43, 0x87\n", 7, ""},
        {"a fatal message", "call *(%esi)\n .byte 0x20\n", 1, "c_api: error i=2\n"},
        {"an application fault", "xor %eax, %eax\n mov (%eax), %eax\n", 1,
         "Application fault: SIGSEGV (invalid memory access) at EIP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        std::string app = dir.write("w.v01", writer_app(c.ending));
        process_result r = run_trob({app, "out"}, "", dir.path.string());
        EXPECT_EQ(r.status, c.status);
        // Only the beginning is compared, because the fault line goes on with an address.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(dir.read("out"), "hello");
    }
    // Termination signals, in application code (a loop) and in host code (a sleep).
    const struct {
        const char* name;
        std::string ending;
        int sig;
    } signals[] = {
        {"SIGTERM in a loop", "jmp 1f\n 1: jmp 1b\n", SIGTERM},
        {"SIGINT in a loop", "jmp 1f\n 1: jmp 1b\n", SIGINT},
        // Sleep 100 seconds: reserved 0, e = 32 (A0), v = 100 (C64).
        {"SIGHUP in a sleep",
         "call *(%esi)\n .byte 0xFE, 0xFF, 0xFF, 0xFF, 0x8A, 0x0A, 0x0C, 0x64\n", SIGHUP},
    };
    for (const auto& s : signals) {
        SCOPED_TRACE(s.name);
        temp_dir dir;
        std::string app =
            dir.write("w.v01", writer_app(std::string("call *(%esi)\n") + print_ready + s.ending));
        // The output is named by its full path, since run_and_signal does not change the working
        // directory.
        process_result r = run_and_signal({app, dir.file("out")}, s.sig);
        // The process must be seen to die from the signal itself; an ordinary exit after catching
        // it would set status instead.
        EXPECT_EQ(r.signal, s.sig);
        EXPECT_EQ(r.out, "ready\n");
        EXPECT_EQ(dir.read("out"), "hello");
    }
}

}  // namespace
