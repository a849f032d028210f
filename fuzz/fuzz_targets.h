// The fuzz targets. Each takes one input and returns 0; a finding aborts or is reported by a
// sanitizer. libfuzzer_main.cpp wraps one of them for libFuzzer; the replay test in tests/fuzz
// calls them on every committed seed and regression input.
#pragma once
#include <cstddef>
#include <cstdint>

// The start-up path on an application file, up to the launch.
int fuzz_startup(const uint8_t* data, size_t size);
// getnum_api and the register index functions over a stream in a synthetic call frame.
int fuzz_params(const uint8_t* data, size_t size);
// c_api on a stream in a synthetic call frame: every service.
int fuzz_c_api(const uint8_t* data, size_t size);
// eval_expr on a text.
int fuzz_expression(const uint8_t* data, size_t size);
// Option declaration, matching and the usage line on arbitrary tables and arguments.
int fuzz_options(const uint8_t* data, size_t size);
// The packed-data decoders (fuzz/unpack_fuzz.cpp, built under this name for the replay).
extern "C" int fuzz_unpack(const uint8_t* data, size_t size);
