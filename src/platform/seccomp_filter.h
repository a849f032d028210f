// The system-call filter installed just before the launch. Application code reaches the host
// only through api_entry: a system call of the i386 or x32 ABI, or one made from code below
// 4 GiB, ends the process with "Application made a direct system call ...", status 1, after the
// slots are flushed. The host's own calls are limited to what the services need: no new
// programs, processes, sockets, tracing, or executable memory above the application's regions.
#pragma once
#include <linux/filter.h>

#include <cstdint>
#include <span>

// Installs the filter (and no_new_privs, which it needs). Returns false when the kernel refuses
// it; the caller reports that.
bool install_syscall_filter();

// The filter's program, and the host's calls that pass it unconditionally (mmap and mprotect
// pass with conditions of their own), for tests that run the program on chosen calls.
std::span<const sock_filter> syscall_filter_program();
std::span<const uint32_t> allowed_host_calls();
