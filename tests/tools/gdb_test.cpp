// The gdb support end to end: trob-gdb --batch stops an example at its entry with the map's
// symbols, shows its registers and 32-bit code, names the place where a fault stops it, and
// ends cleanly with the application's status when the application ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/assemble.h"
#include "support/run_process.h"

using namespace test_support;
using testing::HasSubstr;

namespace {

// gdb must be installed and allowed to trace a child here.
bool gdb_can_run() {
    process_result r = run_process({"/bin/sh", "-c", "gdb -q -batch -ex run --args /bin/true"});
    return r.status == 0 && r.out.find("exited normally") != std::string::npos;
}

TEST(Gdb, StopsAtTheEntryWithSymbolsAndShowsAFault) {
    if (!gdb_can_run()) GTEST_SKIP() << "gdb is missing or cannot trace processes here";
    // The sanitizer build's leak check cannot run under a tracer; it would end the run with 1.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    temp_dir dir;
    std::filesystem::copy_file(example_path("hello_asm"), dir.file("hello.v01"));
    dir.write("hello.v01.map", "00000000 T start\n");
    // Named without .v01, as a user types it; the map beside the file is found.
    process_result r = run_process({bin_path("trob-gdb"), "--batch", dir.file("hello")});
    EXPECT_THAT(r.out, HasSubstr("trob: 1 symbols from " + dir.file("hello.v01.map")));
    EXPECT_THAT(r.out, HasSubstr("trob: stopped at the application's entry, code offset 0x0 "
                                 "(start); code image at 0x"));
    EXPECT_THAT(r.out, testing::ContainsRegex("=> 0x[0-9a-f]{8} code offset 0x0 \\(start\\) +"
                                              "ff 16 +\tcall +\\*\\(%esi\\)"));
    EXPECT_THAT(r.out, testing::ContainsRegex("EAX 00000000  ECX 00000000  EDX [0-9a-f]{8}  EBX"));
    EXPECT_THAT(r.out, HasSubstr("Hello, world!\n"));
    EXPECT_THAT(r.out, HasSubstr("exited normally"));
    // Nothing is left to show once the process has gone: no errors, the status it ended with.
    EXPECT_THAT(r.out, testing::EndsWith("trob: the application ended with status 0\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    // An exit status of the application's own becomes trob-gdb's.
    dir.write("five.v01", std::vector<uint8_t>{0x56, 0x01, 0x04, 0xFF, 0x16, 0x43, 0x50, 0xC3});
    r = run_process({bin_path("trob-gdb"), "--batch", dir.file("five")});
    EXPECT_THAT(r.out, testing::EndsWith("trob: the application ended with status 5\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 5);

    // The commands that need a process say so in one line instead of a Python error.
    r = run_process({"/usr/bin/env", "gdb", "-q", "-batch", "-x", bin_path("trob_gdb.py"), "-ex",
                     "run", "-ex", "trob-regs", "--args", bin_path("trob"), dir.file("five")});
    EXPECT_EQ(r.err, "trob: the application is not running\n");

    // A fault stops in gdb before the host reports it, at the faulting instruction.
    std::vector<uint8_t> code = assemble(R"(
        nop
        nop
    work:
        xor %eax, %eax
        mov %ecx, (%eax))");
    std::vector<uint8_t> app = {0x56, 0x01, 0x04};
    app.insert(app.end(), code.begin(), code.end());
    dir.write("crash.v01", app);
    dir.write("crash.v01.map", "00000000 T main\n00000002 T work\n");
    r = run_process({bin_path("trob-gdb"), "--batch", dir.file("crash.v01")});
    EXPECT_THAT(r.out, HasSubstr("Program received signal SIGSEGV"));
    EXPECT_THAT(r.out, HasSubstr("in work ()"));
    EXPECT_THAT(r.out, HasSubstr("at code offset 0x4 (work+0x2)"));
    EXPECT_THAT(r.out, testing::ContainsRegex("=> 0x[0-9a-f]{8} code offset 0x4 \\(work\\+0x2\\) +"
                                              "89 08 +\tmov +%ecx,\\(%eax\\)"));
}

}  // namespace
