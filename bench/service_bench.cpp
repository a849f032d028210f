// The host's side of a service call, without the mode switch: c_api over a synthetic call frame
// in application memory, for a no-op call and for a short print.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "api/services.h"
#include "platform/app_memory.h"

namespace {

struct frame_setup {
    uint32_t* frame;
    uint8_t* stream;
    frame_setup(const std::vector<uint8_t>& bytes) {
        static bool mapped = map_app_regions();
        (void)mapped;
        frame = reinterpret_cast<uint32_t*>(regions.app_mem + 0x80000);
        stream = regions.app_mem + 0x90000;
        std::memset(frame, 0, 64 * 4);
        std::memcpy(stream, bytes.data(), bytes.size());
    }
    void call() {
        frame[8] = app_address(stream);
        c_api(frame);
    }
};

void NoOpCall(benchmark::State& state) {
    frame_setup f({0x00});
    for (auto _ : state) f.call();
}
BENCHMARK(NoOpCall);

void PrintTwoCharacters(benchmark::State& state) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    frame_setup f({0x50, 0x20, 'H', 'i'});
    for (auto _ : state) f.call();
}
BENCHMARK(PrintTwoCharacters);

// 64 KiB of text from memory at EAX: 5 2 (counted, from memory), the count 64 Ki as the
// shorthand D F 6, the address in EAX.
void PrintFromMemory(benchmark::State& state) {
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    frame_setup f({0x52, 0xDF, 0x60});
    uint8_t* text = regions.app_mem + 0x100000;
    std::memset(text, 'a', 0x10000);
    f.frame[7] = app_address(text);
    for (auto _ : state) f.call();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(PrintFromMemory);

}  // namespace

// The print cases send standard output to /dev/null, so the results go to standard error.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::ConsoleReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
}
