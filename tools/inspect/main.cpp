// trob-inspect: shows what .v01 applications and packed data files hold.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inspect/inspect.h"

namespace {

// Kept as one text because it goes to stdout when asked for and to stderr after bad use.
const char* usage =
    "usage: trob-inspect [--disasm] [--json] FILE...\n"
    "Shows the form, header records, sections, byte runs, fixups, entry and image sizes of\n"
    ".v01 applications, and the method, properties, sizes and check of packed data.\n"
    "  --disasm  disassemble the code image (32-bit x86), marking the entry and fixups\n"
    "  --json    one JSON object per file, one per line\n"
    "  -h, --help  show this text\n"
    "Exit status: 0 when every file reads, 1 when one is damaged or unreadable, 2 on bad use.\n";

}  // namespace

int main(int argc, char** argv) {
    inspect_options options;
    bool json = false;
    std::vector<std::string> files;
    // Set by a bare --; each later argument is then a file name, even one such as --json.
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!options_done && a == "--") {
            options_done = true;
        } else if (!options_done && a == "--disasm") {
            options.disasm = true;
        } else if (!options_done && a == "--json") {
            json = true;
        } else if (!options_done && (a == "--help" || a == "-h")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (!options_done && a.size() > 1 && a[0] == '-') {
            // The test asks for more than one character, so a lone - skips this branch and is
            // taken as a file name. A bad option ends the run before any file is read.
            std::fprintf(stderr, "trob-inspect: unknown option %s\n%s", a.c_str(), usage);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(usage, stderr);
        return 2;
    }
    report_writer w{stdout, json, {}, {}};
    bool all_ok = true;
    // &= does not short-circuit: inspect_file still runs for the files after a damaged one, and a
    // single false is enough to make the exit status 1.
    for (const std::string& f : files) all_ok &= inspect_file(f, w, options);
    return all_ok ? 0 : 1;
}
