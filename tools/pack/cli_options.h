// trob-pack's command line: the options and their parsing, and the help text.
#pragma once

#include <string>
#include <vector>

#include "pack/encoder/method89_encoder.h"
#include "packed/packed_header.h"

inline constexpr const char* packed_suffix = ".vpk";

enum class mode { pack, unpack, test, list };

struct options {
    mode op = mode::pack;
    bool to_stdout = false, keep = false, force = false, quiet = false;
    int verbose = 0;
    bool in_place = false, app = false, app_short = false;
    bool check = true, ignore_check = false;
    std::string output;
    int level = method89_options{}.level;
    uint8_t method = packed_format::method_rc89;
    method89_options m89;  // variant and literal/position bits; the level is `level`
    bool props_given = false;
    int file_threads = 1;  // files worked on at once
    std::vector<std::string> files;
};

// Parses the arguments; a usage error, --help and --version end the process here.
options parse_args(int argc, char** argv);
