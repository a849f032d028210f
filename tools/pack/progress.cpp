/*
 * Draws a one-line progress display on stderr and prepares a closing summary for each file.
 * begin() resets the clock and decides whether to draw, so it has to come before callback(), which
 * hands out a function that feeds update(). update() rewrites the same terminal line until clear()
 * wipes it. summary() measures from the same start time but only stores its text, which
 * take_summary() then hands over.
 */
#include "pack/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

// Fractions of a second are cut off: 65.9 gives 1:05, 3725 gives 1:02:05.
std::string elapsed_text(double seconds) {
    const auto s = static_cast<unsigned long>(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", s / 60, s % 60);
    }
    return text;
}

std::string speed_text(uint64_t bytes, double seconds) {
    if (seconds < 0.001) return "";
    return human_size(static_cast<uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
}

}  // namespace

std::string human_size(uint64_t bytes) {
    static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(bytes);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char text[32];
    if (u == 0) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", v, units[u]);
    }
    return text;
}

progress_meter::progress_meter(bool live_, bool verbose_) : live(live_), verbose(verbose_) {}

void progress_meter::begin(const std::string& file, uint64_t bytes, bool wanted) {
    name = file;
    size = bytes;
    out = 0;
    start = last = clock_type::now();
    active = live && wanted && isatty(STDERR_FILENO);
}

// The function holds a bare `this`, so the meter must outlive it and stay where it is. It is empty
// when nothing is to be drawn.
std::function<void(uint64_t, uint64_t)> progress_meter::callback() {
    if (!active) return {};
    return [this](uint64_t done, uint64_t total) { update(done, total); };
}

void progress_meter::update(uint64_t done, uint64_t total) {
    if (!active || (total == 0 && !verbose)) return;
    const auto now = clock_type::now();
    // The first line appears at once, later ones at least 250 ms apart; clear() makes the next one
    // immediate again.
    if (shown && now - last < std::chrono::milliseconds(250)) return;
    last = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::string line = "trob-pack: " + name + ": ";
    if (total != 0) {
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3u%%", static_cast<unsigned>(done * 100 / total));
        line += pct;
    }
    if (verbose) {
        // As the summary has them: bytes in (of the total), bytes out and their ratio, then the
        // speed, the time so far and the time still to go.
        if (total != 0) line += "  ";
        line += human_size(done);
        if (total != 0) line += " / " + human_size(total);
        line += " in";
        if (out != 0 && done != 0) {
            char ratio[32];
            // The ratio is packed over unpacked in both directions: 1000 in and 250 out when
            // packing gives 0.250, as does 250 in and 1000 out when unpacking.
            const double packed = static_cast<double>(packing ? out : done);
            std::snprintf(ratio, sizeof ratio, " = %.3f",
                          packed / static_cast<double>(packing ? done : out));
            line += ", " + human_size(out) + " out" + ratio;
        }
        const std::string speed = speed_text(done, seconds);
        if (!speed.empty()) line += ", " + speed;
        line += ", " + elapsed_text(seconds);
        // Assumes a steady rate: 25 of 100 bytes in 10 s leaves 30 s. done < total also keeps the
        // unsigned subtraction from wrapping.
        if (total != 0 && done != 0 && done < total && seconds > 0.5) {
            const double rest =
                seconds * static_cast<double>(total - done) / static_cast<double>(done);
            line += ", ETA " + elapsed_text(rest);
        }
    }
    // The escape sequence erases what a longer previous line left behind.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    shown = true;
}

void progress_meter::clear() {
    if (shown) std::fprintf(stderr, "\r\033[K");
    shown = false;
}

void progress_meter::summary(uint64_t in, uint64_t out, bool packing) {
    if (!verbose) return;
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const uint64_t packed = packing ? out : in, unpacked = packing ? in : out;
    char ratio[32];
    std::snprintf(
        ratio, sizeof ratio, "%.3f",
        unpacked == 0 ? 0.0 : static_cast<double>(packed) / static_cast<double>(unpacked));
    pending = "trob-pack: " + name + ": " + human_size(in) + " -> " + human_size(out) + " = " +
              ratio + ", " + speed_text(in, seconds) + ", " + elapsed_text(seconds) + "\n";
}

std::string progress_meter::take_summary() {
    // The swap empties `pending`, so a summary is handed out once.
    std::string s;
    s.swap(pending);
    return s;
}
