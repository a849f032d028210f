// trob-inspect: what a .v01 application or a packed data file holds, and where a damaged one
// goes wrong.
#pragma once
#include <string>

#include "inspect/report_writer.h"

struct inspect_options {
    bool disasm = false;
};

// Writes the report of one file. Returns false when the file is damaged or unreadable (the
// report then ends with the reason and where it was found).
bool inspect_file(const std::string& path, report_writer& w, const inspect_options& options);
