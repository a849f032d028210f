// The host inside a fuzz target: the application's regions mapped once and cleared before every
// input, every process-wide value back to what start-up gives, fatal conditions turned into
// `process_exit`, and the outside world kept out of reach. The link wraps the host's calls to
// open(), sleeping, the time of day, the keyboard and the allocation service (see
// fuzz/targets.cmake): files can only be made in a private directory and are removed after each
// input, sleeping takes no time, keys come from the input, and allocations come from an arena
// that is cleared with the rest. A parameter reader runs at most 64 KiB from where it starts, and
// packed data that unpacks to more than 64 KiB fails, so that no input takes long.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_host {

// Before each input: regions zeroed, process-wide values reset, no keys, the application named
// "app" with no arguments.
void reset();

// The keys the keyboard delivers during this input; then the end of input.
void set_keys(const uint8_t* keys, size_t n);

// The application's name and arguments (app_argc, app_argv), kept until the next reset.
void set_arguments(std::vector<std::string> args);

// Runs `body` with the sandbox active. Returns the status when it ended the process, -1 when it
// returned. Afterwards every open slot is closed, every file made is removed, and the slack
// behind each region is checked to be untouched (a finding aborts).
int run(void (*body)(void*), void* context);

template <typename F>
int run(F&& body) {
    return run([](void* f) { (*static_cast<F*>(f))(); }, &body);
}

}  // namespace fuzz_host
