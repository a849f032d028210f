// Decode speed of packed files: each file named on the command line is unpacked in memory with
// unpack_packed, as the host does when it loads or opens one. Speeds are in unpacked bytes per
// second. Run by bench/pack_bench.sh over the corpus; any packed files will do.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packed/packed.h"

namespace {

struct packed_file {
    std::string name;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> out;
};

void decode(benchmark::State& state, packed_file* f) {
    for (auto _ : state) {
        int r = unpack_packed(f->packed.data(), f->out.data(), f->packed.size());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(f->out.size()));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static std::vector<packed_file> files;
    files.reserve(static_cast<size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        packed_file f{argv[i], std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), {}};
        const int32_t size = unpacked_size(f.packed.data(), f.packed.size());
        if (size < 1) {
            std::fprintf(stderr, "pack_decode_bench: %s: not packed data\n", argv[i]);
            return 1;
        }
        f.out.resize(static_cast<size_t>(size));
        if (unpack_packed(f.packed.data(), f.out.data(), f.packed.size()) != 0) {
            std::fprintf(stderr, "pack_decode_bench: %s: packed data is corrupt\n", argv[i]);
            return 1;
        }
        files.push_back(std::move(f));
    }
    for (packed_file& f : files) benchmark::RegisterBenchmark(f.name.c_str(), decode, &f);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
