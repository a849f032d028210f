// Support for the tests of what a user installs and runs: shell commands, the options each
// tool's --help lists, and the tools of the build.
#pragma once
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace test_support {

// Runs a bash script (with `set -e`) in `cwd`; standard input is empty.
inline process_result bash(const std::string& script, const std::string& cwd = "") {
    return run_process({"/bin/bash", "-ec", script}, "", cwd);
}

// Quotes a word for the shell.
inline std::string shell_word(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The tools the build made, by name: trob and every trob-* program beside it. With `helped`,
// only those that answer --help with their options (trob-gdb hands its arguments to trob).
inline std::vector<std::string> built_tools(bool helped = false) {
    std::vector<std::string> tools;
    for (const char* name : {"trob", "trob-pack", "trob-link", "trob-inspect", "trob-gdb"})
        if (access(bin_path(name).c_str(), X_OK) == 0 &&
            !(helped && std::string(name) == "trob-gdb"))
            tools.push_back(name);
    return tools;
}

// The options a --help text lists: on each line that begins (after blanks) with '-', the words
// of its option column (up to two spaces) that begin with '-', without "=VALUE" or "[=VALUE]".
// "-z, --pack" gives -z and --pack; "--output=FILE" gives --output; "-1 .. -9" gives -1, -9.
inline std::set<std::string> help_options(const std::string& help) {
    std::set<std::string> options;
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == 0 || start == std::string::npos || line[start] != '-') continue;
        std::string column = line.substr(start, line.find("  ", start) - start);
        std::istringstream words(column);
        std::string w;
        while (words >> w) {
            while (!w.empty() && w.back() == ',') w.pop_back();
            if (w.size() < 2 || w[0] != '-' || w == "--") continue;
            w = w.substr(0, w.find_first_of("=["));
            options.insert(w);
        }
    }
    return options;
}

}  // namespace test_support
