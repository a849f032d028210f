// Method 0x89 against liblzma on the same files, in one process so that both sides run under
// the same conditions: packed sizes (level 9 against xz -9e, the default level against xz -6),
// pack speed, decode speed of each variant against liblzma decoding its -6 stream, and the
// peak memory of unpacking.
//
//   method89_bench [--quick] [--runs N] FILE...
//   method89_bench --decode FILE.vpk FILE.xz [RUNS]   (decode speed of packed files only)
//
// Decode speeds are medians of interleaved runs (--runs, default 7).
//
// --quick leaves out level 9 and xz -9e.
#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/encoder/method89_encoder.h"
#include "packed/packed.h"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

bytes xz_pack(const bytes& data, uint32_t preset) {
    bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                out.data(), &pos, out.size()) != LZMA_OK) {
        std::fprintf(stderr, "liblzma failed to pack\n");
        std::exit(1);
    }
    out.resize(pos);
    return out;
}

bool xz_unpack(const bytes& packed, bytes& out) {
    uint64_t limit = UINT64_MAX;
    size_t in_pos = 0, out_pos = 0;
    return lzma_stream_buffer_decode(&limit, 0, nullptr, packed.data(), &in_pos, packed.size(),
                                     out.data(), &out_pos, out.size()) == LZMA_OK &&
           out_pos == out.size();
}

// Best time of `runs` calls of f.
template <class F>
double best_time(int runs, F f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = clock_type::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double mb_per_s(size_t n, double s) {
    return n / 1e6 / s;
}

bytes pack(const bytes& data, int level, int variant, double& secs) {
    method89_options o;
    o.level = level;
    o.variant = variant;
    const auto t0 = clock_type::now();
    bytes p = pack_method89(data.data(), data.size(), o);
    secs = seconds_since(t0);
    return p;
}

// Peak resident set in kB (VmHWM), after resetting it to the current size when `reset`.
long peak_rss_kb(bool reset) {
    if (reset) {
        if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
    }
    long kb = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
        std::fclose(f);
    }
    return kb;
}

// Peak memory of unpacking in a fresh process: this program run again on the packed bytes
// written to a file, so that nothing of the packing is resident.
void report_unpack_memory(const char* self, const bytes& packed) {
    char path[] = "/tmp/method89_bench.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    const bool written =
        write(fd, packed.data(), packed.size()) == static_cast<ssize_t>(packed.size());
    close(fd);
    if (written) {
        const std::string cmd = std::string(self) + " --unpack " + path;
        if (std::system(cmd.c_str()) != 0) std::printf("  unpack memory: FAILED\n");
    }
    std::remove(path);
}

// The --unpack mode: reads a packed file, unpacks it and prints its peak resident set.
int unpack_only(const char* path) {
    const long base = peak_rss_kb(false);
    const bytes packed = read_file(path);
    const int32_t size = unpacked_size(packed.data(), packed.size());
    if (size < 1) return 1;
    bytes out(static_cast<size_t>(size));
    const int rc = unpack_packed(packed.data(), out.data(), packed.size());
    const long peak = peak_rss_kb(false);
    std::printf(
        "  unpack memory: peak RSS %.1f MB for %.1f MB packed and %.1f MB unpacked "
        "(%.1f MB before reading)\n",
        peak / 1024.0, packed.size() / 1e6, out.size() / 1e6, base / 1024.0);
    return rc == 0 ? 0 : 1;
}

