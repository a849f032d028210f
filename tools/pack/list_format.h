// The table -l prints: one row per stream, a total for several, and with -v the property
// bytes and the window of each stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/unpack_streams.h"

struct list_totals {
    uint64_t streams = 0, packed = 0, unpacked = 0;
    void add(const list_totals& t) {
        streams += t.streams;
        packed += t.packed;
        unpacked += t.unpacked;
    }
};

std::string list_header(bool verbose);
// Rows of one file's streams; adds them to `totals`.
std::string list_rows(const std::vector<listed_stream>& streams, const std::string& name,
                      bool verbose, list_totals& totals);
std::string list_total_row(const list_totals& totals, bool verbose);
