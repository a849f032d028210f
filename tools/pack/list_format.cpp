/*
 * Formats the stream table as text, for the caller to print. Stream rows and the total row go
 * through one row function, whose column widths must match those in the header's format string.
 * The verbose columns travel as one ready-padded string placed directly before the name. Rows add
 * to the caller's totals as they are made, so the total row has to be asked for last.
 */
#include "pack/list_format.h"

#include <cstdio>

namespace {

// A missing check wins over the place, which is not looked at then.
const char* check_name(const listed_stream& s) {
    if (s.info.check_missing) return "missing";
    return s.info.place == check_place::none ? "None" : "CRC32";
}

// The window of a stream: the one its header declares, else the largest match distance its
// trailer records (rounded up to the unit shown), else none.
std::string window_text(const listed_stream& s) {
    const packed_fields& f = s.info.fields;
    const uint32_t x = packed_format::window_exponent(f.param);
    uint64_t w = packed_format::window_limit(x);
    // Here the exponent declares no window, so the limit computed above is discarded in favour of
    // the recorded distance; 0 means none was recorded.
    if (f.short_form || (f.method == packed_format::method_rc89 && x == 0)) {
        if (s.info.reach == 0) return "none";
        w = s.info.reach;
    }
    char text[24];
    // The switch comes 1 KiB early so that rounding up cannot show "1024 KiB": 1047552 gives 1023
    // KiB, one byte more gives 1 MiB.
    if (w > (1u << 20) - 1024) {
        std::snprintf(text, sizeof text, "%llu MiB",
                      static_cast<unsigned long long>((w + (1u << 20) - 1) >> 20));
    } else if (w > 1023) {
        std::snprintf(text, sizeof text, "%llu KiB",
                      static_cast<unsigned long long>((w + 1023) >> 10));
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(w));
    }
    return text;
}

// No space separates extra from name, so extra must bring its own trailing padding. An unpacked
// size of 0 shows ratio 0.000 instead of dividing by zero.
std::string row(const char* strm, uint64_t packed, uint64_t unpacked, const char* method,
                const char* variant, const char* check, const std::string& extra,
                const std::string& name) {
    char line[512];
    std::snprintf(line, sizeof line, "%5s %12llu %12llu %6.3f  %-14s %-7s %-7s %s%s\n", strm,
                  static_cast<unsigned long long>(packed),
                  static_cast<unsigned long long>(unpacked),
                  unpacked == 0 ? 0.0 : static_cast<double>(packed) / static_cast<double>(unpacked),
                  method, variant, check, extra.c_str(), name.c_str());
    return line;
}

}  // namespace

std::string list_header(bool verbose) {
    char line[256];
    std::snprintf(line, sizeof line, "%5s %12s %12s %6s  %-14s %-7s %-7s %s%s\n", "Strm", "Packed",
                  "Unpacked", "Ratio", "Method", "Variant", "Check",
                  verbose ? "Props     Window   " : "", "Name");
    return line;
}

std::string list_rows(const std::vector<listed_stream>& streams, const std::string& name,
                      bool verbose, list_totals& totals) {
    std::string out;
    for (size_t i = 0; i < streams.size(); ++i) {
        const listed_stream& s = streams[i];
        char method[32], variant[16] = "-", strm[24];
        std::snprintf(method, sizeof method, "0x%02x%s", s.info.fields.method,
                      s.app_short ? " app-short" : "");
        if (s.variant >= 0) std::snprintf(variant, sizeof variant, "%d", s.variant);
        std::snprintf(strm, sizeof strm, "%zu", i + 1);
        std::string extra;
        if (verbose) {
            std::string props;
            for (uint8_t b : s.properties) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", b);
                props += props.empty() ? hex : std::string(" ") + hex;
            }
            if (props.empty()) props = "-";
            char cols[64];
            // 9 + 1 + 8 + 1 makes 19 characters, the width of the verbose titles in the header and
            // of the blanks in the total row.
            std::snprintf(cols, sizeof cols, "%-9s %-8s ", props.c_str(), window_text(s).c_str());
            extra = cols;
        }
        out += row(strm, s.packed, s.info.fields.size, method, variant, check_name(s), extra, name);
        // Added to, not reset, so one totals object can span several files.
        ++totals.streams;
        totals.packed += s.packed;
        totals.unpacked += s.info.fields.size;
    }
    return out;
}

// The ratio comes from the sums and is no average of the rows: 10 of 100 and 900 of 900 bytes give
// 0.910.
std::string list_total_row(const list_totals& t, bool verbose) {
    char strm[24];
    std::snprintf(strm, sizeof strm, "%llu", static_cast<unsigned long long>(t.streams));
    return row(strm, t.packed, t.unpacked, "", "", "", verbose ? std::string(19, ' ') : "",
               "(totals)");
}