// The --decode mode: decode speed only, of packed files already made (FILE.vpk by trob-pack,
// FILE.xz by xz), interleaved, median of `runs`; for quick comparisons of decoder changes.
int decode_only(const char* vpk_path, const char* xz_path, int runs) {
    const bytes vpk = read_file(vpk_path), xz = read_file(xz_path);
    const int32_t size = unpacked_size(vpk.data(), vpk.size());
    if (size < 1) return 1;
    bytes out(static_cast<size_t>(size)), check(static_cast<size_t>(size));
    std::vector<double> t_trob, t_xz;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        t_xz.push_back(best_time(1, [&] { ok &= xz_unpack(xz, check); }));
        t_trob.push_back(
            best_time(1, [&] { ok &= unpack_packed(vpk.data(), out.data(), vpk.size()) == 0; }));
    }
    ok &= out == check;
    const double xz_s = median(t_xz), trob_s = median(t_trob);
    std::printf("%s: liblzma %.1f MB/s, trob %.1f MB/s (%.2fx)%s\n", vpk_path,
                mb_per_s(out.size(), xz_s), mb_per_s(out.size(), trob_s), xz_s / trob_s,
                ok ? "" : " FAILED");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--unpack") == 0) return unpack_only(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--decode") == 0)
        return decode_only(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 5);
    bool quick = false;
    int runs = 7;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::printf("usage: method89_bench [--quick] [--runs N] FILE...\n");
        return 1;
    }
    const int default_level = method89_options{}.level;
    bool ok = true;
    for (const char* path : files) {
        const bytes data = read_file(path);
        if (data.empty()) {
            std::printf("%s: cannot read or empty\n", path);
            return 1;
        }
        std::printf("%s: %zu bytes\n", path, data.size());

        auto t0 = clock_type::now();
        const bytes xz6 = xz_pack(data, 6);
        const double xz6_s = seconds_since(t0);
        double d6_s = 0;
        const bytes p6 = pack(data, default_level, 9, d6_s);
        std::printf(
            "  level %d: %zu bytes, %.3fx xz -6 (%zu); pack %.2f s (%.2f MB/s) vs xz -6 "
            "%.2f s (%.2f MB/s): %.2fx its time\n",
            default_level, p6.size(), double(p6.size()) / xz6.size(), xz6.size(), d6_s,
            mb_per_s(data.size(), d6_s), xz6_s, mb_per_s(data.size(), xz6_s), d6_s / xz6_s);
        if (!quick) {
            t0 = clock_type::now();
            const bytes xz9 = xz_pack(data, 9 | LZMA_PRESET_EXTREME);
            const double xz9_s = seconds_since(t0);
            double d9_s = 0;
            const bytes p9 = pack(data, 9, 9, d9_s);
            std::printf("  level 9: %zu bytes, %.3fx xz -9e (%zu); pack %.2f s vs xz -9e %.2f s\n",
                        p9.size(), double(p9.size()) / xz9.size(), xz9.size(), d9_s, xz9_s);
        }

        // Each run decodes with liblzma and then with every variant, so that all of them see
        // the same moments of a shared machine; medians are compared.
        const int variants[] = {1, 5, 9};
        std::vector<bytes> packed;
        for (int variant : variants) {
            double s = 0;
            packed.push_back(variant == 9 ? p6 : pack(data, default_level, variant, s));
        }
        bytes out(data.size());
        std::vector<double> xz_times;
        std::vector<std::vector<double>> times(packed.size());
        for (int r = 0; r < runs; ++r) {
            xz_times.push_back(best_time(1, [&] { ok &= xz_unpack(xz6, out); }));
            ok &= out == data;
            for (size_t v = 0; v < packed.size(); ++v) {
                const bytes& p = packed[v];
                std::fill(out.begin(), out.end(), 0);
                times[v].push_back(best_time(
                    1, [&] { ok &= unpack_packed(p.data(), out.data(), p.size()) == 0; }));
                ok &= out == data;
            }
        }
        const double xz_dec = median(xz_times);
        std::printf("  decode, median of %d interleaved runs: liblzma (xz -6 stream) %.1f MB/s",
                    runs, mb_per_s(data.size(), xz_dec));
        for (size_t v = 0; v < packed.size(); ++v) {
            const double dec = median(times[v]);
            std::printf(", variant %d %.1f MB/s (%.2fx)", variants[v], mb_per_s(data.size(), dec),
                        xz_dec / dec);
        }
        std::printf("\n");
        std::fflush(stdout);
        report_unpack_memory(argv[0], p6);
        std::fflush(stdout);
    }
    if (!ok) std::printf("ROUND TRIP FAILED\n");
    return ok ? 0 : 1;
}
