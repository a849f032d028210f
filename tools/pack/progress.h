// The progress line trob-pack shows on a terminal while it works on a file, and the summary
// line -v adds when it is done, both on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Inputs from this size on get a progress line on a terminal even without -v.
inline constexpr uint64_t progress_threshold = uint64_t{1} << 20;

struct progress_meter {
    progress_meter(bool live, bool verbose);

    // Starts a file of `size` input bytes; the line is shown only when `wanted`, standard
    // error is a terminal and the meter is live.
    void begin(const std::string& name, uint64_t size, bool wanted);
    // Called with input bytes done of the total (0: not known); redraws at most a few times a
    // second.
    std::function<void(uint64_t, uint64_t)> callback();
    void update(uint64_t done, uint64_t total);
    // Removes the line.
    void clear();
    // With -v: the line that sums up the file, kept until take_summary.
    void summary(uint64_t in, uint64_t out, bool packing);
    std::string take_summary();

    bool live, verbose, shown = false, active = false;
    std::string name;
    uint64_t size = 0;
    uint64_t out = 0;     // bytes written so far, as the caller counts them (0: not known yet)
    bool packing = true;  // the ratio is out / in; unpacking: in / out
    std::chrono::steady_clock::time_point start, last;
    std::string pending;
};

// "12.3 MiB", "950 B": sizes as the lines show them.
std::string human_size(uint64_t bytes);
