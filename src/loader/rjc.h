// The relative-jump filter: rewrites the 32-bit displacements of CALL rel32 (E8), JMP rel32 (E9)
// and Jcc rel32 (0F 80..8F) between relative and absolute form, so that calls of the same target
// look alike and pack better.
#pragma once
#include <cstdint>
#include <cstdio>

struct rjc_counts {
    uint32_t rewritten;  // operands rewritten
    uint32_t warnings;   // operands whose converted value was 0, stored as 0x80808080
};

// Scans [start, end) once, in place. Encoding (direction != 0) turns a displacement whose target
// lies in [lo, hi) into that absolute target; decoding (direction 0) turns it back. `base` is the
// address the byte at `start` has in the space of lo and hi. Encoding then decoding with the
// same lo <= hi and base >= 0 restores the bytes as long as lo - (base + length + 4) does not
// wrap below -2^31; a window reaching further down breaks the symmetry of the two conversions.
// Prints nothing: the host reports the warnings (print_rjc_warnings), other users decide.
rjc_counts rjc(uint8_t* start, uint8_t* end, int32_t lo, int32_t base, int32_t hi,
               uint32_t direction);

// The line the host prints on standard output for each warning of its own filter runs.
constexpr char rjc_warning_line[] = "rjc: warning: extend convert enabled";
inline void print_rjc_warnings(uint32_t n) {
    for (; n > 0; --n) std::puts(rjc_warning_line);
}
