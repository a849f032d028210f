// 32-bit code for end-to-end tests, assembled from GNU assembler source with `as --32` and made
// flat with ld: the code image starts at offset 0.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "loader/v01_container.h"
#include "support/run_process.h"

namespace test_support {

inline std::vector<uint8_t> assemble(const std::string& source) {
    temp_dir dir;
    dir.write("code.S", ".code32\n.text\n" + source + "\n");
    std::string cmd = "as --32 -o " + dir.file("code.o") + " " + dir.file("code.S") +
                      " && ld -m elf_i386 --oformat binary -Ttext 0 -e 0 -o " +
                      dir.file("code.bin") + " " + dir.file("code.o");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << source;
    std::string bin = dir.read("code.bin");
    return std::vector<uint8_t>(bin.begin(), bin.end());
}

// A short-form application: header flags `flags` (0 to 7), then the raw code.
inline std::vector<uint8_t> short_app(uint8_t flags, const std::vector<uint8_t>& code) {
    // Flags 6 and 7 need the two-nibble code 8 x; the code then starts at the next byte.
    std::vector<uint8_t> app;
    app.reserve(code.size() + 4);
    app.assign(v01_format::magic, v01_format::magic + 2);
    if (flags < 6) {
        app.push_back(flags);
    } else {
        app.push_back(0x08);
        app.push_back(static_cast<uint8_t>(flags << 4));
    }
    app.insert(app.end(), code.begin(), code.end());
    return app;
}

}  // namespace test_support
