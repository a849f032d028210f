// What the host says about itself when asked: --help and --version.
#pragma once

// Prints the usage, the host options, the lookup order and the exit statuses; ends with 0.
[[noreturn]] void print_help(const char* value);

// Prints the version and the features of this build; ends with status 0.
[[noreturn]] void print_version(const char* value);
