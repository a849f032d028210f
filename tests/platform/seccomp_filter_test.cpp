// The host's side of the system-call filter: calls outside its allow-list are refused with one
// line naming them, and executable memory can only be had below 4 GiB. Each case runs in a
// death test's child, since the filter stays for the rest of the process.
#include "platform/seccomp_filter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool host_calls_filtered = false;  // the sanitizer build refuses only the application's
#else
constexpr bool host_calls_filtered = true;
#endif

// Installs the filter with the report on standard error, then runs `call`.
template <typename F>
void filtered(F call) {
    dup2(2, 1);
    if (!install_syscall_filter()) std::_Exit(3);
    call();
    std::_Exit(0);
}

void* map(int prot, int flags) {
    return mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
}

TEST(SeccompFilter, HostCallsOutsideTheAllowListAreRefused) {
    if (!host_calls_filtered) GTEST_SKIP() << "the sanitizer build lets the host's calls pass";
    static void* page = map(PROT_READ | PROT_WRITE, 0);
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"execve", [] { execl("/bin/true", "true", nullptr); }},
        {"clone", [] { fork(); }},
        {"socket", [] { socket(AF_INET, SOCK_STREAM, 0); }},
        {"ptrace", [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }},
        {"mmap", [] { map(PROT_READ | PROT_EXEC, 0); }},
        {"mmap",
         [] {
             mmap(page, 4096, PROT_READ | PROT_EXEC,
                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT | MAP_FIXED, -1, 0);
         }},
        {"mprotect", [] { mprotect(page, 4096, PROT_READ | PROT_EXEC); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(filtered(c.call), testing::ExitedWithCode(1),
                    std::string("^trob: the host's system call ") + c.name +
                        " is refused while the application runs\n$");
    }
}

TEST(SeccompFilter, TheServicesCallsAndLowExecutableMemoryPass) {
    EXPECT_EXIT(filtered([] {
                    void* low = map(PROT_READ | PROT_WRITE | PROT_EXEC, MAP_32BIT);
                    void* data = map(PROT_READ | PROT_WRITE, 0);
                    if (low == MAP_FAILED || data == MAP_FAILED) std::_Exit(4);
                    if (write(2, "ok\n", 3) != 3 || getpid() <= 0) std::_Exit(5);
                    void* heap = std::malloc(1 << 20);
                    std::free(heap);
                }),
                testing::ExitedWithCode(0), "^ok\n$");
}

}  // namespace
