// Option declaration, argument matching, the usage line and the option queries on arbitrary
// tables and arguments.
//
// Input: a 16-bit little-endian length n, then n bytes of arguments separated by 0 bytes (the
// first is the application's name; a missing name stays "app"), then the registers of the
// frame and the stream (fuzz/service_input.h). The stream is entered behind function code 6 (the
// nibbles 8 6), so that its first call declares options when it starts with the nibble 5, and
// queries them otherwise; later calls in it may query them. Whatever the table ends up as, the
// usage line is printed once more at the end.
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_targets.h"
#include "fuzz/service_input.h"
#include "options/option_table.h"

namespace {

constexpr int consecutive_calls = 4;
constexpr uint8_t function6[] = {0x86};

std::vector<std::string> split_arguments(const uint8_t* p, size_t n) {
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || p[i] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
            start = i + 1;
        }
    }
    if (args[0].empty()) args[0] = "app";
    return args;
}

}  // namespace

int fuzz_options(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t n = data[0] | size_t{data[1]} << 8;
    if (n > size - 2) n = size - 2;
    fuzz_host::reset();
    fuzz_host::set_arguments(split_arguments(data + 2, n));
    size_t head = 2 + n;
    fuzz_host::service_input in =
        fuzz_host::place_service_input(data + head, size - head, function6, sizeof function6);
    fuzz_host::run([&] {
        fuzz_host::call_services(in, consecutive_calls, false);
        print_usage_line();
    });
    return 0;
}
